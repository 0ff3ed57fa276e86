// This platform's own numbers, which no published layout fixes: the PCD tokens the driver reads and
// sets, and where its LPC bridge lies with its ACPI power-management registers.
#pragma once

#include "firmware/base_types.h"

// Tokens of the platform configuration database that the driver reads and sets.
inline constexpr UINTN PlatformConfigToken = 8;
inline constexpr UINTN ScriptRecordToken = 62;
inline constexpr UINTN SmmScriptRecordToken = 63;

// The LPC bridge (bus 0 device 31 function 0) and its ACPI power-management registers.
inline constexpr UINT32 LPC_BUS = 0, LPC_DEVICE = 31, LPC_FUNCTION = 0;
inline constexpr UINT32 LPC_ACPI_BASE_REGISTER = 0x40;
inline constexpr UINT32 LPC_ACPI_CONTROL_REGISTER = 0x44;
