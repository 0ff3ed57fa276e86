// GDB remote serial protocol framing: "$payload#checksum", with '}' escapes in binary data, and
// the one-byte acknowledgements and interrupt between packets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace gdbstub {

// The payload framed for sending, with the characters the framing reserves escaped.
std::string Frame(const std::string &payload);

// Hex text of bytes, and back; nullopt for odd length or a character that is no hex digit.
std::string HexBytes(const std::vector<uint8_t> &bytes);
std::optional<std::vector<uint8_t>> ParseHexBytes(const std::string &text);
// A hex number as GDB writes addresses and lengths; nullopt for an empty or bad one.
std::optional<uint64_t> ParseHexNumber(const std::string &text);

// What arrives on the line, taken apart byte by byte.
struct Incoming {
  enum Kind : uint8_t { kPacket, kBadPacket, kAck, kNack, kInterrupt };
  Kind kind;
  std::string payload;  // unescaped, for kPacket
};

class PacketReader {
 public:
  // Feeds received bytes; complete items are queued for Next().
  void Feed(const char *bytes, size_t size);
  std::optional<Incoming> Next();

 private:
  enum class State : uint8_t { kIdle, kPayload, kEscape, kChecksum1, kChecksum2 };
  State state_ = State::kIdle;
  std::string payload_;
  uint8_t sum_ = 0;
  char checksum_[2] = {};
  std::vector<Incoming> ready_;
};

}  // namespace gdbstub
