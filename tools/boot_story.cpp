// The main job: the whole boot story on the simulated board, told step by step (--help lists the
// options: board variants, the back-end, the trace and the files it writes).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "firmware/status.h"
#include "hostlib/output_files.h"
#include "sim/backends/native/native_backend.h"
#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/lpc_bridge.h"
#include "sim/formats/memory_data.h"
#include "sim/formats/pcd_tokens.h"
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include "sim/backends/image/image_backend.h"
#include "tools/measure/image_measure.h"
#endif
#include "tools/report/story_html.h"
#include "tools/report/story_report.h"
#include "tools/store_story.h"
#include "tools/story_chapters.h"
#include "tools/story_chipset.h"
#include "tools/story_loading.h"
#include "tools/story_map.h"
#include "tools/story_options.h"
#include "tools/story_trace.h"

namespace {

using hostlib::LowerHex;
using story::Addr;
using story::Flag;
using story::HexBytes;
using story::Num;
using story::Obj;
using story::Str;

sim::ImageCompiler Compiler(const story::Options &options) {
  return options.compiler == "gcc" ? sim::ImageCompiler::kGcc : sim::ImageCompiler::kClang;
}

// Runs the boot modules in order on one simulated board and reports what their calls return and
// leave behind, as text and JSON. main picks the back-end, wraps it when tracing is asked for, and
// moves it into the board. TellPei, TellDxeStartup and the store story then run in turn on that
// same board, so its memory, registers and access log carry over from one to the next. TellPei and
// TellDxeStartup each start a module, find its PPI or protocol and call its slots. The one Report
// they fill is written to files after the board is gone.
uint64_t HookSlot(sim::Board &board, uint64_t interface, uint32_t slot) {
  return board.memory().Read<uint64_t>(board::HookSlotAddress(interface, slot));
}

// Only the low byte counts, as a BOOLEAN is one byte wide and the rest of the returned register
// may hold anything: 0x100 reads as FALSE, 0x101 as TRUE.
std::string BooleanText(uint64_t answer) { return (answer & 0xFF) ? "TRUE" : "FALSE"; }

story::Json ByteList(const uint8_t *bytes, size_t length) {
  story::Json list = story::Json::Array();
  for (size_t i = 0; i < length; ++i) list.Add(Num(bytes[i]));
  return list;
}

// MemoryDataTable as the memory initialisation component reads it: four records, by field.
void TellMemoryDataTable(sim::Board &board, story::Report &report, uint64_t table) {
  for (uint32_t r = 0; r < board::kMemoryDataRecordCount; ++r) {
    const uint64_t at = table + r * board::kMemoryDataRecordSize;
    const auto record = board.memory().Read<board::MemoryDataRecord>(at);
    story::Json four = story::Json::Array();
    std::string four_text[2];
    for (uint32_t e = 0; e < board::kMemoryDataFourByteEntries; ++e) {
      four.Add(ByteList(record.FourByteEntries[e], 4));
      // An entry's four bytes as one group: "3F363229".
      std::string entry = HexBytes(record.FourByteEntries[e], 4);
      entry.erase(std::remove(entry.begin(), entry.end(), ' '), entry.end());
      // Entries go ten to a row: entry 13 lands in four_text[1] with a space before it, entry 10
      // starts that row without one. The two rows have room for 20 entries, so a larger count
      // needs more rows here.
      four_text[e / 10] += (e % 10 ? " " : "") + entry;
    }
    report.Item("MemoryDataTable record",
                std::to_string(r) + " at +" + std::to_string(r * board::kMemoryDataRecordSize) +
                    ", Head: " + HexBytes(record.Head, board::kMemoryDataHeadBytes),
                Obj({{"index", Num(r)},
                     {"offset", Num(r * board::kMemoryDataRecordSize)},
                     {"Head", ByteList(record.Head, board::kMemoryDataHeadBytes)},
                     {"FourByteEntries", four},
                     {"OneByteEntries", ByteList(record.OneByteEntries, board::kMemoryDataOneByteEntries)}}),
                {"FourByteEntries 0-9:   " + four_text[0], "FourByteEntries 10-19: " + four_text[1],
                 "OneByteEntries: " + HexBytes(record.OneByteEntries, board::kMemoryDataOneByteEntries)});
  }
}

void TellPei(sim::Board &board, story::Report &report, const story::Options &options) {
  report.Section("pei", std::string("PEI: PlatformMemDataPei") +
                            (options.from_volume ? ", from PlatformModules.fv" : ", from its .efi file"));
  const story::StartedCopy started = story::StartPei(board, report, options);
  if (started.module == nullptr) return;
  const sim::LoadedModule &pei = *started.module;
  story::MapImage(report, pei, "PlatformMemDataPei");
  const char *form = pei.pointer_size != 4 ? " (host build)"
                     : options.from_volume ? " (IA-32 TE, in place)"
                                           : " (IA-32, in place)";
  report.Fact("image base", LowerHex(pei.image_base) + form, Addr(pei.image_base));
  report.Fact("entry status", LowerHex(started.status), Num(started.status));
  for (const auto &notification : board.pei().Notifications()) {
    report.Item("notify registered",
                "flags " + LowerHex(notification.flags, 8) + ", function " + LowerHex(notification.notify),
                Obj({{"flags", Num(notification.flags)}, {"function", Addr(notification.notify)}}));
  }
  const auto ppi = board.pei().LocatePpi(board::kMemoryDataPpiGuid);
  report.Fact("MEMORY_DATA_PPI", ppi ? LowerHex(*ppi) : "not installed", ppi ? Addr(*ppi) : story::Json());
  if (!ppi) return;
  const int width = pei.pointer_size;
  auto slot = [&](uint32_t n) {
    return board.memory().ReadPointer(board::MemoryDataSlotAddress(*ppi, n, uint32_t(width)), width);
  };
  auto call = [&](uint32_t n, const std::vector<uint64_t> &args) {
    return board.CallModule(slot(n), args, sim::CpuMode::kNormal);
  };
  std::string filled;
  story::Json filled_list = story::Json::Array();
  for (uint32_t n = 0; n < board::kMemoryDataPpiSlotCount; ++n) {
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
              Obj({{"result", Num(result)}, {"size", Num(size)}, {"table", Addr(table)}}));
  story::MapBlock(report, story::Report::BlockKind::kOther, "MemoryDataTable", table,
                  board::kMemoryDataTableSize);
  TellMemoryDataTable(board, report, table);
}

// Returns the SMM copy when the SMM dispatcher started it in the DXE start-up.
story::StartedCopy TellDxeStartup(sim::Board &board, story::Report &report, const story::Options &options) {
  report.Section("dxe_startup", options.from_volume
                                    ? "DXE start-up of PlatformHookDxe: the DXE and SMM dispatchers over "
                                      "PlatformModules.fv"
                                    : "DXE start-up of PlatformHookDxe, from its .efi file");
  const size_t first_access = board.log().Entries().size();
  const story::HookCopies copies = story::StartHookDxe(board, report, options);
  if (copies.dxe.module == nullptr) return {};
  story::MapImage(report, *copies.dxe.module, "PlatformHookDxe (DXE copy)");
  report.Fact("entry status", LowerHex(copies.dxe.status), Num(copies.dxe.status));
  const auto &log = board.log().Entries();
  for (size_t i = first_access; i < log.size(); ++i) story::ReportAccess(report, log[i]);
  const sim::PciLocation lpc{board::kLpcBus, board::kLpcDevice, board::kLpcFunction};
  const uint8_t control = uint8_t(board.pci().ConfigRead(lpc, board::kLpcAcpiControlRegister, 1));
  report.Fact("ACPI decode", (control & 0x80) ? "enabled" : "disabled", story::Json::Bool(control & 0x80));
  const uint64_t acpi_base = board.pci().ConfigRead(lpc, board::kLpcAcpiBaseRegister, 4);
  report.Fact("ACPI base", LowerHex(acpi_base, 8), Num(acpi_base));

  const auto interface = board.LocateProtocol(board::kPlatformHookProtocolGuid);
  report.Fact("PLATFORM_HOOK_PROTOCOL", interface ? LowerHex(*interface) : "not installed",
              interface ? Addr(*interface) : story::Json());
  if (!interface) return copies.smm;

  report.Section("hook_slots", "Hook slots");
  auto call = [&](int slot, const std::vector<uint64_t> &args) {
    return board.CallModule(HookSlot(board, *interface, slot), args, sim::CpuMode::kNormal);
  };
  for (int slot : {0, 1, 2}) {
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
  const bool slot7_null = HookSlot(board, *interface, board::kEmptyHookSlot) == 0;
  report.Fact("slot 7", slot7_null ? "NULL" : "not NULL", story::Json::Bool(slot7_null));
  const bool outside_hook = board.spec().outside_hook;
  if (outside_hook) sim::InstallExternalHook(board, EFI_SUCCESS);
  const uint64_t slot10 = call(10, {1, 2, 3});
  const size_t forwarded = board.external_hook().calls.size();
  report.Fact("slot 10",
              LowerHex(slot10) + ", outside hook " +
                  (outside_hook ? "called " + std::to_string(forwarded) + " time(s)" : "not installed"),
              Obj({{"status", Num(slot10)},
                   {"outside_hook_installed", story::Json::Bool(outside_hook)},
                   {"outside_hook_calls", Num(forwarded)}}));

  story::TellChipsetHooks(board, report, *interface);
  return copies.smm;
}

#if defined(BOARD_HAVE_IMAGE_BACKEND)
void TellImageCosts(story::Report &report, const story::Options &options) {
  // Sizes and costs change with every footprint change: the golden file leaves them out.
  report.Section("image_costs", "What the images cost (measured under emulation)");
  const measure::ImageCosts costs = measure::MeasureImageCosts(Compiler(options));
  for (const auto &image : costs.images) {
    report.Item("image", image.file + ": " + std::to_string(image.file_size) + " bytes",
                Obj({{"file", Str(image.file)}, {"bytes", Num(image.file_size)}}).Volatile());
  }
  for (const auto &routine : costs.routines) {
    report.Item("routine",
                routine.module + " " + routine.routine + ": " + std::to_string(routine.instructions) +
                    " instructions, " + std::to_string(routine.stack_bytes) + " bytes of stack",
                Obj({{"module", Str(routine.module)},
                     {"routine", Str(routine.routine)},
                     {"instructions", Num(routine.instructions)},
                     {"stack_bytes", Num(routine.stack_bytes)}})
                    .Volatile());
  }
}
#endif

std::unique_ptr<sim::Backend> MakeBackend(const story::Options &options) {
  if (options.backend == "native") return sim::MakeNativeBackend();
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (options.backend == "image") return sim::MakeImageBackend(Compiler(options));
#endif
  return nullptr;
}

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

// Every file the options ask for, or none of them.
bool WriteOutputs(const story::Options &options, const story::StoryResult &result,
                  const story::Report &report) {
  std::vector<hostlib::OutputFile> outputs;
  if (!options.save_script.empty()) outputs.push_back({options.save_script, result.script});
  if (!options.json.empty()) outputs.push_back({options.json, Bytes(report.JsonText(false))});
  if (!options.json_stable.empty()) outputs.push_back({options.json_stable, Bytes(report.JsonText(true))});
  if (!options.html.empty())
    outputs.push_back({options.html, Bytes(story::HtmlPage(report, story::TimelineSteps()))});
  std::string error;
  if (hostlib::WriteAll(outputs, error)) return true;
  std::fprintf(stderr, "boot_story: %s\n", error.c_str());
  return false;
}

}  // namespace

int main(int argc, char **argv) {
  const story::ParsedOptions parsed = story::ParseOptions(argc, argv);
  if (parsed.exit_status) return *parsed.exit_status;
  const story::Options &options = parsed.options;
  story::Report report;

  std::unique_ptr<sim::Backend> backend = MakeBackend(options);
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  // Only the emulator sees every access the SMM copy makes, and knows the routines of the images.
  auto *image = options.backend == "image" ? static_cast<sim::ImageBackend *>(backend.get()) : nullptr;
#endif
  const std::string backend_name = backend->Name();
  report.Print("Boot story on the " + backend_name + " back-end");
  report.Top("board", story::BoardJson(options, backend->Name()));
  story::NoteModuleSource(report, options);
  if (options.trace) {
    std::function<std::string(uint64_t)> routine_at = story::HostRoutineAt;
#if defined(BOARD_HAVE_IMAGE_BACKEND)
    if (image != nullptr) routine_at = [image](uint64_t pc) { return image->RoutineAt(pc); };
#endif
    report.Note(std::string("trace: each call into module code, then its accesses and service calls in the "
                            "order made, each with ") +
                (options.backend == "image"
                     ? "the routine that made it (from the linker map)"
                     : "the routine called (the host build's exported names; inner routines not known)"));
    backend = std::make_unique<story::TracingBackend>(std::move(backend), report, routine_at);
  }
  story::StoryResult result;
  {
    sim::BoardSpec spec = options.board;
    spec.devices = story::BoardFunctions(sim::DefaultDevices{}, options);
    sim::Board board(std::move(backend), std::move(spec));
    story::MapBoard(report);
    TellPei(board, report, options);
    story::StoryCopies copies;
    if (story::StartsSmmCopyApart(options)) copies = story::StartSmmCopyFirst(board, report, options);
    if (const story::StartedCopy smm = TellDxeStartup(board, report, options); smm.module != nullptr)
      copies = {smm.module, smm.status, false};
    result = story::TellStoreStory(board, report, options, copies);
    story::ChapterContext context{board, report, options};
#if defined(BOARD_HAVE_IMAGE_BACKEND)
    context.image = image;
#endif
    context.smm_copy_started = result.smm_copy_started;
    story::TellChaptersAfterResume(context);
  }
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  // Measured on a board of its own, after the story's board is gone: one board at a time.
  if (image != nullptr) TellImageCosts(report, options);
#endif
  if (!WriteOutputs(options, result, report)) return 1;
  if (const std::string problem = story::ChapterOrderProblem(report); !problem.empty()) {
    std::fprintf(stderr, "boot_story: %s\n", problem.c_str());
    return 1;
  }
  return result.registers_back ? 0 : 1;
}
