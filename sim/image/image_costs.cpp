/*
 * Runs the firmware modules on one simulated board and reports what each measured routine costs in
 * instructions and stack, beside the file and section sizes of their images. The board owns the
 * image backend, and a reference kept next to it lets Measure read the backend's growing cost list
 * after each call. Devices, hook and register access go in before the first module runs, and the
 * DXE entry runs before its slots are looked up through the protocol database. FormatImageCosts
 * turns the collected figures into two text tables and needs no board.
 */
#include "sim/image/image_costs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include "sim/board.h"
#include "sim/build_paths.h"
#include "sim/default_devices.h"
#include "sim/external_hook.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/image/image_backend.h"
#include "sim/register_access.h"

namespace sim::image {

namespace {

constexpr uint64_t kRecordBytes = 4096;  // larger than any caller record a slot fills

// A file that cannot be opened is not caught here: it reads as zero bytes and goes to ParsePe like
// any other content. A parse failure aborts the process, so figures are not returned for an image
// that could not be parsed.
ImageFigures Figures(const char *path, const char *name) {
  std::ifstream in(path, std::ios::binary);
  // The stream-buffer iterators copy raw bytes; formatted extraction would drop bytes that look
  // like whitespace.
  const std::vector<uint8_t> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  ImageFigures figures;
  figures.file = name;
  figures.file_size = file.size();
  std::string error;
  if (!ParsePe(file, figures.pe, error)) {
    std::fprintf(stderr, "image costs: %s: %s\n", path, error.c_str());
    std::abort();
  }
  return figures;
}

// One page matches kRecordBytes, so the memset covers the whole allocation. Each call takes
// another page and none is freed here, which keeps records of different calls apart.
uint64_t Record(Board &board) {
  const uint64_t address = board.memory().AllocatePages(1, EfiBootServicesData);
  std::memset(board.memory().Bytes(address, kRecordBytes), 0, kRecordBytes);
  return address;
}

// The arguments a slot's caller passes, by slot index: fresh zeroed records for the slots that
// fill records, both selectors for the register table, three values for the forward.
struct SlotCase {
  const char *name;
  std::vector<uint64_t> args;
};
// The records are allocated while the list is built, so asking for a slot's cases changes board
// memory. Slot 4 gets two separate pages. Slot 9 gives two cases whose names become part of the
// row label, as in "slot 9 selector 1"; a slot without a case of its own is called with no
// arguments.
std::vector<SlotCase> SlotCases(Board &board, int slot) {
  switch (slot) {
    case 3:
    case 8:
      return {{"", {Record(board)}}};
    case 4:
      return {{"", {Record(board), Record(board)}}};
    case 9:
      return {{" selector 0", {0, 0, 0}}, {" selector 1", {0, 1, 0}}};
    case 10:
      return {{"", {1, 2, 3}}};
    default:
      return {{"", {}}};
  }
}

// Gives 0 both when the protocol is not installed and when the slot itself holds 0; the caller
// skips the slot either way.
uint64_t HookSlot(Board &board, int slot) {
  const auto interface = board.LocateProtocol(board::kPlatformHookProtocolGuid);
  return interface ? board.memory().Read<uint64_t>(board::HookSlotAddress(*interface, slot)) : 0;
}

// Runs one call and takes the cost of that call alone, not of the notifications it made due.
RoutineCost Measure(Board &board, ImageBackend &backend, const char *module, std::string routine, int slot,
                    uint64_t function, const std::vector<uint64_t> &args, CpuMode mode) {
  // The list's size before the call is the index of the entry this call adds. With 5 entries
  // recorded, the call itself is entry 5 and any notifications it led to come after it. If the
  // call recorded nothing, at() throws instead of giving another routine's cost.
  const size_t before = backend.Costs().size();
  board.CallModule(function, args, mode);
  const CallCost &cost = backend.Costs().at(before);
  return {module, std::move(routine), slot, cost.instructions, cost.stack_bytes};
}

}  // namespace

ImageCosts MeasureImageCosts() {
  ImageCosts costs;
  costs.images.push_back(Figures(kPlatformHookDxeImage, "PlatformHookDxe.efi"));
  costs.images.push_back(Figures(kPlatformMemDataPeiImage, "PlatformMemDataPei.efi"));

  std::unique_ptr<ImageBackend> owned = MakeImageBackend();
  // Taken before the move below: moving the unique_ptr changes the owner, not the object's
  // address, so the reference stays good for as long as the board keeps the backend.
  ImageBackend &backend = *owned;
  Board board(std::move(owned));
  InstallDefaultDevices(board.pci());
  InstallExternalHook(board, 0);
  InstallRegisterAccess(board);  // so that slot 9 walks its tables

  const LoadedModule dxe = board.Load(ModuleKind::kPlatformHookDxe, CpuMode::kNormal);
  // Slot -1 marks a row that belongs to an entry point, not to a hook slot.
  costs.routines.push_back(Measure(board, backend, "PlatformHookDxe", "PlatformHookDxeEntry", -1, dxe.entry,
                                   {dxe.image_handle, board.system_table()}, CpuMode::kNormal));
  for (int slot = 0; slot < int(board::kHookSlotCount); ++slot) {
    const uint64_t function = HookSlot(board, slot);
    if (function == 0) continue;
    for (const SlotCase &c : SlotCases(board, slot)) {
      costs.routines.push_back(Measure(board, backend, "PlatformHookDxe",
                                       "slot " + std::to_string(slot) + c.name, slot, function, c.args,
                                       CpuMode::kNormal));
    }
  }
  // The same module is loaded a second time, now for SMM. Doing this after the slot loop keeps
  // whatever this entry changes on the board out of the slot figures.
  const LoadedModule smm = board.Load(ModuleKind::kPlatformHookDxe, CpuMode::kSmm);
  costs.routines.push_back(Measure(board, backend, "PlatformHookDxe", "PlatformHookDxeEntry in SMM", -1,
                                   smm.entry, {smm.image_handle, board.system_table()}, CpuMode::kSmm));

  // The PEI entry receives its file handle and the address of a pointer to the PEI services.
  const LoadedModule pei = board.Load(ModuleKind::kPlatformMemDataPei, CpuMode::kNormal);
  const uint64_t services_pointer = board.pei().services_pointer();
  costs.routines.push_back(Measure(board, backend, "PlatformMemDataPei", "PlatformMemDataPeiEntry", -1,
                                   pei.entry, {0, services_pointer}, CpuMode::kNormal));
  return costs;
}

std::string FormatImageCosts(const ImageCosts &costs) {
  std::string out;
  // Bounds every row: snprintf cuts a longer one at 159 characters, while the usual section row
  // takes under 80.
  char line[160];
  out += "Image                     File bytes  Section   Virtual   Raw   Flags\n";
  for (const ImageFigures &image : costs.images) {
    std::snprintf(line, sizeof(line), "%-24s  %10llu\n", image.file.c_str(),
                  static_cast<unsigned long long>(image.file_size));
    out += line;
    for (const PeSection &section : image.pe.sections) {
      // The two empty strings pad the image and size columns, so sections line up beneath their
      // image. A readable, executable section that is not writable shows as "r-x".
      std::snprintf(line, sizeof(line), "%-24s  %10s  %-8s %8u %5u   %c%c%c\n", "", "", section.name.c_str(),
                    section.virtual_size, section.raw_size, section.readable ? 'r' : '-',
                    section.writable ? 'w' : '-', section.executable ? 'x' : '-');
      out += line;
    }
  }
  out += "\nModule               Routine                          Instructions  Stack bytes\n";
  for (const RoutineCost &routine : costs.routines) {
    std::snprintf(line, sizeof(line), "%-20s %-32s %12llu %12llu\n", routine.module.c_str(),
                  routine.routine.c_str(), static_cast<unsigned long long>(routine.instructions),
                  static_cast<unsigned long long>(routine.stack_bytes));
    out += line;
  }
  return out;
}

}  // namespace sim::image
