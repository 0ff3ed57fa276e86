// The main job: the whole boot story on the simulated board, told step by step.
//   boot_story [--backend image|native] [--json FILE]
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "firmware/pci.h"
#include "firmware/status.h"
#include "hookdxe/hook_protocol.h"
#include "memdatapei/memory_data_ppi.h"
#include "sim/backends/build_paths.h"
#include "sim/backends/native/native_backend.h"
#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/memory_data.h"
#include "sim/services/volume_boot.h"
#include "volume/module_package.h"
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include "sim/backends/image/image_backend.h"
#include "tools/image_measure.h"
#include "tools/smm_isolation_report.h"
#endif
#include "tools/store_story.h"
#include "tools/story_chipset.h"
#include "tools/story_report.h"

namespace {

using story::Hex;
using story::HexBytes;

struct Options {
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  std::string backend = "image";  // the main job tells the story of the built images
#else
  std::string backend = "native";
#endif
  std::string json;
};

bool ParseOptions(int argc, char **argv, Options &options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--backend" && i + 1 < argc) {
      options.backend = argv[++i];
    } else if (arg == "--json" && i + 1 < argc) {
      options.json = argv[++i];
    } else {
      std::fprintf(stderr, "usage: boot_story [--backend image|native] [--json FILE]\n");
      return false;
    }
  }
  return true;
}

std::unique_ptr<sim::Backend> MakeBackend(const std::string &name) {
  if (name == "native") return sim::MakeNativeBackend();
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (name == "image") return sim::MakeImageBackend();
#endif
  return nullptr;
}

uint64_t HookSlot(sim::Board &board, uint64_t interface, uint32_t slot) {
  return board.memory().Read<uint64_t>(board::HookSlotAddress(interface, slot));
}

// What a dispatcher started from the volume, in order, and what it gave up on.
void TellDispatch(story::Report &report, const sim::Dispatch &dispatch) {
  for (const sim::DispatchedModule &started : dispatch.started) {
    std::string waiting;
    for (const std::string &name : started.waiting) waiting += (waiting.empty() ? "" : ", ") + name;
    report.Fact("started " + started.name,
                "status " + Hex(started.status) + (waiting.empty() ? "" : "; waiting then: " + waiting));
  }
  for (const std::string &name : dispatch.never_started)
    report.Fact("never started " + name, "depex not met");
}

// Runs one phase of the boot from PlatformModules.fv and tells what it started; the module of
// that kind started outside SMM, or nullptr.
const sim::DispatchedModule *DispatchPhase(sim::Board &board, story::Report &report, sim::BootPhase phase,
                                           sim::ModuleKind kind, sim::Dispatch &dispatch) {
  auto result = sim::DispatchFromVolume(board, sim::kPlatformModulesVolume, phase);
  if (!result.ok()) {
    report.Fact("dispatch from PlatformModules.fv", "refused: " + result.error());
    return nullptr;
  }
  dispatch = std::move(*result);
  TellDispatch(report, dispatch);
  return sim::FindStarted(dispatch, kind, sim::CpuMode::kNormal);
}

void TellPei(sim::Board &board, story::Report &report) {
  report.Section("PEI: PlatformMemDataPei, from PlatformModules.fv at " + Hex(volume::kDefaultVolumeBase));
  sim::Dispatch dispatch;
  const sim::DispatchedModule *started =
      DispatchPhase(board, report, sim::BootPhase::kPei, sim::ModuleKind::kPlatformMemDataPei, dispatch);
  if (started == nullptr) return;
  const sim::LoadedModule &pei = *started->module;
  report.Fact("image base",
              Hex(pei.image_base) + (pei.pointer_size == 4 ? " (IA-32 TE, in place)" : " (host build)"));
  report.Fact("entry status", Hex(started->status));
  for (const auto &notification : board.pei().Notifications()) {
    report.Fact("notify registered",
                "flags " + Hex(notification.flags, 8) + ", function " + Hex(notification.notify));
  }
  const auto ppi = board.pei().LocatePpi(board::kMemoryDataPpiGuid);
  report.Fact("MEMORY_DATA_PPI", ppi ? Hex(*ppi) : "not installed");
  if (!ppi) return;
  const int width = pei.pointer_size;
  auto slot = [&](uint32_t n) {
    return board.memory().ReadPointer(board::MemoryDataSlotAddress(*ppi, n, uint32_t(width)), width);
  };
  auto call = [&](uint32_t n, const std::vector<uint64_t> &args) {
    return board.CallModule(slot(n), args, sim::CpuMode::kNormal);
  };
  std::string filled;
  for (uint32_t n = 0; n < board::kMemoryDataPpiSlotCount; ++n)
    filled += slot(n) ? " " + std::to_string(n) : "";
  report.Fact("filled slots", filled.substr(1));
  report.Fact("slot 0", (call(0, {}) & 0xFF) ? "TRUE" : "FALSE");
  report.Fact("slot 4", (call(4, {}) & 0xFF) ? "TRUE" : "FALSE");
  const uint64_t buffers = board.AllocateBoardData(32);
  std::memset(board.memory().Bytes(buffers, 32), 0, 32);
  const uint64_t status = call(3, {0, 0, buffers, buffers + 8});
  report.Fact("slot 3", Hex(status & 0xFFFFFFFF) + ", config " +
                            HexBytes(board.memory().Bytes(buffers, 4), 4) + ", flag " +
                            HexBytes(board.memory().Bytes(buffers + 8, 1), 1));
  const uint64_t result = call(5, {0, 0, 0, buffers + 16, 0, buffers + 24});
  const uint64_t table = board.memory().ReadPointer(buffers + 24, width);
  report.Fact("slot 5", Hex(result & 0xFFFFFFFF) + ", size " +
                            std::to_string(board.memory().Read<uint32_t>(buffers + 16)) + ", table at " +
                            Hex(table));
  report.Fact("MemoryDataTable head", HexBytes(board.memory().Bytes(table, board::kMemoryDataHeadBytes),
                                               board::kMemoryDataHeadBytes));
}

void TellDxeStartup(sim::Board &board, story::Report &report) {
  report.Section("DXE start-up of PlatformHookDxe: the DXE and SMM dispatchers over PlatformModules.fv");
  const size_t first_access = board.log().Entries().size();
  sim::Dispatch dispatch;
  if (DispatchPhase(board, report, sim::BootPhase::kDxe, sim::ModuleKind::kPlatformHookDxe, dispatch) ==
      nullptr)
    return;
  const auto &log = board.log().Entries();
  for (size_t i = first_access; i < log.size(); ++i) report.Line("access: " + sim::Describe(log[i]));
  const sim::PciLocation lpc{LPC_BUS, LPC_DEVICE, LPC_FUNCTION};
  const uint8_t control = uint8_t(board.pci().ConfigRead(lpc, LPC_ACPI_CONTROL_REGISTER, 1));
  report.Fact("ACPI decode", (control & 0x80) ? "enabled" : "disabled");
  report.Fact("ACPI base", Hex(board.pci().ConfigRead(lpc, LPC_ACPI_BASE_REGISTER, 4), 8));

  const auto interface = board.LocateProtocol(board::kPlatformHookProtocolGuid);
  report.Fact("PLATFORM_HOOK_PROTOCOL", interface ? Hex(*interface) : "not installed");
  if (!interface) return;

  report.Section("Hook slots");
  auto call = [&](int slot, const std::vector<uint64_t> &args) {
    return board.CallModule(HookSlot(board, *interface, slot), args, sim::CpuMode::kNormal);
  };
  report.Fact("slot 0", (call(0, {}) & 0xFF) ? "TRUE" : "FALSE");
  report.Fact("slot 1", Hex(call(1, {})));
  report.Fact("slot 2", (call(2, {}) & 0xFF) ? "TRUE" : "FALSE");
  const uint64_t records = board.AllocateBoardData(32);
  std::memset(board.memory().Bytes(records, 32), 0xAA, 32);
  report.Fact("slot 3",
              Hex(call(3, {records})) + ", record " + HexBytes(board.memory().Bytes(records, 12), 12));
  std::memset(board.memory().Bytes(records, 32), 0, 32);
  report.Fact("slot 4", Hex(call(4, {records, records + 16})));
  report.Fact("station address, function 0", HexBytes(board.memory().Bytes(records + 4, 6), 6));
  report.Fact("station address, function 1", HexBytes(board.memory().Bytes(records + 17, 6), 6));
  report.Fact("slot 5", (call(5, {}) & 0xFF) ? "TRUE" : "FALSE");
  report.Fact("slot 6", Hex(call(6, {})));
  report.Fact("slot 7", HookSlot(board, *interface, board::kEmptyHookSlot) == 0 ? "NULL" : "not NULL");
  sim::InstallExternalHook(board, EFI_SUCCESS);
  report.Fact("slot 10", Hex(call(10, {1, 2, 3})) + ", outside hook called " +
                             std::to_string(board.external_hook().calls.size()) + " time(s)");

  story::TellChipsetHooks(board, report, *interface);
}

#if defined(BOARD_HAVE_IMAGE_BACKEND)
void TellImageCosts(story::Report &report) {
  report.Section("What the images cost (measured under emulation)");
  const measure::ImageCosts costs = measure::MeasureImageCosts();
  for (const auto &image : costs.images) report.Fact(image.file + " bytes", std::to_string(image.file_size));
  for (const auto &routine : costs.routines) {
    report.Fact(routine.module + " " + routine.routine,
                std::to_string(routine.instructions) + " instructions, " +
                    std::to_string(routine.stack_bytes) + " bytes of stack");
  }
}
#endif

}  // namespace

int main(int argc, char **argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return 2;
  auto backend = MakeBackend(options.backend);
  if (!backend) {
    std::fprintf(stderr, "boot_story: unknown back-end %s\n", options.backend.c_str());
    return 2;
  }
  std::printf("Boot story on the %s back-end\n", backend->Name());
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  // Only the emulator sees every access the SMM copy makes.
  auto *image = options.backend == "image" ? static_cast<sim::ImageBackend *>(backend.get()) : nullptr;
#endif
  story::Report report;
  {
    sim::Board board(std::move(backend));
    sim::InstallDefaultDevices(board.pci());
    TellPei(board, report);
    TellDxeStartup(board, report);
    story::TellStoreStory(board, report);
#if defined(BOARD_HAVE_IMAGE_BACKEND)
    if (image != nullptr) story::TellSmmIsolation(board, *image, report);
#endif
  }
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  // Measured on a board of its own, after the story's board is gone: one board at a time.
  TellImageCosts(report);
#endif
  if (!options.json.empty() && !report.WriteJson(options.json)) {
    std::fprintf(stderr, "boot_story: cannot write %s\n", options.json.c_str());
    return 1;
  }
  return 0;
}
