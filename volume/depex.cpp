#include "volume/depex.h"

#include <iterator>
#include <string>
#include <utility>

#include "hostlib/byte_reader.h"

namespace volume {

using hostlib::Failure;
using hostlib::Result;

namespace {

// Every opcode by its value: its name, whether we evaluate it, and how many values it takes from
// the stack and leaves on it.
struct OpcodeInfo {
  const char *name;
  bool supported;
  int pops, pushes;
};
constexpr OpcodeInfo kOpcodes[] = {
    {"BEFORE", false, 0, 0}, {"AFTER", false, 0, 0}, {"PUSH", true, 0, 1}, {"AND", true, 2, 1},
    {"OR", true, 2, 1},      {"NOT", true, 1, 1},    {"TRUE", true, 0, 1}, {"FALSE", true, 0, 1},
    {"END", true, 1, 0},     {"SOR", false, 0, 0},
};
// DecodeDepex indexes the table with the raw opcode byte, so the rows must stand in the order of
// these values. A changed constant or a changed number of rows stops the build here.
static_assert(EFI_DEP_BEFORE == 0 && EFI_DEP_AFTER == 1 && EFI_DEP_PUSH == 2 && EFI_DEP_AND == 3 &&
              EFI_DEP_OR == 4 && EFI_DEP_NOT == 5 && EFI_DEP_TRUE == 6 && EFI_DEP_FALSE == 7 &&
              EFI_DEP_END == 8 && EFI_DEP_SOR == 9 && std::size(kOpcodes) == 10);

Failure At(size_t offset, const std::string &what) {
  return Failure{"dependency expression, byte " + std::to_string(offset) + ": " + what};
}

}  // namespace

std::vector<uint8_t> EncodeDepex(const std::vector<DepexOp> &program) {
  std::vector<uint8_t> bytes;
  for (const DepexOp &op : program) {
    bytes.push_back(op.opcode);
    // Only PUSH carries an operand, so PUSH followed by END encodes to 1 + 16 + 1 = 18 bytes.
    // Nothing is checked here: a malformed program is encoded as given.
    if (op.opcode == EFI_DEP_PUSH) {
      const auto *guid = reinterpret_cast<const uint8_t *>(&op.guid);
      bytes.insert(bytes.end(), guid, guid + sizeof op.guid);
    }
  }
  return bytes;
}

Result<DepexProgram> DecodeDepex(std::span<const uint8_t> bytes) {
  hostlib::ByteReader reader(bytes.data(), bytes.size());
  std::vector<DepexOp> program;
  int depth = 0;
  while (reader.remaining() != 0) {
    const size_t at = reader.offset();
    const uint8_t opcode = *reader.Read<uint8_t>();
    if (opcode >= std::size(kOpcodes)) return At(at, "unknown opcode " + std::to_string(opcode));
    const OpcodeInfo &info = kOpcodes[opcode];
    if (!info.supported) {
      return At(
          at, std::string(info.name) + " is not supported: only PUSH, AND, OR, NOT, TRUE, FALSE and END are");
    }
    DepexOp op = DepexOpcode(opcode);
    if (opcode == EFI_DEP_PUSH) {
      const std::optional<EFI_GUID> guid = reader.Read<EFI_GUID>();
      if (!guid) return At(at, "PUSH is cut short: its GUID needs 16 bytes");
      op.guid = *guid;
    }
    if (depth < info.pops) {
      return At(at, std::string(info.name) + " needs " + std::to_string(info.pops) +
                        " value(s), the stack holds " + std::to_string(depth));
    }
    depth += info.pushes - info.pops;
    program.push_back(op);
    if (opcode == EFI_DEP_END) {
      if (depth != 0) return At(at, "END leaves " + std::to_string(depth + 1) + " values, not one");
      if (reader.remaining() != 0) return At(reader.offset(), "bytes follow END");
      return DepexProgram(std::move(program));
    }
  }
  return At(reader.offset(), "no END");
}

bool DepexProgram::Evaluate(const GuidPresent &present) const {
  std::vector<bool> stack;
  for (const DepexOp &op : ops_) {
    switch (op.opcode) {
      case EFI_DEP_PUSH:
        stack.push_back(present(op.guid));
        break;
      case EFI_DEP_TRUE:
        stack.push_back(true);
        break;
      case EFI_DEP_FALSE:
        stack.push_back(false);
        break;
      case EFI_DEP_NOT:
        stack.back() = !stack.back();
        break;
      case EFI_DEP_AND:
      case EFI_DEP_OR: {
        // The right operand was pushed last. Both operands are already on the stack, so `present`
        // is asked about each PUSH even where the left one alone would decide.
        const bool right = stack.back();
        stack.pop_back();
        stack.back() = op.opcode == EFI_DEP_AND ? stack.back() && right : stack.back() || right;
        break;
      }
      case EFI_DEP_END:
        return stack.back();
    }
  }
  return false;  // not reached: a decoded program ends in END
}

Result<bool> EvaluateDepex(std::span<const uint8_t> bytes, const GuidPresent &present) {
  const Result<DepexProgram> program = DecodeDepex(bytes);
  if (!program.ok()) return program.failure();
  return program.value().Evaluate(present);
}

}  // namespace volume
