#include "gdbstub/session.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "gdbstub/packet.h"
#include "gdbstub/registers.h"

namespace gdbstub {

namespace {

constexpr uint64_t kMaxMemoryRead = 0x1000;  // half the packet size we announce, in bytes
constexpr const char *kError = "E01";

Reply Error() { return {kError}; }
Reply Ok() { return {"OK"}; }

// "A,B" into its two hex numbers.
std::optional<std::pair<uint64_t, uint64_t>> Pair(const std::string &text, char separator = ',') {
  const size_t at = text.find(separator);
  if (at == std::string::npos) return std::nullopt;
  const auto first = ParseHexNumber(text.substr(0, at));
  const auto second = ParseHexNumber(text.substr(at + 1));
  if (!first || !second) return std::nullopt;
  return std::make_pair(*first, *second);
}

std::string LittleEndian(uint64_t value, int bits) {
  std::vector<uint8_t> bytes(size_t(bits / 8), 0);
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) bytes[i] = uint8_t(value >> (8 * i));
  return HexBytes(bytes);
}

uint64_t FromLittleEndian(const std::vector<uint8_t> &bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) value |= uint64_t(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

std::string StopReply(const StopEvent &event) {
  char text[48];
  switch (event.kind) {
    case StopEvent::kExited:
      std::snprintf(text, sizeof text, "W%02x", event.exit_code & 0xFF);
      return text;
    case StopEvent::kTrap:
      return "T05thread:01;";
    case StopEvent::kWatchWrite:
    case StopEvent::kWatchRead:
    case StopEvent::kWatchAccess: {
      const char *name = event.kind == StopEvent::kWatchWrite  ? "watch"
                         : event.kind == StopEvent::kWatchRead ? "rwatch"
                                                               : "awatch";
      std::snprintf(text, sizeof text, "T05%s:%llx;thread:01;", name,
                    static_cast<unsigned long long>(event.address));
      return text;
    }
  }
  return "T05thread:01;";
}

Reply Session::Handle(const std::string &payload) {
  if (payload.empty()) return {""};
  const char command = payload[0];
  const std::string args = payload.substr(1);
  switch (command) {
    case '?':
      return {StopReply(stop_)};
    case 'g':
      return args.empty() ? ReadRegisters() : Error();
    case 'G':
      return WriteRegisters(args);
    case 'p':
      return ReadRegister(args);
    case 'P':
      return WriteRegister(args);
    case 'm':
      return ReadMemory(args);
    case 'M':
      return WriteMemory(args, false);
    case 'X':
      return WriteMemory(args, true);
    case 'Z':
      return Point(true, args);
    case 'z':
      return Point(false, args);
    case 'c':
      return Resume(args, Resume::kContinue);
    case 's':
      return Resume(args, Resume::kStep);
    case 'D':
      return {"OK", true, Resume::kDetach};
    case 'k':
      return {"", false, Resume::kDetach};  // a kill ends the session; the board runs on
    case 'H':
    case 'T':
      return Ok();  // one thread
    case 'v':
      if (payload.rfind("vCont?", 0) == 0) return {"vCont;c;C;s;S"};
      if (payload.rfind("vCont;", 0) == 0) return VCont(payload.substr(6));
      if (payload.rfind("vKill", 0) == 0) return {"OK", true, Resume::kDetach};
      return {""};
    case 'q':
    case 'Q':
      return Query(payload);
    default:
      return {""};  // not supported
  }
}

Reply Session::ReadRegisters() {
  std::string text;
  const auto &registers = Registers(target_.arch());
  for (size_t n = 0; n < registers.size(); ++n) {
    uint64_t value = 0;
    if (!target_.ReadRegister(int(n), value)) value = 0;
    text += LittleEndian(value, registers[n].bits);
  }
  return {text};
}

Reply Session::WriteRegisters(const std::string &hex) {
  const auto bytes = ParseHexBytes(hex);
  if (!bytes) return Error();
  const auto &registers = Registers(target_.arch());
  size_t total = 0;
  for (const RegisterInfo &reg : registers) total += size_t(reg.bits / 8);
  if (bytes->size() != total) return Error();
  size_t at = 0;
  for (size_t n = 0; n < registers.size(); ++n) {
    const size_t size = size_t(registers[n].bits / 8);
    const std::vector<uint8_t> value(bytes->begin() + long(at), bytes->begin() + long(at + size));
    at += size;
    uint64_t current = 0;
    // Registers the target does not hold (x87) and unchanged ones are left alone.
    if (!target_.ReadRegister(int(n), current) || current == FromLittleEndian(value)) continue;
    if (!target_.WriteRegister(int(n), FromLittleEndian(value))) return Error();
  }
  return Ok();
}

Reply Session::ReadRegister(const std::string &args) {
  const auto number = ParseHexNumber(args);
  const auto &registers = Registers(target_.arch());
  if (!number || *number >= registers.size()) return Error();
  uint64_t value = 0;
  if (!target_.ReadRegister(int(*number), value)) return Error();
  return {LittleEndian(value, registers[*number].bits)};
}

Reply Session::WriteRegister(const std::string &args) {
  const size_t equals = args.find('=');
  if (equals == std::string::npos) return Error();
  const auto number = ParseHexNumber(args.substr(0, equals));
  const auto bytes = ParseHexBytes(args.substr(equals + 1));
  const auto &registers = Registers(target_.arch());
  if (!number || !bytes || *number >= registers.size() ||
      bytes->size() != size_t(registers[*number].bits / 8))
    return Error();
  return target_.WriteRegister(int(*number), FromLittleEndian(*bytes)) ? Ok() : Error();
}

Reply Session::ReadMemory(const std::string &args) {
  const auto range = Pair(args);
  if (!range || range->second > kMaxMemoryRead) return Error();
  std::vector<uint8_t> bytes;
  if (!target_.ReadMemory(range->first, range->second, bytes) || bytes.size() != range->second)
    return Error();
  return {HexBytes(bytes)};
}

Reply Session::WriteMemory(const std::string &args, bool binary) {
  const size_t colon = args.find(':');
  if (colon == std::string::npos) return Error();
  const auto range = Pair(args.substr(0, colon));
  if (!range) return Error();
  std::vector<uint8_t> bytes;
  if (binary) {
    bytes.assign(args.begin() + long(colon + 1), args.end());  // the framing took the escapes off
  } else {
    const auto parsed = ParseHexBytes(args.substr(colon + 1));
    if (!parsed) return Error();
    bytes = *parsed;
  }
  if (bytes.size() != range->second) return Error();
  if (bytes.empty()) return Ok();  // GDB's probe for X support
  return target_.WriteMemory(range->first, bytes) ? Ok() : Error();
}

Reply Session::Point(bool insert, const std::string &args) {
  // "type,address,kind": kind is the breakpoint's length in bytes, or the watched length.
  if (args.empty() || args[0] < '0' || args[0] > '9') return Error();
  if (args[0] > '4') return {""};  // a kind GDB may add later: not supported
  if (args.size() < 2 || args[1] != ',') return Error();
  const auto range = Pair(args.substr(2));
  if (!range) return Error();
  const auto kind = PointKind(args[0] - '0');
  const bool done = insert ? target_.InsertPoint(kind, range->first, range->second)
                           : target_.RemovePoint(kind, range->first, range->second);
  return done ? Ok() : Error();
}

Reply Session::Resume(const std::string &args, gdbstub::Resume how) {
  if (!args.empty()) {
    const auto address = ParseHexNumber(args);
    if (!address) return Error();
    const int pc = target_.arch() == Arch::kX86_64 ? 16 : 8;
    if (!target_.WriteRegister(pc, *address)) return Error();
  }
  return {"", false, how};
}

Reply Session::VCont(const std::string &actions) {
  // The first action applies: one thread. "s" or "S..", "c" or "C..", each maybe ":thread".
  const std::string first = actions.substr(0, actions.find(';'));
  if (first.empty()) return Error();
  switch (first[0]) {
    case 's':
    case 'S':
      return {"", false, Resume::kStep};
    case 'c':
    case 'C':
      return {"", false, Resume::kContinue};
    default:
      return Error();
  }
}

Reply Session::Query(const std::string &payload) {
  if (payload.rfind("qSupported", 0) == 0) return {"PacketSize=2000;qXfer:features:read+;vContSupported+"};
  if (payload == "qAttached") return {"1"};
  if (payload == "qC") return {"QC01"};
  if (payload == "qfThreadInfo") return {"m01"};
  if (payload == "qsThreadInfo") return {"l"};
  if (payload.rfind("qSymbol", 0) == 0) return Ok();
  static const std::string kFeatures = "qXfer:features:read:target.xml:";
  if (payload.rfind(kFeatures, 0) == 0) {
    const auto range = Pair(payload.substr(kFeatures.size()));
    if (!range) return Error();
    const std::string xml = TargetDescription(target_.arch());
    if (range->first >= xml.size()) return {"l"};
    const std::string part = xml.substr(range->first, range->second);
    return {(range->first + part.size() >= xml.size() ? "l" : "m") + part};
  }
  if (payload.rfind("qXfer:", 0) == 0) return Error();
  return {""};
}

}  // namespace gdbstub
