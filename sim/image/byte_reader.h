// Reads fixed-size values out of outside bytes (an image file) without ever reading past their end:
// a read that does not fit returns false and leaves the value untouched.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace sim::image {

class ByteReader {
 public:
  ByteReader(const uint8_t *bytes, uint64_t size) : bytes_(bytes), size_(size) {}

  uint64_t size() const { return size_; }
  bool Fits(uint64_t offset, uint64_t length) const { return length <= size_ && offset <= size_ - length; }

  template <typename T>
  bool Read(uint64_t offset, T &value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!Fits(offset, sizeof(T))) return false;
    std::memcpy(&value, bytes_ + offset, sizeof(T));
    return true;
  }

 private:
  const uint8_t *bytes_;
  uint64_t size_;
};

}  // namespace sim::image
