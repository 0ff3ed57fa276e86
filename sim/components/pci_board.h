// The board's register model: PCI configuration spaces reached through mechanism #1 (ports 0xCF8
// and 0xCFC) and through the memory-mapped window at 0x80000000, and device memory behind BARs.
// Every access made through the hardware seam lands here and in the access log.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "firmware/pci.h"
#include "sim/core/access_log.h"

namespace sim {

struct PciLocation {
  uint8_t bus, device, function;
  auto operator<=>(const PciLocation &) const = default;
};

// The memory-mapped configuration address of a register of the function at `at` (firmware/pci.h's
// helper stays visible beside it).
using ::PcieAddress;
inline uint64_t PcieAddress(PciLocation at, uint32_t offset) {
  return ::PcieAddress(at.bus, at.device, at.function, offset);
}

class PciBoard {
 public:
  explicit PciBoard(AccessLog &log) : log_(log) {}

  // A function that is present answers from its configuration bytes; all others read all ones.
  std::array<uint8_t, PCIE_FUNCTION_SPACE> &AddFunction(PciLocation at);
  void Clear();  // no functions and no device memory
  void RemoveFunction(PciLocation at) { functions_.erase(at); }
  bool Present(PciLocation at) const { return functions_.count(at) != 0; }
  uint32_t ConfigRead(PciLocation at, uint32_t offset, int width) const;
  void ConfigWrite(PciLocation at, uint32_t offset, int width, uint32_t value);

  // Device memory (a BAR's range) at a fixed physical address outside the RAM arena.
  std::vector<uint8_t> &AddDeviceMemory(uint64_t base, uint64_t size);
  const std::map<uint64_t, std::vector<uint8_t>> &DeviceMemory() const { return device_memory_; }
  bool IsRegisterSpace(uint64_t address) const;  // ECAM window or device memory

  // Accesses, logged in order. Where no memory or device answers, a read finds all ones and a write
  // is lost, as on the hardware, and the log marks the access absent.
  uint32_t PortRead(uint16_t port, int width);
  void PortWrite(uint16_t port, int width, uint32_t value);
  uint32_t MemoryRead(uint64_t address, int width) { return MemoryRead(address, width, false); }
  void MemoryWrite(uint64_t address, int width, uint32_t value) { MemoryWrite(address, width, value, false); }
  // The same made by module code (the hardware seam, or the emulated processor's loads and stores).
  // Where nothing answers the board stops by default, so that a wild access fails the run that
  // made it loudly; a test that plays an attacker turns the stop off to see what the code does next.
  uint32_t ModuleMemoryRead(uint64_t address, int width) {
    return MemoryRead(address, width, stop_at_absent_);
  }
  void ModuleMemoryWrite(uint64_t address, int width, uint32_t value) {
    MemoryWrite(address, width, value, stop_at_absent_);
  }
  void StopAtAbsentMemory(bool stop) { stop_at_absent_ = stop; }

  // The register state a resume from S3 loses: configuration spaces and device memory return to
  // what they were when SavePowerOnState was last called.
  void SavePowerOnState();
  void LoseRegisterState();

 private:
  bool DecodeEcam(uint64_t address, PciLocation &at, uint32_t &offset) const;
  // The register a data-port access reaches through the select value last written to 0xCF8.
  bool SelectedRegister(uint16_t port, int width, PciLocation &at, uint32_t &offset) const;
  uint8_t *DeviceBytes(uint64_t address, int width);
  uint32_t MemoryRead(uint64_t address, int width, bool stop_at_absent);
  void MemoryWrite(uint64_t address, int width, uint32_t value, bool stop_at_absent);
  void RecordAbsent(Access access, bool stop);

  AccessLog &log_;
  std::map<PciLocation, std::array<uint8_t, PCIE_FUNCTION_SPACE>> functions_;
  std::map<uint64_t, std::vector<uint8_t>> device_memory_;
  std::map<PciLocation, std::array<uint8_t, PCIE_FUNCTION_SPACE>> power_on_functions_;
  std::map<uint64_t, std::vector<uint8_t>> power_on_device_memory_;
  uint32_t config_address_ = 0;
  bool stop_at_absent_ = true;
};

}  // namespace sim
