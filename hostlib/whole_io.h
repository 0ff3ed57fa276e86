// Reads and writes of a whole buffer on a file descriptor: a short transfer or a signal's
// interruption goes on where it stopped.
#pragma once

#include <cstddef>

namespace hostlib {

// False when the descriptor fails or, for a read, ends before `size` bytes.
bool WriteWhole(int fd, const void *bytes, size_t size);
bool ReadWhole(int fd, void *bytes, size_t size);

}  // namespace hostlib
