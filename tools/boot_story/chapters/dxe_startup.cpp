// The DXE start-up chapter: PlatformHookDxe's DXE copy started (and from the volume its SMM copy
// too), what its entry programmed, and PLATFORM_HOOK_PROTOCOL; then the slots' chapters.
#include <cstdint>
#include <string>

#include "sim/formats/guids.h"
#include "sim/formats/lpc_bridge.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/boot_story/memory_map.h"

namespace story {

using hostlib::LowerHex;

StartedCopy TellDxeStartup(sim::Board &board, Report &report, const Options &options) {
  report.Section("dxe_startup", options.from_volume
                                    ? "DXE start-up of PlatformHookDxe: the DXE and SMM dispatchers over "
                                      "PlatformModules.fv"
                                    : "DXE start-up of PlatformHookDxe, from its .efi file");
  const size_t first_access = board.log().Entries().size();
  const HookCopies copies = StartHookDxe(board, report, options);
  if (copies.dxe.module == nullptr) return {};
  MapImage(report, *copies.dxe.module, "PlatformHookDxe (DXE copy)");
  report.Fact("entry status", LowerHex(copies.dxe.status), Num(copies.dxe.status));
  const auto &log = board.log().Entries();
  for (size_t i = first_access; i < log.size(); ++i) ReportAccess(report, log[i]);
  const sim::PciLocation lpc{formats::kLpcBus, formats::kLpcDevice, formats::kLpcFunction};
  const uint8_t control = uint8_t(board.pci().ConfigRead(lpc, formats::kLpcAcpiControlRegister, 1));
  report.Fact("ACPI decode", (control & 0x80) ? "enabled" : "disabled", Json::Bool(control & 0x80));
  const uint64_t acpi_base = board.pci().ConfigRead(lpc, formats::kLpcAcpiBaseRegister, 4);
  report.Fact("ACPI base", LowerHex(acpi_base, 8), Num(acpi_base));

  const auto interface = board.LocateProtocol(formats::kPlatformHookProtocolGuid);
  report.Fact("PLATFORM_HOOK_PROTOCOL", interface ? LowerHex(*interface) : "not installed",
              interface ? AddressJson(*interface) : Json());
  if (!interface) return copies.smm;

  TellHookSlots(board, report, *interface);
  TellPortPolicy(board, report, *interface);
  TellRegisterTables(board, report, *interface);
  return copies.smm;
}

}  // namespace story
