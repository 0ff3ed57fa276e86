#include "hostlib/whole_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace hostlib {

bool WriteWhole(int fd, const void *bytes, size_t size) {
  const auto *at = static_cast<const uint8_t *>(bytes);
  while (size > 0) {
    const ssize_t n = write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= size_t(n);
  }
  return true;
}

bool ReadWhole(int fd, void *bytes, size_t size) {
  auto *at = static_cast<uint8_t *>(bytes);
  while (size > 0) {
    const ssize_t n = read(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace hostlib
