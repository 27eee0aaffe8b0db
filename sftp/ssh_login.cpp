// Password, key file and agent logins.
#include "sftp/ssh_login.h"

#include <fcntl.h>
#include <libssh2.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/last_error.h"
#include "platform/result_codes.h"
#include "sftp/sftp_wait.h"

namespace {

// Tries one login method on an SSH session, picked by the form of the secret: the word AGENT, a
// KEY: prefix, or else a password. The chosen method is the only one tried, with no fall back to
// another. The libssh2 login calls run through sftpRetry, so a call that would block is repeated
// until the caller's deadline. An outcome is 0, kConnectionTimeout, or a refusal whose reason is
// noted before the code is returned.
std::int32_t refused(const char* reason) {
  noteLastError(reason);
  return kSshLoginRefused;
}

unsigned int lengthOf(const char* text) { return static_cast<unsigned int>(std::strlen(text)); }

// Disconnects and frees the agent on every way out of agentLogin. Copying is deleted because two
// guards on one handle would free it twice.
struct AgentGuard {
  LIBSSH2_AGENT* agent;
  explicit AgentGuard(LIBSSH2_AGENT* a) : agent(a) {}
  AgentGuard(const AgentGuard&) = delete;
  AgentGuard& operator=(const AgentGuard&) = delete;
  ~AgentGuard() {
    if (agent == nullptr) return;
    libssh2_agent_disconnect(agent);
    libssh2_agent_free(agent);
  }
};

std::int32_t agentLogin(SftpSession& session, const char* user, const Deadline& deadline) {
  const char* socketPath = std::getenv("SSH_AUTH_SOCK");
  if (socketPath == nullptr || *socketPath == '\0') return refused("No SSH agent: SSH_AUTH_SOCK is not set.");
  const AgentGuard agent{libssh2_agent_init(session.ssh)};
  if (agent.agent == nullptr) return refused("The SSH agent cannot be used.");
  if (libssh2_agent_connect(agent.agent) != 0 || libssh2_agent_list_identities(agent.agent) != 0) {
    return refused("The SSH agent cannot be reached.");
  }
  libssh2_agent_publickey* identity = nullptr;
  libssh2_agent_publickey* previous = nullptr;
  // A null `previous` asks for the first key, and handing back the last one asks for the next. The
  // loop ends at any non-zero result, be it the end of the list or an error.
  while (libssh2_agent_get_identity(agent.agent, &identity, previous) == 0) {
    const int outcome =
        sftpRetry(session, deadline, [&] { return libssh2_agent_userauth(agent.agent, user, identity); });
    if (outcome == 0) return 0;
    // Only a timeout stops the walk early; any other failure goes on to the next key.
    if (outcome == kSftpTimedOut) return kConnectionTimeout;
    previous = identity;
  }
  return refused("The server refused every key of the SSH agent.");
}

std::int32_t keyLogin(SftpSession& session, const char* user, const char* keyFile, const Deadline& deadline) {
  // Opened only to tell an unreadable file from a refused key. O_NONBLOCK keeps a named pipe
  // without a writer from hanging the open.
  const int probe = ::open(keyFile, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (probe < 0) return refused("The key file cannot be read.");
  ::close(probe);
  const char* passphrase = std::getenv("TALVEXON_SSH_PASSPHRASE");
  const int outcome = sftpRetry(session, deadline, [&] {
    return libssh2_userauth_publickey_fromfile_ex(session.ssh, user, lengthOf(user), nullptr, keyFile,
                                                  passphrase != nullptr ? passphrase : "");
  });
  if (outcome == 0) return 0;
  if (outcome == kSftpTimedOut) return kConnectionTimeout;
  // This error arises locally from reading the key, so it gets a reason of its own, apart from the
  // server's refusal.
  if (outcome == LIBSSH2_ERROR_FILE) {
    return refused("The key file is not a private key, or TALVEXON_SSH_PASSPHRASE does not open it.");
  }
  return refused("The server refused the key.");
}

}  // namespace

std::int32_t sshLogin(SftpSession& session, const char* user, const char* secret, const Deadline& deadline,
                      const char** method) {
  if (::strcasecmp(secret, "AGENT") == 0) {
    *method = "agent";
    return agentLogin(session, user, deadline);
  }
  // Four characters are compared in any case and then skipped: "key:/k/id" gives the path "/k/id".
  if (::strncasecmp(secret, "KEY:", 4) == 0) {
    *method = "key";
    return keyLogin(session, user, secret + 4, deadline);
  }
  *method = "password";
  const int outcome = sftpRetry(session, deadline, [&] {
    return libssh2_userauth_password_ex(session.ssh, user, lengthOf(user), secret, lengthOf(secret), nullptr);
  });
  if (outcome == 0) return 0;
  if (outcome == kSftpTimedOut) return kConnectionTimeout;
  return refused("The server refused the user name or password.");
}
