// The receive low-water mark and the receive queue's count of a socket.
#include "platform/receive_mark.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

bool setReceiveMark(int socket, int mark) {
  return ::setsockopt(socket, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0;
}

int bytesWaiting(int socket) {
  int waiting = 0;
  return ::ioctl(socket, FIONREAD, &waiting) == 0 ? waiting : -1;
}
