#include "gdbstub/packet.h"

#include <cstdio>

namespace gdbstub {

namespace {

constexpr char kEscape = '}';

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Frame(const std::string &payload) {
  std::string framed = "$";
  uint8_t sum = 0;
  for (char c : payload) {
    if (c == '$' || c == '#' || c == kEscape || c == '*') {
      framed += kEscape;
      sum = uint8_t(sum + uint8_t(kEscape));
      c = char(c ^ 0x20);
    }
    framed += c;
    sum = uint8_t(sum + uint8_t(c));
  }
  char tail[4];
  std::snprintf(tail, sizeof tail, "#%02x", sum);
  return framed + tail;
}

std::string HexBytes(const std::vector<uint8_t> &bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0xF];
  }
  return text;
}

std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string &text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexDigit(text[i]), low = HexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(uint8_t(high << 4 | low));
  }
  return bytes;
}

std::optional<uint64_t> ParseHexNumber(const std::string &text) {
  if (text.empty() || text.size() > 16) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = value << 4 | uint64_t(digit);
  }
  return value;
}

void PacketReader::Feed(const char *bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const char c = bytes[i];
    switch (state_) {
      case State::kIdle:
        if (c == '$') {
          payload_.clear();
          sum_ = 0;
          state_ = State::kPayload;
        } else if (c == '+') {
          ready_.push_back({Incoming::kAck, {}});
        } else if (c == '-') {
          ready_.push_back({Incoming::kNack, {}});
        } else if (c == '\x03') {
          ready_.push_back({Incoming::kInterrupt, {}});
        }  // anything else between packets is line noise
        break;
      case State::kPayload:
      case State::kEscape:
        if (c == '#') {
          state_ = State::kChecksum1;
          break;
        }
        sum_ = uint8_t(sum_ + uint8_t(c));
        if (state_ == State::kEscape) {
          payload_ += char(c ^ 0x20);
          state_ = State::kPayload;
        } else if (c == kEscape) {
          state_ = State::kEscape;
        } else if (c == '$') {  // a packet cut short: start again with the new one
          payload_.clear();
          sum_ = 0;
        } else {
          payload_ += c;
        }
        break;
      case State::kChecksum1:
        checksum_[0] = c;
        state_ = State::kChecksum2;
        break;
      case State::kChecksum2: {
        checksum_[1] = c;
        state_ = State::kIdle;
        const int high = HexDigit(checksum_[0]), low = HexDigit(checksum_[1]);
        const bool good = high >= 0 && low >= 0 && uint8_t(high << 4 | low) == sum_;
        ready_.push_back({good ? Incoming::kPacket : Incoming::kBadPacket, good ? payload_ : std::string()});
        break;
      }
    }
  }
}

std::optional<Incoming> PacketReader::Next() {
  if (ready_.empty()) return std::nullopt;
  Incoming item = std::move(ready_.front());
  ready_.erase(ready_.begin());
  return item;
}

}  // namespace gdbstub
