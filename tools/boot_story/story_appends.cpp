/*
 * Adds to the resume script in two ways: CallSlot9 calls one hook slot for each register table,
 * and Record writes a single register through a copy and reads it back. Values that held are
 * appended to the caller's list, which grows from call to call in the form TellS3Verdict takes.
 */
#include "tools/boot_story/story_appends.h"

#include <string>

#include "sim/formats/hook_protocol.h"
#include "sim/formats/register_table.h"
#include "tools/resume_script/script_writer.h"

namespace story {

using hostlib::LowerHex;

void CallSlot9(sim::Board &board, Report &report, size_t instance, sim::CpuMode mode) {
  const uint64_t interface = HookInterface(board, instance);
  // Without an interface there is no slot to read, so nothing is called or reported.
  if (interface == 0) return;
  const uint64_t slot9 =
      board.memory().Read<uint64_t>(formats::HookSlotAddress(interface, formats::kRegisterTableSlot));
  for (const formats::RegisterTableSelector &table : formats::kRegisterTableSelectors) {
    // The selector is the second argument. A failing status is only reported; the loop still goes
    // on to the next table.
    const uint64_t status = board.CallModule(slot9, {0, table.Selector, 0}, mode);
    report.Fact(std::string("slot 9, ") + table.Name, LowerHex(status), Num(status));
  }
}

void Record(sim::Board &board, Report &report, const sim::LoadedModule &copy, uint32_t address,
            uint32_t value, std::vector<std::pair<uint32_t, uint32_t>> &programmed) {
  // A node of 0 is told as "no node". It is independent of `held`, so a write can have a node and
  // still not be looked for later.
  const uint64_t node = RecordRegisterWrite(board, copy, address, value);
  // Only a register that holds what was written can be looked for after S3: where nothing decodes
  // the address (--devices-absent), the write is recorded but not checked.
  const bool held = board.pci().MemoryRead(address, 4) == value;
  if (held) programmed.emplace_back(address, value);
  report.Item("write",
              LowerHex(address, 8) + " <- " + LowerHex(value, 8) + ", " +
                  (node ? "node at " + LowerHex(node) : "no node") +
                  (held ? "" : ", not held: nothing decodes the address"),
              Obj({{"address", Num(address)},
                   {"value", Num(value)},
                   {"node", node ? AddressJson(node) : Json()},
                   {"held", Json::Bool(held)}}));
}

}  // namespace story
