// The vault entries the store keeps: saved at the DXE SMM ready-to-lock point, used after the SMM
// ready-to-lock point.
#pragma once

#include "firmware/guid.h"

// The vault's working copy of the table, kept up to date by run-time appends.
inline constexpr EFI_GUID SCRIPT_DATA_GUID = Guid("AEA6B965-DCF5-4311-B4B8-0F12464494D2");
// The table as it was closed, read back when the table in memory no longer matches the record.
inline constexpr EFI_GUID SCRIPT_LOCK_COPY_GUID = Guid("B5AF1D7A-B8CF-4EB3-8925-A820E16B687D");
// The record's Base field: where the table lies.
inline constexpr EFI_GUID SCRIPT_BASE_GUID = Guid("1810AB4A-2314-4DF6-81EB-67C6EC058591");
