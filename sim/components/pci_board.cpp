#include "sim/components/pci_board.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sim/core/fatal.h"
#include "sim/core/physical_memory.h"

namespace sim {

// The reference points into the map and stays valid while other functions are added, but not after
// this one is removed or the board is cleared.
std::array<uint8_t, PCIE_FUNCTION_SPACE> &PciBoard::AddFunction(PciLocation at) {
  auto &bytes = functions_[at];
  bytes.fill(0);
  return bytes;
}

void PciBoard::Clear() {
  functions_.clear();
  device_memory_.clear();
}

uint32_t PciBoard::ConfigRead(PciLocation at, uint32_t offset, int width) const {
  auto it = functions_.find(at);
  // Width 4 is handled apart because shifting a 32-bit value by 32 is undefined. Width 2 gives
  // 0xFFFF.
  if (it == functions_.end()) return width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  uint32_t value = 0;
  std::memcpy(&value, it->second.data() + PcieRegister(offset), width);
  return value;
}

void PciBoard::ConfigWrite(PciLocation at, uint32_t offset, int width, uint32_t value) {
  auto it = functions_.find(at);
  if (it == functions_.end()) return;  // nobody answers: the write goes nowhere
  std::memcpy(it->second.data() + PcieRegister(offset), &value, width);
}

std::vector<uint8_t> &PciBoard::AddDeviceMemory(uint64_t base, uint64_t size) {
  auto &bytes = device_memory_[base];
  bytes.assign(size, 0);
  return bytes;
}

bool PciBoard::DecodeEcam(uint64_t address, PciLocation &at, uint32_t &offset) const {
  if (!InPcieConfigSpace(address)) return false;
  const auto window = uint32_t(address);
  at = {PcieBus(window), PcieDevice(window), PcieFunction(window)};
  offset = PcieRegister(window);
  return true;
}

namespace {
// Written so that no sum can wrap: a replayed script may name any 64-bit address.
bool InArena(uint64_t address, int width) {
  return address >= kArenaBase && address - kArenaBase <= kArenaSize - uint64_t(width);
}
}  // namespace

uint8_t *PciBoard::DeviceBytes(uint64_t address, int width) {
  // upper_bound finds the first range above the address, so the one before it is the only
  // candidate unless ranges overlap.
  auto it = device_memory_.upper_bound(address);
  if (it == device_memory_.begin()) return nullptr;
  --it;
  // The whole access must fit: in a range of 0x10000 bytes, 4 bytes at offset 0xFFFE would end at
  // 0x10002 and get null.
  if (address - it->first + width > it->second.size()) return nullptr;
  return it->second.data() + (address - it->first);
}

// Tests a single address without a width, so it can be true where DeviceBytes refuses an access
// that runs over the end.
bool PciBoard::IsRegisterSpace(uint64_t address) const {
  if (InPcieConfigSpace(address)) return true;
  auto it = device_memory_.upper_bound(address);
  if (it == device_memory_.begin()) return false;
  --it;
  return address - it->first < it->second.size();
}

bool PciBoard::SelectedRegister(uint16_t port, int width, PciLocation &at, uint32_t &offset) const {
  if (port < PCI_CONFIG_DATA_PORT || port + width > PCI_CONFIG_DATA_PORT_END ||
      !PciCf8Enabled(config_address_))
    return false;
  at = {PciCf8Bus(config_address_), PciCf8Device(config_address_), PciCf8Function(config_address_)};
  // The port's distance from the data port selects the byte within the register: with 0x18
  // selected, port 0xCFE reaches offset 0x1A.
  offset = PciCf8Register(config_address_) + (port - PCI_CONFIG_DATA_PORT);
  return true;
}

uint32_t PciBoard::PortRead(uint16_t port, int width) {
  uint32_t value = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  PciLocation at{};
  uint32_t offset = 0;
  // Only a 4-byte access reaches the select register. A narrower read at this port fails
  // SelectedRegister's range test and returns all ones.
  if (port == PCI_CONFIG_ADDRESS_PORT && width == 4) {
    value = config_address_;
  } else if (SelectedRegister(port, width, at, offset)) {
    value = ConfigRead(at, offset, width);
  }
  log_.Record({Access::kPortRead, port, uint8_t(width), value});
  return value;
}

void PciBoard::PortWrite(uint16_t port, int width, uint32_t value) {
  // Logged before decoding, so a write that nothing answers still appears in the log.
  log_.Record({Access::kPortWrite, port, uint8_t(width), value});
  PciLocation at{};
  uint32_t offset = 0;
  if (port == PCI_CONFIG_ADDRESS_PORT && width == 4) {
    config_address_ = value;
  } else if (SelectedRegister(port, width, at, offset)) {
    ConfigWrite(at, offset, width, value);
  }
}

uint32_t PciBoard::MemoryRead(uint64_t address, int width, bool stop_at_absent) {
  uint32_t value = width == 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1;
  PciLocation at{};
  uint32_t offset = 0;
  if (DecodeEcam(address, at, offset)) {
    value = ConfigRead(at, offset, width);
  } else if (uint8_t *bytes = DeviceBytes(address, width)) {
    value = 0;
    std::memcpy(&value, bytes, width);
  } else if (InArena(address, width)) {
    value = 0;
    std::memcpy(&value, reinterpret_cast<const void *>(address), width);
  } else {
    RecordAbsent({Access::kMemoryRead, address, uint8_t(width), value}, stop_at_absent);
    return value;
  }
  log_.Record({Access::kMemoryRead, address, uint8_t(width), value});
  return value;
}

void PciBoard::MemoryWrite(uint64_t address, int width, uint32_t value, bool stop_at_absent) {
  PciLocation at{};
  uint32_t offset = 0;
  const bool decoded = DecodeEcam(address, at, offset);
  uint8_t *bytes = decoded ? nullptr : DeviceBytes(address, width);
  if (!decoded && bytes == nullptr && !InArena(address, width)) {
    RecordAbsent({Access::kMemoryWrite, address, uint8_t(width), value}, stop_at_absent);
    return;
  }
  log_.Record({Access::kMemoryWrite, address, uint8_t(width), value});
  if (decoded) {
    ConfigWrite(at, offset, width, value);
  } else if (bytes != nullptr) {
    std::memcpy(bytes, &value, width);
  } else {
    std::memcpy(reinterpret_cast<void *>(address), &value, width);
  }
}

void PciBoard::RecordAbsent(Access access, bool stop) {
  if (stop) {
    char text[112];
    std::snprintf(text, sizeof text, "%u-byte %s at 0x%llx, where no memory or device answers",
                  unsigned(access.width), access.kind == Access::kMemoryRead ? "read" : "write",
                  static_cast<unsigned long long>(access.address));
    Fatal("board", text);
  }
  access.absent = true;
  log_.Record(access);
}

void PciBoard::SavePowerOnState() {
  power_on_functions_ = functions_;
  power_on_device_memory_ = device_memory_;
}

// Functions and device memory added since the save disappear, and without a save everything does.
// Clearing the select value also disables the data port until a new one is written; the access log
// is kept.
void PciBoard::LoseRegisterState() {
  functions_ = power_on_functions_;
  device_memory_ = power_on_device_memory_;
  config_address_ = 0;
}

}  // namespace sim
