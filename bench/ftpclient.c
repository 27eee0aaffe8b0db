/* The benchmark's plain FTP client: the machine's limit for the library's FTP rows.
 *
 *   ftpclient [--passive] HOST PORT USER PASS DIR OP ARGS...
 *
 *   get-rw REMOTE LOCAL       RETR, recv() of 1 MiB blocks and write() on one thread
 *   get-splice REMOTE LOCAL   RETR, splice() socket -> pipe -> file
 *   put-rw LOCAL REMOTE       STOR, read() of 128 KiB blocks and send()
 *   put-sendfile LOCAL REMOTE STOR, sendfile() of the whole file
 *   get-many COUNT LOCALDIR   RETR of s000.dat, s001.dat, ... (COUNT files) into LOCALDIR
 *                             over one control connection, recv()/write() as get-rw
 *
 * Logs in (USER, PASS), changes to DIR, sends TYPE I, then moves the data. Active mode
 * (default) listens on the control connection's local address and sends PORT; --passive
 * sends EPSV, or PASV where EPSV is refused. The data connection always goes to HOST, never
 * to an address a reply names, and HOST must be a loopback address.
 *
 * Prints "moved BYTES FILES SECONDS", SECONDS from before the connect to the last transfer's
 * final reply (login included), then logs out. Exit status 0 on success, 1 on any failure
 * (with a message on stderr), 2 on a usage error.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { RECV_BLOCK = 1 << 20, SEND_BLOCK = 128 << 10, WAIT_MS = 30000 };

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

static void die(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  fputs("ftpclient: ", stderr);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
  fputc('\n', stderr);
  exit(1);
}

static void die_errno(const char* what) { die("%s: %s", what, strerror(errno)); }

/* -- the control connection ------------------------------------------------------------- */

static int control = -1;
static char inbuf[8192];
static size_t inlen;
static char last_reply[1024];

static void put_line(const char* fmt, ...) {
  char line[1100];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(line, sizeof line - 2, fmt, ap);
  va_end(ap);
  if (n < 0 || (size_t)n >= sizeof line - 2) die("command too long");
  memcpy(line + n, "\r\n", 2);
  n += 2;
  for (char* p = line; n > 0;) {
    ssize_t w = send(control, p, (size_t)n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die_errno("send on the control connection");
    p += w;
    n -= (int)w;
  }
}

/* One line without its CR LF into last_reply. */
static void get_line(void) {
  for (;;) {
    char* lf = memchr(inbuf, '\n', inlen);
    if (lf) {
      size_t len = (size_t)(lf - inbuf);
      size_t keep = len > 0 && inbuf[len - 1] == '\r' ? len - 1 : len;
      if (keep >= sizeof last_reply) keep = sizeof last_reply - 1;
      memcpy(last_reply, inbuf, keep);
      last_reply[keep] = 0;
      inlen -= len + 1;
      memmove(inbuf, lf + 1, inlen);
      return;
    }
    if (inlen == sizeof inbuf) die("reply line longer than %zu bytes", sizeof inbuf);
    struct pollfd pfd = {control, POLLIN, 0};
    int r = poll(&pfd, 1, WAIT_MS);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) die("no reply within %d s", WAIT_MS / 1000);
    ssize_t n = recv(control, inbuf + inlen, sizeof inbuf - inlen, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("recv on the control connection");
    if (n == 0) die("server closed the control connection");
    inlen += (size_t)n;
  }
}

/* A whole (possibly multi-line) reply; its code, the last line stays in last_reply. */
static int reply(void) {
  get_line();
  if (strlen(last_reply) < 3) die("short reply %s", last_reply);
  char code[4] = {last_reply[0], last_reply[1], last_reply[2], ' '};
  if (last_reply[3] == '-') {
    do get_line();
    while (strncmp(last_reply, code, 4) != 0);
  }
  return atoi(code);
}

static int command(const char* fmt, const char* arg) {
  put_line(fmt, arg);
  return reply();
}

static void expect(int got, int first_digit, const char* what) {
  if (got / 100 != first_digit) die("%s: %s", what, last_reply);
}

/* -- data connections -------------------------------------------------------------------- */

static struct sockaddr_in server;
static int passive;

static int wait_for(int fd, short events) {
  struct pollfd pfd = {fd, events, 0};
  for (;;) {
    int r = poll(&pfd, 1, WAIT_MS);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) die_errno("poll");
    return r;
  }
}

/* Active: a listening socket on the control connection's local address, announced by PORT. */
static int announce_port(void) {
  struct sockaddr_in a;
  socklen_t len = sizeof a;
  if (getsockname(control, (struct sockaddr*)&a, &len) < 0) die_errno("getsockname");
  a.sin_port = 0;
  int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) die_errno("socket");
  if (bind(l, (struct sockaddr*)&a, sizeof a) < 0) die_errno("bind");
  if (listen(l, 1) < 0) die_errno("listen");
  len = sizeof a;
  if (getsockname(l, (struct sockaddr*)&a, &len) < 0) die_errno("getsockname");
  unsigned char* h = (unsigned char*)&a.sin_addr.s_addr;
  unsigned p = ntohs(a.sin_port);
  char arg[64];
  snprintf(arg, sizeof arg, "%u,%u,%u,%u,%u,%u", h[0], h[1], h[2], h[3], p >> 8, p & 255);
  expect(command("PORT %s", arg), 2, "PORT");
  return l;
}

/* Passive: the port from EPSV (or PASV), connected on HOST whatever address PASV names. */
static int connect_passive(void) {
  unsigned port = 0;
  int code = command("EPSV", NULL);
  if (code == 229) {
    const char* p = strchr(last_reply, '(');
    char d;
    if (!p || sscanf(p + 1, "%c%*c%*c%u", &d, &port) != 2) die("EPSV reply %s", last_reply);
  } else {
    expect(command("PASV", NULL), 2, "PASV");
    unsigned h[4], p1, p2;
    const char* p = last_reply + 4;
    while (*p && (*p < '0' || *p > '9')) p++;
    if (sscanf(p, "%u,%u,%u,%u,%u,%u", &h[0], &h[1], &h[2], &h[3], &p1, &p2) != 6) die("PASV reply %s", last_reply);
    port = p1 * 256 + p2;
  }
  if (port == 0 || port > 65535) die("passive port %u", port);
  struct sockaddr_in a = server;
  a.sin_port = htons((unsigned short)port);
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) die_errno("socket");
  if (connect(s, (struct sockaddr*)&a, sizeof a) < 0) die_errno("connect (data)");
  return s;
}

/* Sends RETR or STOR and returns the data socket, ready to move data. */
static int open_data(const char* verb, const char* name) {
  int listener = passive ? -1 : announce_port();
  int data = passive ? connect_passive() : -1;
  char line[1100];
  snprintf(line, sizeof line, "%s %%s", verb);
  expect(command(line, name), 1, verb);
  if (!passive) {
    if (wait_for(listener, POLLIN) == 0) die("no data connection within %d s", WAIT_MS / 1000);
    data = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
    if (data < 0) die_errno("accept");
    close(listener);
  }
  return data;
}

static void end_transfer(int data, const char* verb) {
  if (close(data) < 0) die_errno("close (data)");
  expect(reply(), 2, verb);
}

/* -- moving the data --------------------------------------------------------------------- */

static void write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) die_errno("write");
    p += w;
    n -= (size_t)w;
  }
}

static long long receive_rw(int data, int file) {
  static char* block;
  if (!block && !(block = malloc(RECV_BLOCK))) die("out of memory");
  long long total = 0;
  for (;;) {
    ssize_t n = recv(data, block, RECV_BLOCK, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("recv (data)");
    if (n == 0) return total;
    total += n;
    write_all(file, block, (size_t)n);
  }
}

static long long receive_splice(int data, int file) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) die_errno("pipe");
  int room = fcntl(p[1], F_SETPIPE_SZ, RECV_BLOCK);
  if (room < 0) room = 65536; /* the default size; the larger pipe is only a saving */
  long long total = 0;
  for (;;) {
    ssize_t n = splice(data, NULL, p[1], NULL, (size_t)room, SPLICE_F_MOVE | SPLICE_F_MORE);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("splice (socket to pipe)");
    if (n == 0) break;
    total += n;
    while (n > 0) {
      ssize_t m = splice(p[0], NULL, file, NULL, (size_t)n, SPLICE_F_MOVE);
      if (m < 0 && errno == EINTR) continue;
      if (m <= 0) die_errno("splice (pipe to file)");
      n -= m;
    }
  }
  close(p[0]);
  close(p[1]);
  return total;
}

static long long send_rw(int data, int file) {
  static char block[SEND_BLOCK];
  long long total = 0;
  for (;;) {
    ssize_t n = read(file, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) die_errno("read");
    if (n == 0) return total;
    total += n;
    for (char* p = block; n > 0;) {
      ssize_t w = send(data, p, (size_t)n, MSG_NOSIGNAL);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) die_errno("send (data)");
      p += w;
      n -= w;
    }
  }
}

static long long send_sendfile(int data, int file) {
  struct stat st;
  if (fstat(file, &st) < 0) die_errno("fstat");
  off_t offset = 0;
  while (offset < st.st_size) {
    ssize_t n = sendfile(data, file, &offset, (size_t)(st.st_size - offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) die_errno("sendfile");
  }
  return offset;
}

static long long get(const char* remote, const char* local, long long (*how)(int, int)) {
  int file = open(local, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file < 0) die("open %s: %s", local, strerror(errno));
  int data = open_data("RETR", remote);
  long long n = how(data, file);
  if (close(file) < 0) die_errno("close");
  end_transfer(data, "RETR");
  return n;
}

static long long put(const char* local, const char* remote, long long (*how)(int, int)) {
  int file = open(local, O_RDONLY | O_CLOEXEC);
  if (file < 0) die("open %s: %s", local, strerror(errno));
  int data = open_data("STOR", remote);
  long long n = how(data, file);
  close(file);
  end_transfer(data, "STOR");
  return n;
}

static int usage(void) {
  fputs(
      "usage: ftpclient [--passive] HOST PORT USER PASS DIR OP ARGS\n"
      "  OP: get-rw REMOTE LOCAL | get-splice REMOTE LOCAL | put-rw LOCAL REMOTE\n"
      "      | put-sendfile LOCAL REMOTE | get-many COUNT LOCALDIR\n",
      stderr);
  return 2;
}

int main(int argc, char** argv) {
  int a = 1;
  if (a < argc && strcmp(argv[a], "--passive") == 0) {
    passive = 1;
    a++;
  }
  if (argc - a != 8) return usage();
  const char *host = argv[a], *user = argv[a + 2], *pass = argv[a + 3], *dir = argv[a + 4];
  const char *op = argv[a + 5], *x = argv[a + 6], *y = argv[a + 7];
  int port = atoi(argv[a + 1]);
  memset(&server, 0, sizeof server);
  server.sin_family = AF_INET;
  server.sin_port = htons((unsigned short)port);
  if (port <= 0 || port > 65535 || inet_pton(AF_INET, host, &server.sin_addr) != 1) return usage();
  if ((ntohl(server.sin_addr.s_addr) >> 24) != 127) die("%s is not a loopback address", host);

  double start = now();
  control = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (control < 0) die_errno("socket");
  if (connect(control, (struct sockaddr*)&server, sizeof server) < 0) die_errno("connect");
  int one = 1;
  setsockopt(control, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  expect(reply(), 2, "greeting");
  int code = command("USER %s", user);
  if (code == 331) code = command("PASS %s", pass);
  expect(code, 2, "login");
  expect(command("CWD %s", dir), 2, "CWD");
  expect(command("TYPE I", NULL), 2, "TYPE I");

  long long moved = 0;
  int files = 1;
  if (strcmp(op, "get-rw") == 0)
    moved = get(x, y, receive_rw);
  else if (strcmp(op, "get-splice") == 0)
    moved = get(x, y, receive_splice);
  else if (strcmp(op, "put-rw") == 0)
    moved = put(x, y, send_rw);
  else if (strcmp(op, "put-sendfile") == 0)
    moved = put(x, y, send_sendfile);
  else if (strcmp(op, "get-many") == 0) {
    files = atoi(x);
    if (files < 1 || files > 1000) return usage();
    for (int i = 0; i < files; i++) {
      char name[16], local[4096];
      snprintf(name, sizeof name, "s%03d.dat", i);
      if (snprintf(local, sizeof local, "%s/%s", y, name) >= (int)sizeof local) die("directory name too long");
      moved += get(name, local, receive_rw);
    }
  } else
    return usage();
  double seconds = now() - start;

  put_line("QUIT");
  reply();
  close(control);
  printf("moved %lld %d %.6f\n", moved, files, seconds);
  return 0;
}
