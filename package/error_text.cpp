// RxIpErrorText, RxIpLastError, and the text of every result number.
#include "package/error_text.h"

#include <cstdio>

#include "package/arguments.h"
#include "platform/last_error.h"

namespace {

// The text member points at string literals, which live as long as the library is loaded, so the
// pointer resultText hands out needs no freeing and stays good after the call.
struct ResultEntry {
  std::int32_t number;
  const char* text;
};

// The scan in resultText takes the first match, so order carries no meaning here, but a number
// entered twice would show only its upper text. Gaps such as -58 are allowed and come out as
// unknown. RxIpErrorText gives these texts to scripts word for word, so an edit here changes what
// they see.
constexpr ResultEntry kResultTexts[] = {
    {0, "Execution was successful."},
    {-10, "Error registering one or more DLL functions."},
    {-11, "Error deregistering one or more DLL functions."},
    {-20, "Port number is not valid."},
    {-21, "Address is not an IPv4 or IPv6 address."},
    {-25, "Socket number is not valid."},
    {-26, "Socket is not of the kind the function works on (UDP or TCP)."},
    {-27, "Socket option name is not known."},
    {-28, "Socket option value is out of range."},
    {-29, "Datagram is too large; nothing was sent."},
    {-30, "Error binding listening socket."},
    {-31, "Error listening for host connection."},
    {-32, "Error issuing FTP PORT command."},
    {-33, "Error entering FTP passive mode."},
    {-35, "Error creating listening socket."},
    {-40, "Listening socket is invalid."},
    {-45, "Error creating data socket."},
    {-46, "Listening socket was not created successfully."},
    {-50, "Error allocating thread memory."},
    {-51, "Error opening PC file."},
    {-52, "Error PC file was not found."},
    {-54, "Host timeout.  Host did not respond in allotted time."},
    {-55, "Connection timeout.  The attempted process did not complete in the allotted time frame."},
    {-56, "Error occurred downloading PC file."},
    {-57, "Transfer verification failed: the server's checksum differs."},
    {-59, "The call was interrupted."},
    {-60, "Error connecting to host.  Socket not created."},
    {-62, "Host name was not found."},
    {-64, "The proxy refused or failed the connection."},
    {-65, "TALVEXON_PROXY cannot be read; no connection was made."},
    {-66, "Byte count is out of range (1 to 1048576)."},
    {-70, "No text string was read from the host."},
    {-75, "String was not sent to the host in its entirty."},
    {-76, "Host RETR command was not executed successfully."},
    {-77, "Host STOR command was not executed successfully."},
    {-78, "Host LIST command was not executed successfully."},
    {-79, "Host NLST command was not executed successfully."},
    {-80, "Error executing \"getsockname\" TCP/IP function."},
    {-90, "TLS handshake failed."},
    {-91, "TLS peer certificate was not accepted."},
    {-92, "TLS certificate or key cannot be used."},
    {-95, "SSH connection to the host failed."},
    {-96, "SSH host key was not accepted."},
    {-97, "SSH authentication was refused."},
    {-98, "SFTP is not available on the host."},
    {-99, "Not an open SFTP session."},
    {-101, "SFTP command was not executed successfully."},
    {-102, "FTP server refused the connection."},
    {-103, "FTP server refused TLS."},
    {-104, "FTP server refused the log-in."},
};

}  // namespace

// RxIpFtpList also passes this function by address to ftpListRetrying, so its signature has to
// stay in step with what that call takes.
const char* resultText(std::int32_t number) {
  for (const ResultEntry& entry : kResultTexts) {
    if (entry.number == number) return entry.text;
  }
  // Null leaves the wording of an unknown number to the caller, which must test for it before
  // using the text.
  return nullptr;
}

TALVEXON_EXPORT APIRET RxIpErrorText(PCSZ, ULONG argc, PRXSTRING argv, PCSZ, PRXSTRING result) noexcept {
  // Just a missing argument is refused; arguments after the first are ignored.
  if (argc < 1) return usage("Parameter required are <error number>.\n\r");
  const std::int32_t number = argNumber(argv[0]);
  if (const char* text = resultText(number)) return writeResult(result, text);
  // The fixed words take 24 characters and the longest 32-bit number, -2147483648, takes 11, so
  // with the closing NUL at most 36 of the 64 bytes are used. For -58 the text is "Unknown error
  // number (-58)."
  char unknown[64];
  std::snprintf(unknown, sizeof unknown, "Unknown error number (%d).", number);
  return writeResult(result, unknown);
}

// Reports on earlier calls, like RxIpErrorText: it leaves the reason as it is.
TALVEXON_EXPORT APIRET RxIpLastError(PCSZ, ULONG, PRXSTRING, PCSZ, PRXSTRING result) noexcept {
  // No argument is looked at, so any number of them is accepted and there is no usage message.
  return writeResult(result, lastErrorText());
}
