// A bounds-checked reader over bytes that came from outside (a vault message, a resume script
// table, an image file): every read either returns the value and moves on, or returns nothing and
// consumes nothing when too few bytes are left. ReadAt reads at a fixed offset instead, for formats
// whose headers point at each other (PE/COFF).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>

namespace hostlib {

class ByteReader {
 public:
  ByteReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  // T is a little-endian field of the host's layout (the board runs on x86).
  template <typename T>
  std::optional<T> Read() {
    static_assert(std::is_trivially_copyable_v<T>);
    if (remaining() < sizeof(T)) return std::nullopt;
    T value;
    std::memcpy(&value, data_ + offset_, sizeof(T));
    offset_ += sizeof(T);
    return value;
  }
  // Consumes the next n bytes and hands them out as a reader of their own.
  std::optional<ByteReader> Take(size_t n) {
    if (remaining() < n) return std::nullopt;
    ByteReader part(data_ + offset_, n);
    offset_ += n;
    return part;
  }
  bool Skip(size_t n) { return Take(n).has_value(); }

  // Whether [offset, offset + length) lies within the bytes.
  bool Fits(uint64_t offset, uint64_t length) const { return length <= size_ && offset <= size_ - length; }
  // Reads at `offset` from the start without moving; false, leaving `value` untouched, when it
  // does not fit.
  template <typename T>
  bool ReadAt(uint64_t offset, T &value) const {
    static_assert(std::is_trivially_copyable_v<T>);
    if (!Fits(offset, sizeof(T))) return false;
    std::memcpy(&value, data_ + offset, sizeof(T));
    return true;
  }

  size_t size() const { return size_; }

  size_t offset() const { return offset_; }
  size_t remaining() const { return size_ - offset_; }
  const uint8_t *here() const { return data_ + offset_; }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t offset_ = 0;
};

}  // namespace hostlib
