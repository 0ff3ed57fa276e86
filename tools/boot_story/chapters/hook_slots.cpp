// The hook slots' chapter: every slot of PLATFORM_HOOK_PROTOCOL but the chipset component's (8 and
// 9), called once from outside the module, with what each answered or left in its records.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "firmware/status.h"
#include "sim/formats/hook_protocol.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/slot_calls.h"

namespace story {

using hostlib::LowerHex;

void TellHookSlots(sim::Board &board, Report &report, uint64_t interface) {
  report.Section("hook_slots", "Hook slots");
  auto call = [&](uint32_t slot, const std::vector<uint64_t> &args) {
    return CallHookSlot(board, interface, slot, args);
  };
  for (uint32_t slot : {0u, 1u, 2u}) {
    const uint64_t answer = call(slot, {});
    if (slot == 1)
      report.Fact("slot 1", LowerHex(answer), Num(answer));
    else
      report.Fact("slot " + std::to_string(slot), BooleanText(answer), Flag(answer & 0xFF));
  }
  const uint64_t records = board.AllocateBoardData(32);
  std::memset(board.memory().Bytes(records, 32), 0xAA, 32);
  const uint64_t slot3 = call(3, {records});
  report.Fact("slot 3", LowerHex(slot3) + ", record " + HexBytes(board.memory().Bytes(records, 12), 12),
              Obj({{"status", Num(slot3)}, {"record", ByteList(board.memory().Bytes(records, 12), 12)}}));
  std::memset(board.memory().Bytes(records, 32), 0, 32);
  const uint64_t slot4 = call(4, {records, records + 16});
  report.Fact("slot 4", LowerHex(slot4), Num(slot4));
  report.Fact("station address, function 0", HexBytes(board.memory().Bytes(records + 4, 6), 6),
              ByteList(board.memory().Bytes(records + 4, 6), 6));
  report.Fact("station address, function 1", HexBytes(board.memory().Bytes(records + 17, 6), 6),
              ByteList(board.memory().Bytes(records + 17, 6), 6));
  const uint64_t slot5 = call(5, {}), slot6 = call(6, {});
  report.Fact("slot 5", BooleanText(slot5), Flag(slot5 & 0xFF));
  report.Fact("slot 6", LowerHex(slot6), Num(slot6));
  const bool slot7_null = HookSlot(board, interface, formats::kEmptyHookSlot) == 0;
  report.Fact("slot 7", slot7_null ? "NULL" : "not NULL", Json::Bool(slot7_null));
  const bool outside_hook = board.description().outside_hook;
  if (outside_hook) sim::InstallExternalHook(board, EFI_SUCCESS);
  const uint64_t slot10 = call(10, {1, 2, 3});
  const size_t forwarded = board.external_hook().calls.size();
  report.Fact("slot 10",
              LowerHex(slot10) + ", outside hook " +
                  (outside_hook ? "called " + std::to_string(forwarded) + " time(s)" : "not installed"),
              Obj({{"status", Num(slot10)},
                   {"outside_hook_installed", Json::Bool(outside_hook)},
                   {"outside_hook_calls", Num(forwarded)}}));
}

}  // namespace story
