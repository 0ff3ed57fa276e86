// Where the platform's LPC bridge lies and its ACPI power-management registers, which the driver
// programs at its entry point.
#pragma once

#include "firmware/base_types.h"

namespace formats {

inline constexpr UINT32 kLpcBus = 0;
inline constexpr UINT32 kLpcDevice = 31;
inline constexpr UINT32 kLpcFunction = 0;
// The ACPI power-management I/O base, a dword, and its control byte.
inline constexpr UINT32 kLpcAcpiBaseRegister = 0x40;
inline constexpr UINT32 kLpcAcpiControlRegister = 0x44;

}  // namespace formats
