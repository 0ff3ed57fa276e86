// How the chapters call PLATFORM_HOOK_PROTOCOL's slots from outside the module, and show what a
// slot answered and the bytes it left.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/formats/hook_protocol.h"
#include "tools/report/story_report.h"

namespace story {

// The function in slot `slot` of the protocol at `interface`.
inline uint64_t HookSlot(sim::Board &board, uint64_t interface, uint32_t slot) {
  return board.memory().Read<uint64_t>(formats::HookSlotAddress(interface, slot));
}

// Calls the slot as a caller outside SMM does.
inline uint64_t CallHookSlot(sim::Board &board, uint64_t interface, uint32_t slot,
                             const std::vector<uint64_t> &args) {
  return board.CallModule(HookSlot(board, interface, slot), args, sim::CpuMode::kNormal);
}

// A BOOLEAN answer: its low byte.
inline std::string BooleanText(uint64_t answer) { return (answer & 0xFF) ? "TRUE" : "FALSE"; }

inline Json ByteList(const uint8_t *bytes, size_t length) {
  Json list = Json::Array();
  for (size_t i = 0; i < length; ++i) list.Add(Num(bytes[i]));
  return list;
}

}  // namespace story
