/* Loopback helpers for the benchmark.
 *
 *   netfile serve FILE        listen on 127.0.0.1 (free port), print the port on
 *                             stdout, accept one connection, send FILE with
 *                             sendfile(), close; prints "sent BYTES"
 *   netfile recv PORT FILE [KIB]
 *                             the reference receiver: connect to 127.0.0.1:PORT,
 *                             recv() KIB KiB at a time (default 128) and write()
 *                             into FILE (created or truncated) until the peer
 *                             closes, on one thread; prints
 *                             "received BYTES SECONDS", SECONDS from before the
 *                             connect to after the file is closed
 *
 * Exit status 0 on success, 1 on any failure (with a message on stderr).
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static int fail(const char* what) {
  fprintf(stderr, "netfile: %s: %s\n", what, strerror(errno));
  return 1;
}

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static struct sockaddr_in loopback(int port) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons((unsigned short)port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

static int serve(const char* path) {
  int file = open(path, O_RDONLY);
  if (file < 0) return fail("open");
  struct stat st;
  if (fstat(file, &st) < 0) return fail("fstat");
  int lsock = socket(AF_INET, SOCK_STREAM, 0);
  if (lsock < 0) return fail("socket");
  struct sockaddr_in a = loopback(0);
  if (bind(lsock, (struct sockaddr*)&a, sizeof a) < 0) return fail("bind");
  if (listen(lsock, 1) < 0) return fail("listen");
  socklen_t len = sizeof a;
  if (getsockname(lsock, (struct sockaddr*)&a, &len) < 0) return fail("getsockname");
  printf("%d\n", ntohs(a.sin_port));
  fflush(stdout);
  int s = accept(lsock, NULL, NULL);
  if (s < 0) return fail("accept");
  close(lsock);
  off_t offset = 0;
  while (offset < st.st_size) {
    ssize_t n = sendfile(s, file, &offset, (size_t)(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("sendfile");
  }
  close(s);
  close(file);
  printf("sent %lld\n", (long long)offset);
  return 0;
}

static int receive(int port, const char* path, size_t block) {
  char* buffer = malloc(block);
  if (!buffer) return fail("malloc");
  double start = now();
  int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return fail("socket");
  struct sockaddr_in a = loopback(port);
  if (connect(s, (struct sockaddr*)&a, sizeof a) < 0) return fail("connect");
  int file = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (file < 0) return fail("open");
  long long total = 0;
  for (;;) {
    ssize_t n = recv(s, buffer, block, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("recv");
    if (n == 0) break;
    total += n;
    for (char* p = buffer; n > 0;) {
      ssize_t w = write(file, p, (size_t)n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return fail("write");
      p += w;
      n -= w;
    }
  }
  if (close(file) < 0) return fail("close");
  close(s);
  free(buffer);
  printf("received %lld %.6f\n", total, now() - start);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && strcmp(argv[1], "serve") == 0) return serve(argv[2]);
  if ((argc == 4 || argc == 5) && strcmp(argv[1], "recv") == 0) {
    long kib = argc == 5 ? atol(argv[4]) : 128;
    if (kib >= 1 && kib <= 65536) return receive(atoi(argv[2]), argv[3], (size_t)kib * 1024);
  }
  fprintf(stderr, "usage: netfile serve FILE | netfile recv PORT FILE [KIB]\n");
  return 2;
}
