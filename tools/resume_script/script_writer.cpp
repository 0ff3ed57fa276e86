#include "tools/resume_script/script_writer.h"

#include <cstring>

#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/resume/s3_resume.h"

namespace story {

uint64_t RecordRegisterWrite(sim::Board &board, const sim::LoadedModule &copy, uint32_t address,
                             uint32_t value) {
  board.pci().MemoryWrite(address, 4, value);
  const uint64_t reserve = board.Symbol(copy, "ScriptReserveEntry");
  const uint64_t sync = board.Symbol(copy, "ScriptSyncEntry");
  if (reserve == 0 || sync == 0) return 0;
  const uint64_t room = board.CallModule(reserve, {sizeof(formats::ScriptMemWriteNode)}, copy.mode);
  if (room == 0) return 0;
  board.memory().Write(room, formats::ScriptMemWrite32(address, value));
  board.CallModule(sync, {room}, copy.mode);
  return room;
}

uint64_t HookInterface(sim::Board &board, size_t instance) {
  return board.LocateProtocol(formats::kPlatformHookProtocolGuid, instance).value_or(0);
}

std::vector<uint8_t> SharedScriptTable(sim::Board &board) {
  const uint64_t record = board.GetPcd(formats::kScriptRecordToken);
  if (record == 0) return {};
  const uint64_t base = board.memory().Read<formats::ScriptTableRecord>(record).Base;
  const uint64_t available = sim::BytesAvailableAt(board, base);
  if (base == 0 || available == 0) return {};
  const uint8_t *bytes = board.memory().Bytes(base, available);
  return {bytes, bytes + available};
}

}  // namespace story
