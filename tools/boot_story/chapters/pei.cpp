// The PEI chapter: PlatformMemDataPei started, its MEMORY_DATA_PPI's slots called as the memory
// initialisation component calls them, and the MemoryDataTable slot 5 gives, record by record.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/formats/guids.h"
#include "sim/formats/memory_data.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/memory_map.h"
#include "tools/boot_story/slot_calls.h"

namespace story {

using hostlib::LowerHex;

namespace {

// MemoryDataTable as the memory initialisation component reads it: four records, by field.
void TellMemoryDataTable(sim::Board &board, Report &report, uint64_t table) {
  for (uint32_t r = 0; r < formats::kMemoryDataRecordCount; ++r) {
    const uint64_t at = table + r * formats::kMemoryDataRecordSize;
    const auto record = board.memory().Read<formats::MemoryDataRecord>(at);
    Json four = Json::Array();
    std::string four_text[2];
    for (uint32_t e = 0; e < formats::kMemoryDataFourByteEntries; ++e) {
      four.Add(ByteList(record.FourByteEntries[e], 4));
      // An entry's four bytes as one group: "3F363229".
      std::string entry = HexBytes(record.FourByteEntries[e], 4);
      entry.erase(std::remove(entry.begin(), entry.end(), ' '), entry.end());
      four_text[e / 10] += (e % 10 ? " " : "") + entry;
    }
    report.Item(
        "MemoryDataTable record",
        std::to_string(r) + " at +" + std::to_string(r * formats::kMemoryDataRecordSize) +
            ", Head: " + HexBytes(record.Head, formats::kMemoryDataHeadBytes),
        Obj({{"index", Num(r)},
             {"offset", Num(r * formats::kMemoryDataRecordSize)},
             {"Head", ByteList(record.Head, formats::kMemoryDataHeadBytes)},
             {"FourByteEntries", four},
             {"OneByteEntries", ByteList(record.OneByteEntries, formats::kMemoryDataOneByteEntries)}}),
        {"FourByteEntries 0-9:   " + four_text[0], "FourByteEntries 10-19: " + four_text[1],
         "OneByteEntries: " + HexBytes(record.OneByteEntries, formats::kMemoryDataOneByteEntries)});
  }
}

}  // namespace

void TellPei(sim::Board &board, Report &report, const Options &options) {
  report.Section("pei", std::string("PEI: PlatformMemDataPei") +
                            (options.from_volume ? ", from PlatformModules.fv" : ", from its .efi file"));
  const StartedCopy started = StartPei(board, report, options);
  if (started.module == nullptr) return;
  const sim::LoadedModule &pei = *started.module;
  MapImage(report, pei, "PlatformMemDataPei");
  const char *form = pei.pointer_size != 4 ? " (host build)"
                     : options.from_volume ? " (IA-32 TE, in place)"
                                           : " (IA-32, in place)";
  report.Fact("image base", LowerHex(pei.image_base) + form, AddressJson(pei.image_base));
  report.Fact("entry status", LowerHex(started.status), Num(started.status));
  for (const auto &notification : board.pei().Notifications()) {
    report.Item("notify registered",
                "flags " + LowerHex(notification.flags, 8) + ", function " + LowerHex(notification.notify),
                Obj({{"flags", Num(notification.flags)}, {"function", AddressJson(notification.notify)}}));
  }
  const auto ppi = board.pei().LocatePpi(formats::kMemoryDataPpiGuid);
  report.Fact("MEMORY_DATA_PPI", ppi ? LowerHex(*ppi) : "not installed", ppi ? AddressJson(*ppi) : Json());
  if (!ppi) return;
  const int width = pei.pointer_size;
  auto slot = [&](uint32_t n) {
    return board.memory().ReadPointer(formats::MemoryDataSlotAddress(*ppi, n, uint32_t(width)), width);
  };
  auto call = [&](uint32_t n, const std::vector<uint64_t> &args) {
    return board.CallModule(slot(n), args, sim::CpuMode::kNormal);
  };
  std::string filled;
  Json filled_list = Json::Array();
  for (uint32_t n = 0; n < formats::kMemoryDataPpiSlotCount; ++n) {
    if (slot(n) == 0) continue;
    filled += " " + std::to_string(n);
    filled_list.Add(Num(n));
  }
  report.Fact("filled slots", filled.substr(1), filled_list);
  const uint64_t slot0 = call(0, {}), slot4 = call(4, {});
  report.Fact("slot 0", BooleanText(slot0), Flag(slot0 & 0xFF));
  report.Fact("slot 4", BooleanText(slot4), Flag(slot4 & 0xFF));
  const uint64_t buffers = board.AllocateBoardData(32);
  std::memset(board.memory().Bytes(buffers, 32), 0, 32);
  const uint64_t status = call(3, {0, 0, buffers, buffers + 8}) & 0xFFFFFFFF;
  report.Fact("slot 3",
              LowerHex(status) + ", config " + HexBytes(board.memory().Bytes(buffers, 4), 4) + ", flag " +
                  HexBytes(board.memory().Bytes(buffers + 8, 1), 1),
              Obj({{"status", Num(status)},
                   {"config", ByteList(board.memory().Bytes(buffers, 4), 4)},
                   {"flag", Num(*board.memory().Bytes(buffers + 8, 1))}}));
  const uint64_t result = call(5, {0, 0, 0, buffers + 16, 0, buffers + 24}) & 0xFFFFFFFF;
  const uint64_t table = board.memory().ReadPointer(buffers + 24, width);
  const uint32_t size = board.memory().Read<uint32_t>(buffers + 16);
  report.Fact("slot 5", LowerHex(result) + ", size " + std::to_string(size) + ", table at " + LowerHex(table),
              Obj({{"result", Num(result)}, {"size", Num(size)}, {"table", AddressJson(table)}}));
  MapBlock(report, Report::BlockKind::kOther, "MemoryDataTable", table, formats::kMemoryDataTableSize);
  TellMemoryDataTable(board, report, table);
}

}  // namespace story
