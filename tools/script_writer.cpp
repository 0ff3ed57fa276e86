#include "tools/script_writer.h"

#include <cstring>

#include "hookdxe/hook_protocol.h"
#include "sim/resume/s3_resume.h"

namespace story {

uint64_t RecordRegisterWrite(sim::Board &board, const sim::LoadedModule &copy, uint32_t address,
                             uint32_t value) {
  board.pci().MemoryWrite(address, 4, value);
  const uint64_t reserve = board.Symbol(copy, "ScriptReserveEntry");
  const uint64_t sync = board.Symbol(copy, "ScriptSyncEntry");
  if (reserve == 0 || sync == 0) return 0;
  const uint64_t room = board.CallModule(reserve, {23}, copy.mode);
  if (room == 0) return 0;
  uint8_t node[23] = {0x02, 0x00, 23, 2, 0, 0, 0, 1, 0, 0, 0};
  std::memcpy(node + 11, &address, 4);
  std::memcpy(node + 19, &value, 4);
  std::memcpy(board.memory().Bytes(room, sizeof node), node, sizeof node);
  board.CallModule(sync, {room}, copy.mode);
  return room;
}

uint64_t HookInterface(sim::Board &board, size_t instance) {
  return board.LocateProtocol(PLATFORM_HOOK_PROTOCOL_GUID, instance).value_or(0);
}

std::vector<uint8_t> SharedScriptTable(sim::Board &board) {
  const uint64_t record = board.GetPcd(62);
  if (record == 0) return {};
  const uint64_t base = board.memory().Read<uint64_t>(record);
  const uint64_t available = sim::BytesAvailableAt(board, base);
  if (base == 0 || available == 0) return {};
  const uint8_t *bytes = board.memory().Bytes(base, available);
  return {bytes, bytes + available};
}

}  // namespace story
