// Measures one SFTP library on a retrieve, for choosing between libssh2 and libssh:
//   cc -O2 -o libssh2_get libssh2_get.c -lssh2 -lcrypto
//   ./libssh2_get PORT SHA256:FINGERPRINT KEYFILE REMOTE LOCAL     (user "tester" on 127.0.0.1)
// It checks the host key fingerprint, logs in with the key and hashes what it receives.
// libssh2: retrieve a file, host key fingerprint checked, key login, non-blocking with poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <openssl/evp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
static int sock;
static LIBSSH2_SESSION* s;
static void waitsock(void) {
  int d = libssh2_session_block_directions(s);
  struct pollfd p = {sock, 0, 0};
  if (d & LIBSSH2_SESSION_BLOCK_INBOUND) p.events |= POLLIN;
  if (d & LIBSSH2_SESSION_BLOCK_OUTBOUND) p.events |= POLLOUT;
  poll(&p, 1, 10000);
}
int main(int c, char** v) {
  int port = atoi(v[1]);
  const char *fp = v[2], *key = v[3], *remote = v[4], *local = v[5];
  libssh2_init(0);
  sock = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {.sin_family = AF_INET, .sin_port = htons(port)};
  a.sin_addr.s_addr = htonl(0x7f000001);
  if (connect(sock, (void*)&a, sizeof a)) return 1;
  s = libssh2_session_init();
  libssh2_session_set_blocking(s, 0);
  int rc;
  while ((rc = libssh2_session_handshake(s, sock)) == LIBSSH2_ERROR_EAGAIN) waitsock();
  if (rc) return 2;
  const unsigned char* h = (const unsigned char*)libssh2_hostkey_hash(s, LIBSSH2_HOSTKEY_HASH_SHA256);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, h, 32);
  while (n && b64[n - 1] == '=') b64[--n] = 0;
  if (strcmp((char*)b64, fp + 7)) {
    fprintf(stderr, "hostkey mismatch %s\n", b64);
    return 3;
  }
  while ((rc = libssh2_userauth_publickey_fromfile(s, "tester", NULL, key, NULL)) == LIBSSH2_ERROR_EAGAIN) waitsock();
  if (rc) return 4;
  LIBSSH2_SFTP* sf;
  while (!(sf = libssh2_sftp_init(s)) && libssh2_session_last_errno(s) == LIBSSH2_ERROR_EAGAIN) waitsock();
  if (!sf) return 5;
  LIBSSH2_SFTP_HANDLE* fh;
  while (!(fh = libssh2_sftp_open(sf, remote, LIBSSH2_FXF_READ, 0)) &&
         libssh2_session_last_errno(s) == LIBSSH2_ERROR_EAGAIN)
    waitsock();
  if (!fh) return 6;
  int out = open(local, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  static char buf[256 * 1024];
  long long tot = 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), 0);
  for (;;) {
    ssize_t r = libssh2_sftp_read(fh, buf, sizeof buf);
    if (r == LIBSSH2_ERROR_EAGAIN) {
      waitsock();
      continue;
    }
    if (r < 0) return 7;
    if (r == 0) break;
    EVP_DigestUpdate(md, buf, r);
    write(out, buf, r);
    tot += r;
  }
  printf("%lld\n", tot);
  return 0;
}
