// Every GUID the modules publish, locate, join or keep vault entries under, as the board, the tools
// and the tests name them. Written from the published values, not taken from the modules' headers:
// module_agreement.cpp compares each with the module's own, so a wrong byte on either side fails
// the build instead of changing both sides at once.
#pragma once

#include "firmware/guid.h"

namespace formats {

// Published by the modules.
inline constexpr EFI_GUID kPlatformHookProtocolGuid = Guid("6B588D7C-C72E-4A78-8858-77E1DA8FC7F7");
inline constexpr EFI_GUID kMemoryDataPpiGuid = Guid("A0E5A45F-5374-46B3-B51E-D310B2C48AAE");

// The firmware's own interfaces that the modules locate, join or wait for.
inline constexpr EFI_GUID kPcdProtocolGuid = Guid("11B34006-D85B-4D0A-A290-D5A571310EF7");
inline constexpr EFI_GUID kReadyToBootGroupGuid = Guid("7CE88FB3-4BD7-4679-87A8-A8D8DEE50D2B");
inline constexpr EFI_GUID kSmmBase2ProtocolGuid = Guid("F4CCBFB7-F6E0-47FD-9DD4-10A8F150C191");
inline constexpr EFI_GUID kSmmAccess2ProtocolGuid = Guid("C2702B74-800C-4131-8746-8FB5B89CE4AC");
inline constexpr EFI_GUID kSmmCommunicationProtocolGuid = Guid("C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332");
// Installed in the DXE protocol database at the DXE SMM ready-to-lock point.
inline constexpr EFI_GUID kDxeSmmReadyToLockProtocolGuid = Guid("60FF8964-E906-41D0-AFED-F241E974E08E");
// Installed in the SMM protocol database at the SMM ready-to-lock point.
inline constexpr EFI_GUID kSmmReadyToLockProtocolGuid = Guid("47B7FA8C-F4BD-4AF6-8200-333086F0D2C8");
inline constexpr EFI_GUID kPeiStallPpiGuid = Guid("1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56");

// Outside components the driver calls.
inline constexpr EFI_GUID kRegisterAccessProtocolGuid = Guid("0067835F-9A50-433A-8CBB-852078197814");
inline constexpr EFI_GUID kExternalHookProtocolGuid = Guid("7BC8EEE1-2F92-466D-BC5A-A50DA12D1ED3");

// The vault: the header GUID of its messages and the three entries the script store keeps.
inline constexpr EFI_GUID kVaultMessageGuid = Guid("2A3CFEBD-27E8-4D0A-8B79-D688C2A3E1C0");
// The working copy of the table, kept up to date by run-time appends.
inline constexpr EFI_GUID kScriptDataGuid = Guid("AEA6B965-DCF5-4311-B4B8-0F12464494D2");
// The table as it was closed, read back when the table in memory no longer matches its record.
inline constexpr EFI_GUID kScriptLockCopyGuid = Guid("B5AF1D7A-B8CF-4EB3-8925-A820E16B687D");
// The record's Base: where the table lies.
inline constexpr EFI_GUID kScriptBaseGuid = Guid("1810AB4A-2314-4DF6-81EB-67C6EC058591");

}  // namespace formats
