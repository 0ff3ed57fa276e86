// Dependency expressions: built from a list of opcodes, decoded from a depex section's bytes, and
// evaluated against "is this GUID installed". The decoder checks the whole program before anything
// is evaluated (every opcode known, every PUSH whole, no stack underflow, END last with exactly one
// value left), so evaluating a decoded program cannot fail. BEFORE, AFTER and SOR are refused: they
// order or defer a module rather than say what it needs, and no dispatcher of ours acts on them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "firmware/dependency_expression.h"
#include "firmware/guid.h"
#include "hostlib/result.h"

namespace volume {

struct DepexOp {
  uint8_t opcode;
  EFI_GUID guid;  // the operand of EFI_DEP_PUSH; all zero for the other opcodes
};

inline DepexOp DepexPush(const EFI_GUID &guid) { return {EFI_DEP_PUSH, guid}; }
inline DepexOp DepexOpcode(uint8_t opcode) { return {opcode, {}}; }

std::vector<uint8_t> EncodeDepex(const std::vector<DepexOp> &program);

using GuidPresent = std::function<bool(const EFI_GUID &)>;

// A program that passed DecodeDepex's checks; only the decoder makes one.
class DepexProgram {
 public:
  const std::vector<DepexOp> &ops() const { return ops_; }
  bool Evaluate(const GuidPresent &present) const;

 private:
  friend hostlib::Result<DepexProgram> DecodeDepex(std::span<const uint8_t> bytes);
  explicit DepexProgram(std::vector<DepexOp> ops) : ops_(std::move(ops)) {}
  std::vector<DepexOp> ops_;
};

hostlib::Result<DepexProgram> DecodeDepex(std::span<const uint8_t> bytes);

// Decodes, then evaluates.
hostlib::Result<bool> EvaluateDepex(std::span<const uint8_t> bytes, const GuidPresent &present);

}  // namespace volume
