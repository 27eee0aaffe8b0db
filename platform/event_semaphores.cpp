/*
 * Posting adds one to a counter in the kernel, waiting polls until it is above zero without taking
 * anything from it, and resetting reads it back to zero. One post therefore lets every waiter
 * through until a reset.
 */
#include "platform/event_semaphores.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "platform/stop_points.h"

// An event semaphore is an eventfd: readable while set. Handles are descriptor + 1, so that
// 0 stays free to mean "no semaphore".
namespace {
int descriptorOf(HEV event) { return static_cast<int>(event) - 1; }
}  // namespace

std::uint32_t DosCreateEventSem(const char*, HEV* event, std::uint32_t, bool posted) {
  const int fd = ::eventfd(posted ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
  *event = static_cast<HEV>(fd) + 1;
  return NO_ERROR;
}

std::uint32_t DosPostEventSem(HEV event) {
  const std::uint64_t one = 1;
  return ::write(descriptorOf(event), &one, sizeof one) == sizeof one ? NO_ERROR : ERROR_INVALID_HANDLE;
}

std::uint32_t DosResetEventSem(HEV event, std::uint32_t* postCount) {
  std::uint64_t count = 0;
  // The descriptor is non-blocking, so reading a semaphore that is not set fails at once instead
  // of hanging, and that counts as no posts. Three posts followed by a reset give 3.
  if (::read(descriptorOf(event), &count, sizeof count) != sizeof count) count = 0;
  if (postCount != nullptr) *postCount = static_cast<std::uint32_t>(count);
  return NO_ERROR;
}

std::uint32_t DosWaitEventSem(HEV event, std::uint32_t ms) {
  return waitForDescriptor(descriptorOf(event), POLLIN, ms) == 1 ? NO_ERROR : ERROR_TIMEOUT;
}

std::uint32_t DosCloseEventSem(HEV event) {
  return ::close(descriptorOf(event)) == 0 ? NO_ERROR : ERROR_INVALID_HANDLE;
}
