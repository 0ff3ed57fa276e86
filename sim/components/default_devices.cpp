#include "sim/components/default_devices.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/components/pci_board.h"
#include "sim/components/register_access.h"
#include "sim/formats/lpc_bridge.h"

namespace sim {

namespace {

constexpr uint16_t kIntel = 0x8086;

// Stops the whole process, since a descriptor that does not fit is a mistake in the setup and the
// memcpy that follows would write out of bounds.
void RequireFits(bool fits, const PciFunction &function) {
  if (fits) return;
  std::fprintf(stderr, "board: a descriptor of %02x:%02x.%x reaches past its space\n", function.at.bus,
               function.at.device, function.at.function);
  std::abort();
}

PciFunction LpcBridge(const DefaultDevices &devices) {
  return {{formats::kLpcBus, formats::kLpcDevice, formats::kLpcFunction},
          kIntel,
          0x7A06,
          0,
          {{formats::kLpcAcpiBaseRegister, 4, devices.acpi_base},
           {formats::kLpcAcpiControlRegister, 1, devices.acpi_control}}};
}

// The three one-byte entries fill the start of register 0x18. With the default buses 2 and 4, a
// 4-byte read there returns 0x00040200.
PciFunction PciBridge(const DefaultDevices &devices) {
  return {{0, 1, 0},
          kIntel,
          0x7A38,
          PCI_HEADER_TYPE_BRIDGE,
          {{PCI_BUS_NUMBERS_REGISTER, 1, 0},
           {PCI_SECONDARY_BUS_REGISTER, 1, devices.secondary_bus},
           {PCI_SUBORDINATE_BUS_REGISTER, 1, devices.subordinate_bus}}};
}

// The network device's function: a BAR that reads all ones, or whose base is 0, decodes nothing.
PciFunction NetworkFunction(const DefaultDevices &devices, uint8_t function) {
  const uint32_t bar0 = devices.nic_bar0[function];
  PciFunction nic{{devices.secondary_bus, 0, function},
                  kIntel,
                  0x1521,
                  PCI_HEADER_MULTI_FUNCTION,
                  {{PCI_COMMAND_REGISTER, 1, devices.nic_command[function]}, {PCI_BAR0_REGISTER, 4, bar0}}};
  const uint64_t base = bar0 & PCI_BAR_MEMORY_BASE_MASK;
  // Both tests are needed, because an all-ones BAR still has a nonzero base after masking. The
  // default second BAR, 0x90010000, puts its station address at 0x90015400.
  if (base != 0 && bar0 != 0xFFFFFFFFu) {
    const uint8_t *station = devices.station_address[function];
    nic.memory = {base, kNicBarSize, kStationAddressOffset, {station, station + 6}};
  }
  return nic;
}

// Every register slot 9's tables program holds a pattern out of reset, so each write shows.
PciFunction ChipsetFunction(PciLocation at) {
  // Device and function are folded into the ID, so each location gets its own: device 31 function
  // 3 becomes 0x7A00 | 0x1F0 | 3 = 0x7BF3.
  PciFunction function{at, kIntel, uint16_t(0x7A00 | at.device << 4 | at.function),
                       PCI_HEADER_MULTI_FUNCTION};
  for (uint32_t id : kChipsetResetRegisters)
    function.registers.push_back({RegisterOffsetOf(id), 4, kChipsetPowerOnValue});
  return function;
}

}  // namespace

std::vector<PciFunction> BoardPciFunctions(const DefaultDevices &devices) {
  std::vector<PciFunction> functions = {LpcBridge(devices), PciBridge(devices)};
  // A secondary bus of 0 leaves the network device off the board.
  if (devices.secondary_bus != 0) {
    for (uint8_t function = 0; function < 2; ++function)
      functions.push_back(NetworkFunction(devices, function));
  }
  for (const PciLocation &at : kChipsetPresentFunctions) functions.push_back(ChipsetFunction(at));
  // Placed last on purpose: AddFunction zeroes an existing entry, so an added function at an
  // occupied location replaces the board's configuration bytes there. Device memory already added
  // for the earlier function stays.
  functions.insert(functions.end(), devices.more_functions.begin(), devices.more_functions.end());
  return functions;
}

void InstallPciFunctions(PciBoard &pci, const std::vector<PciFunction> &functions) {
  pci.Clear();
  for (const PciFunction &function : functions) {
    auto &config = pci.AddFunction(function.at);
    std::memcpy(&config[PCI_VENDOR_ID_REGISTER], &function.vendor_id, 2);
    std::memcpy(&config[PCI_DEVICE_ID_REGISTER], &function.device_id, 2);
    config[PCI_HEADER_TYPE_REGISTER] = function.header_type;
    for (const PciRegisterValue &r : function.registers) {
      RequireFits(r.width <= 4 && r.offset + r.width <= config.size(), function);
      // Copies the low `width` bytes of the value. Registers without an entry keep the zeros from
      // AddFunction.
      std::memcpy(&config[r.offset], &r.value, r.width);
    }
    const PciDeviceMemory &memory = function.memory;
    if (memory.base != 0) {
      RequireFits(memory.offset + memory.bytes.size() <= memory.size, function);
      auto &bytes = pci.AddDeviceMemory(memory.base, memory.size);
      std::memcpy(bytes.data() + memory.offset, memory.bytes.data(), memory.bytes.size());
    }
  }
  // Has to follow the loop, because LoseRegisterState restores exactly what is saved here.
  pci.SavePowerOnState();
}

void InstallDefaultDevices(PciBoard &pci, const DefaultDevices &devices) {
  InstallPciFunctions(pci, BoardPciFunctions(devices));
}

}  // namespace sim
