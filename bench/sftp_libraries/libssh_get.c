// Measures one SFTP library on a retrieve, for choosing between libssh2 and libssh:
//   cc -O2 -o libssh_get libssh_get.c -lssh -lcrypto
//   ./libssh_get PORT SHA256:FINGERPRINT KEYFILE REMOTE LOCAL [DEPTH]   (user "tester" on 127.0.0.1)
// DEPTH reads are kept in flight (sftp_async_read); 1 is a plain read loop.
// libssh: retrieve a file, host key fingerprint checked, key login; sftp_async_read pipelined.
#include <fcntl.h>
#include <libssh/libssh.h>
#include <libssh/sftp.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
int main(int c, char** v) {
  int port = atoi(v[1]);
  const char *fp = v[2], *key = v[3], *remote = v[4], *local = v[5];
  int depth = c > 6 ? atoi(v[6]) : 16;
  ssh_session s = ssh_new();
  ssh_options_set(s, SSH_OPTIONS_HOST, "127.0.0.1");
  ssh_options_set(s, SSH_OPTIONS_PORT, &port);
  ssh_options_set(s, SSH_OPTIONS_USER, "tester");
  if (ssh_connect(s)) return 1;
  ssh_key k;
  ssh_get_server_publickey(s, &k);
  unsigned char* h;
  size_t hl;
  ssh_get_publickey_hash(k, SSH_PUBLICKEY_HASH_SHA256, &h, &hl);
  char* f = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, h, hl);
  if (strcmp(f, fp)) {
    fprintf(stderr, "mismatch %s\n", f);
    return 3;
  }
  ssh_key pk;
  if (ssh_pki_import_privkey_file(key, NULL, NULL, NULL, &pk)) return 4;
  if (ssh_userauth_publickey(s, NULL, pk) != SSH_AUTH_SUCCESS) return 4;
  sftp_session sf = sftp_new(s);
  if (sftp_init(sf)) return 5;
  sftp_file fh = sftp_open(sf, remote, O_RDONLY, 0);
  if (!fh) return 6;
  int out = open(local, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  enum { CH = 32768 };
  static char buf[CH];
  long long tot = 0;
  int ids[64];
  int head = 0, inflight = 0, eof = 0;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), 0);
  while (!eof && inflight < depth) {
    ids[(head + inflight) % 64] = sftp_async_read_begin(fh, CH);
    inflight++;
  }
  while (inflight) {
    int r = sftp_async_read(fh, buf, CH, ids[head % 64]);
    head++;
    inflight--;
    if (r < 0) return 7;
    if (r == 0) {
      eof = 1;
      continue;
    }
    EVP_DigestUpdate(md, buf, r);
    write(out, buf, r);
    tot += r;
    if (!eof) {
      ids[(head + inflight) % 64] = sftp_async_read_begin(fh, CH);
      inflight++;
    }
  }
  printf("%lld\n", tot);
  return 0;
}
