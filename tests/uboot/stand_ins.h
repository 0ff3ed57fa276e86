// The outside components the driver needs, installed in U-Boot's protocol database by the
// application: the PCD protocol, REGISTER_ACCESS_PROTOCOL over a RAM window laid out like the
// memory-mapped PCI Express configuration space, EXTERNAL_HOOK_PROTOCOL, and
// EFI_SMM_COMMUNICATION_PROTOCOL with a vault that records what it is sent.
#pragma once

#include "firmware/boot_services.h"
#include "sim/formats/vault_message.h"

// --- PCD protocol -----------------------------------------------------------------------------

inline constexpr UINT32 kBoardPlatformConfig = 0x2D;  // bits 3-5 = 5, bits 0-2 = 5

UINT64 PcdValue(UINTN token);
// Calls of members the driver has no business calling.
UINTN PcdUnexpectedCalls();

// --- REGISTER_ACCESS_PROTOCOL -----------------------------------------------------------------

// One call of a member, as the stand-in saw it.
struct RegisterCall {
  UINT8 Member;  // 1 address, 2 read, 3 write
  UINT8 Selector;
  UINT8 Group;
  UINT32 RegisterId;
  UINT32 Value;     // the value written (write), the value answered (read)
  UINT8 WidthByte;  // what the pointed-to byte held at an address call
};

inline constexpr UINTN kMaxRegisterCalls = 96;
const RegisterCall *RegisterCalls();
UINTN RegisterCallCount();
void ForgetRegisterCalls();
// Where the stand-in maps a register of a group: the 32-bit address it hands out and the one
// RegisterRead and RegisterWrite reach.
UINT32 RegisterAddressOf(UINT8 Group, UINT32 RegisterId);
// The group whose function is absent (its configuration space reads all ones).
inline constexpr UINT8 kAbsentGroup = 8;

// --- EXTERNAL_HOOK_PROTOCOL -------------------------------------------------------------------

struct ExternalCall {
  UINT64 A, B, C;
};
UINTN ExternalCallCount();
ExternalCall LastExternalCall();
// The answer of the forwarded call, an error so a check can see that the slot does not pass it on.
inline constexpr EFI_STATUS kExternalHookAnswer = EFI_UNSUPPORTED;

// --- SMM vault behind EFI_SMM_COMMUNICATION_PROTOCOL --------------------------------------------

inline constexpr UINTN kMaxVaultMessages = 16;
inline constexpr UINTN kVaultMessageBytes = formats::kVaultLargestMessage;
inline constexpr UINTN kVaultDataBytes = 1024;

struct VaultRecord {
  UINTN Size;  // what *CommSize held
  UINT8 Message[kVaultMessageBytes];
  UINT8 Data[kVaultDataBytes];  // for a save: the first bytes it asked to keep, as they were
};
UINTN VaultMessageCount();
const VaultRecord &RecordedVaultMessage(UINTN index);

// Sets up the register window and installs all four stand-ins, each on a new handle. FALSE when
// any installation or allocation failed; the reason is printed.
bool InstallStandIns(EFI_BOOT_SERVICES *BootServices);
// Removes EXTERNAL_HOOK_PROTOCOL again, so slot 10 can be seen to forward nothing without it.
EFI_STATUS UninstallExternalHook(EFI_BOOT_SERVICES *BootServices);
