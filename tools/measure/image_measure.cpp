#include "tools/measure/image_measure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "hostlib/file_bytes.h"
#include "pecoff/coff_symbols.h"
#include "sim/backends/image/image_backend.h"
#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "sim/components/external_hook.h"
#include "sim/components/register_access.h"
#include "sim/core/fatal.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/register_table.h"
#include "sim/services/smm_foundation.h"

namespace measure {

namespace {

using pecoff::PeSection;
using sim::Board;
using sim::CpuMode;
using sim::ImageBackend;
using sim::LoadedModule;
using sim::ModuleKind;
using sim::image::CallCost;

constexpr uint64_t kRecordBytes = 4096;  // larger than any caller record a slot fills

ImageFigures Figures(const char *path, const char *name) {
  auto file = hostlib::ReadFileBytes(path);
  if (!file.ok()) sim::Fatal("image costs", file.error());
  auto pe = pecoff::ParsePe(*file);
  if (!pe.ok()) sim::Fatal("image costs", std::string(path) + ": " + pe.error());
  return {name, file->size(), std::move(*pe)};
}

// A zeroed caller record in fresh pages, for a slot that fills one.
uint64_t ZeroedCallerRecord(sim::Board &board) {
  const uint64_t address = board.memory().AllocatePages(1, EfiBootServicesData);
  std::memset(board.memory().Bytes(address, kRecordBytes), 0, kRecordBytes);
  return address;
}

// The arguments a slot's caller passes, by slot index: fresh zeroed records for the slots that
// fill records, every selector for the register table, three values for the forward.
struct SlotCase {
  std::string name;
  std::vector<uint64_t> args;
};
std::vector<SlotCase> SlotCases(Board &board, int slot) {
  switch (slot) {
    case 3:
    case 8:
      return {{"", {ZeroedCallerRecord(board)}}};
    case 4:
      return {{"", {ZeroedCallerRecord(board), ZeroedCallerRecord(board)}}};
    case 9: {
      std::vector<SlotCase> cases;
      for (const formats::RegisterTableSelector &table : formats::kRegisterTableSelectors)
        cases.push_back({std::string(" ") + table.Name, {0, table.Selector, 0}});
      return cases;
    }
    case 10:
      return {{"", {1, 2, 3}}};
    default:
      return {{"", {}}};
  }
}

uint64_t HookSlot(Board &board, int slot) {
  const auto interface = board.LocateProtocol(formats::kPlatformHookProtocolGuid);
  return interface ? board.memory().Read<uint64_t>(formats::HookSlotAddress(*interface, slot)) : 0;
}

// Runs one call and takes the cost of that call alone, not of the notifications it made due.
RoutineCost Measure(Board &board, ImageBackend &backend, const char *module, std::string routine, int slot,
                    uint64_t function, const std::vector<uint64_t> &args, CpuMode mode) {
  const size_t before = backend.Costs().size();
  board.CallModule(function, args, mode);
  const CallCost &cost = backend.Costs().at(before);
  return {module, std::move(routine), slot, cost.instructions, cost.stack_bytes, backend.SourceAt(function)};
}

pecoff::LinkerMap ReadMap(const char *path, bool symbols_in_image) {
  if (symbols_in_image) {
    auto file = hostlib::ReadFileBytes(path);
    if (!file.ok()) sim::Fatal("image costs", file.error());
    auto map = pecoff::ReadCoffSymbols(*file);
    if (!map.ok()) sim::Fatal("image costs", std::string(path) + ": " + map.error());
    return std::move(*map);
  }
  auto text = hostlib::ReadFileText(path);
  if (!text.ok()) sim::Fatal("image costs", text.error());
  auto map = pecoff::ReadLinkerMap(*text);
  if (!map.ok()) sim::Fatal("image costs", std::string(path) + ": " + map.error());
  return std::move(*map);
}

// The whole-program link names one object for everything; the same symbol in the object-by-object
// link of the same sources says which file it comes from.
std::string SourceObject(const SymbolSize &symbol, const std::vector<SymbolSize> &object_by_object) {
  const std::string first = symbol.names.substr(0, symbol.names.find(" = "));
  for (const SymbolSize &other : object_by_object) {
    for (size_t at = 0; at < other.names.size();) {
      const size_t end = std::min(other.names.find(" = ", at), other.names.size());
      if (other.names.compare(at, end - at, first) == 0) return other.object;
      at = end + 3;
    }
  }
  return symbol.object;
}

}  // namespace

std::vector<SymbolSize> SymbolSizes(const pecoff::LinkerMap &map, const std::string &image) {
  struct Placed {
    std::vector<std::string> names;
    std::string object;
  };
  std::map<std::pair<unsigned, uint64_t>, Placed> placed;  // by section and offset
  for (const pecoff::MapSymbol &symbol : map.symbols) {
    if (symbol.object.empty()) continue;
    Placed &at = placed[{symbol.section, symbol.offset}];
    at.names.push_back(symbol.name);
    if (at.object.empty()) at.object = symbol.object;
  }
  auto section_end = [&](unsigned section) {
    uint64_t end = 0;
    for (const pecoff::MapPart &part : map.parts) {
      if (part.section == section) end = std::max(end, part.start + part.length);
    }
    return end;
  };
  auto part_name = [&](unsigned section, uint64_t offset) {
    std::string name = "?";
    for (const pecoff::MapPart &part : map.parts) {
      if (part.section == section && part.start <= offset && offset < part.start + part.length)
        name = part.name;
    }
    return name;
  };
  std::vector<SymbolSize> sizes;
  for (auto at = placed.begin(); at != placed.end(); ++at) {
    const auto [section, offset] = at->first;
    const auto next = std::next(at);
    const uint64_t end =
        next != placed.end() && next->first.first == section ? next->first.second : section_end(section);
    std::string names;
    for (const std::string &name : at->second.names) names += (names.empty() ? "" : " = ") + name;
    sizes.push_back({image, part_name(section, offset), names, at->second.object, end - offset});
  }
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](const SymbolSize &a, const SymbolSize &b) { return a.bytes > b.bytes; });
  return sizes;
}

ImageCosts MeasureImageCosts(sim::ImageCompiler compiler) {
  const sim::ImageSet &set = sim::ImagesOf(compiler);
  ImageCosts costs;
  costs.images.push_back(Figures(set.dxe_image, "PlatformHookDxe.efi"));
  costs.images.push_back(Figures(set.dxe_units_image, "PlatformHookDxeUnits.efi"));
  costs.images.push_back(Figures(set.pei_image, "PlatformMemDataPei.efi"));
  const std::vector<SymbolSize> units =
      SymbolSizes(ReadMap(set.dxe_units_symbols, set.symbols_in_image), "PlatformHookDxeUnits.efi");
  for (SymbolSize size : SymbolSizes(ReadMap(set.dxe_symbols, set.symbols_in_image), "PlatformHookDxe.efi")) {
    size.object = SourceObject(size, units);
    costs.symbols.push_back(std::move(size));
  }
  for (const SymbolSize &size : units) costs.symbols.push_back(size);
  for (SymbolSize &size :
       SymbolSizes(ReadMap(set.pei_symbols, set.symbols_in_image), "PlatformMemDataPei.efi"))
    costs.symbols.push_back(std::move(size));
  std::stable_sort(costs.symbols.begin(), costs.symbols.end(),
                   [](const SymbolSize &a, const SymbolSize &b) { return a.bytes > b.bytes; });

  std::unique_ptr<ImageBackend> owned = sim::MakeImageBackend(compiler);
  ImageBackend &backend = *owned;
  Board board(std::move(owned));
  sim::InstallDefaultDevices(board.pci());
  sim::InstallExternalHook(board, 0);
  sim::InstallRegisterAccess(board);  // so that slot 9 walks its tables

  const LoadedModule dxe = board.Load(ModuleKind::kPlatformHookDxe, CpuMode::kNormal);
  costs.routines.push_back(Measure(board, backend, "PlatformHookDxe", "PlatformHookDxeEntry", -1, dxe.entry,
                                   {dxe.image_handle, board.system_table()}, CpuMode::kNormal));
  for (int slot = 0; slot < int(formats::kHookSlotCount); ++slot) {
    const uint64_t function = HookSlot(board, slot);
    if (function == 0) continue;
    for (const SlotCase &c : SlotCases(board, slot)) {
      costs.routines.push_back(Measure(board, backend, "PlatformHookDxe",
                                       "slot " + std::to_string(slot) + c.name, slot, function, c.args,
                                       CpuMode::kNormal));
    }
  }
  const LoadedModule smm = board.Load(ModuleKind::kPlatformHookDxe, CpuMode::kSmm);
  costs.routines.push_back(Measure(board, backend, "PlatformHookDxe", "PlatformHookDxeEntry in SMM", -1,
                                   smm.entry, {smm.image_handle, board.system_table()}, CpuMode::kSmm));
  // The DXE copy's slot-9 calls above made the table; after both lock points the SMM copy's
  // appends take the run-time path.
  sim::InstallDxeSmmReadyToLock(board);
  sim::InstallSmmReadyToLock(board);
  const auto smm_interface = board.LocateProtocol(formats::kPlatformHookProtocolGuid, 1);
  if (!smm_interface) sim::Fatal("image costs", "the SMM copy installed no hook protocol");
  const uint64_t smm_slot9 =
      board.memory().Read<uint64_t>(formats::HookSlotAddress(*smm_interface, formats::kRegisterTableSlot));
  costs.routines.push_back(Measure(board, backend, "PlatformHookDxe", kRunTimeAppendRoutine,
                                   int(formats::kRegisterTableSlot), smm_slot9, {0, 0, 0}, CpuMode::kSmm));

  // The PEI entry receives its file handle and the address of a pointer to the PEI services.
  const LoadedModule pei = board.Load(ModuleKind::kPlatformMemDataPei, CpuMode::kNormal);
  const uint64_t services_pointer = board.pei().services_pointer();
  costs.routines.push_back(Measure(board, backend, "PlatformMemDataPei", "PlatformMemDataPeiEntry", -1,
                                   pei.entry, {0, services_pointer}, CpuMode::kNormal));
  return costs;
}

std::string SectionFlags(const PeSection &section) {
  return std::string(section.readable ? "r" : "-") + (section.writable ? "w" : "-") +
         (section.executable ? "x" : "-");
}

std::string FormatImageCosts(const ImageCosts &costs, size_t symbol_rows) {
  std::string out;
  char line[160];
  out += "Image                     File bytes  Section   Virtual   Raw   Flags\n";
  for (const ImageFigures &image : costs.images) {
    std::snprintf(line, sizeof(line), "%-24s  %10llu\n", image.file.c_str(),
                  static_cast<unsigned long long>(image.file_size));
    out += line;
    for (const PeSection &section : image.pe.sections) {
      std::snprintf(line, sizeof(line), "%-24s  %10s  %-8s %8u %5u   %s\n", "", "", section.name.c_str(),
                    section.virtual_size, section.raw_size, SectionFlags(section).c_str());
      out += line;
    }
  }
  out += "\nModule               Routine                          Instructions  Stack bytes  Source\n";
  for (const RoutineCost &routine : costs.routines) {
    std::snprintf(line, sizeof(line), "%-20s %-32s %12llu %12llu", routine.module.c_str(),
                  routine.routine.c_str(), static_cast<unsigned long long>(routine.instructions),
                  static_cast<unsigned long long>(routine.stack_bytes));
    out += line + (routine.source.Known() ? "  " + routine.source.Text() : "") + "\n";
  }
  out += "\nImage                     Section   Bytes  Symbol (folded symbols joined by =)  Object\n";
  for (size_t i = 0; i < costs.symbols.size() && i < symbol_rows; ++i) {
    const SymbolSize &symbol = costs.symbols[i];
    std::snprintf(line, sizeof(line), "%-25s %-8s %6llu  ", symbol.image.c_str(), symbol.section.c_str(),
                  static_cast<unsigned long long>(symbol.bytes));
    out += line + symbol.names + "  " + symbol.object + "\n";
  }
  return out;
}

}  // namespace measure
