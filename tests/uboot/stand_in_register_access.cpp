// REGISTER_ACCESS_PROTOCOL over a RAM window that the application owns, laid out like the
// memory-mapped configuration space of one bus: a register of a group lies in the function that
// the group names, at the low 12 bits of its id. One function is absent and reads all ones.
#include "firmware/pci.h"
#include "hookdxe/register_access_protocol.h"
#include "hookdxe/register_walker.h"
#include "tests/uboot/stand_ins.h"

namespace {

constexpr UINT32 kFunctionPresent = 0x1E318086;  // a vendor and device id
constexpr UINT32 kRegisterPattern = 0xC3A55A3C;
constexpr UINTN kWindowAlignment = 1u << 20;  // device and function bits start at zero
constexpr UINTN kWindowPages = 2 * kWindowAlignment / 4096;

struct GroupFunction {
  UINT8 Group;
  UINT8 Device;
  UINT8 Function;
};
// Group 2 lands on device 6 function 0, whose registers the walker filters out; group 9 on its
// neighbour function 1, which passes the filter; group 8 on the absent function.
constexpr GroupFunction kGroups[] = {{1, 2, 0}, {2, 6, 0}, {3, 3, 0}, {7, 3, 1},
                                     {8, 4, 0}, {9, 6, 1}, {10, 7, 0}};
constexpr GroupFunction kOtherGroups = {0, 5, 0};

UINTN WindowBase;
RegisterCall Calls[kMaxRegisterCalls];
UINTN CallCount;

GroupFunction FunctionOf(UINT8 group) {
  for (const GroupFunction &entry : kGroups) {
    if (entry.Group == group) return entry;
  }
  return kOtherGroups;
}

UINTN FunctionBase(const GroupFunction &function) {
  return WindowBase + (UINTN(function.Device) << 15) + (UINTN(function.Function) << 12);
}

volatile UINT32 *RegisterAt(UINT8 group, UINT32 id) {
  return reinterpret_cast<volatile UINT32 *>(UINTN(RegisterAddressOf(group, id)));
}

void Record(UINT8 member, UINT8 selector, UINT8 group, UINT32 id, UINT32 value, UINT8 width) {
  if (CallCount < kMaxRegisterCalls) Calls[CallCount] = {member, selector, group, id, value, width};
  ++CallCount;
}

UINT64 EFIAPI RegisterAddress(UINT8 Selector, UINT8 Group, UINT32 RegisterId, UINT8 *Width) {
  Record(1, Selector, Group, RegisterId, 0, *Width);
  // The walker must not depend on what comes back in the byte, and keeps only the low 32 bits of
  // the address, so both carry something else here.
  *Width = 0xEE;
  return 0xABCD000000000000ull | RegisterAddressOf(Group, RegisterId);
}

UINT32 EFIAPI RegisterRead(UINT8 Selector, UINT8 Group, UINT32 RegisterId) {
  const UINT32 value = *RegisterAt(Group, RegisterId);
  Record(2, Selector, Group, RegisterId, value, 0);
  return value;
}

EFI_STATUS EFIAPI RegisterWrite(UINT8 Selector, UINT8 Group, UINT32 RegisterId, UINT32 Value) {
  *RegisterAt(Group, RegisterId) = Value;
  Record(3, Selector, Group, RegisterId, Value, 0);
  return EFI_UNSUPPORTED;  // not looked at by the walker
}

REGISTER_ACCESS_PROTOCOL Protocol = {RegisterAddress, RegisterRead, RegisterWrite};

void FillFunction(const GroupFunction &function, bool present) {
  auto *words = reinterpret_cast<UINT32 *>(FunctionBase(function));
  for (UINTN i = 0; i < 4096 / 4; ++i)
    words[i] = present ? kRegisterPattern ^ UINT32(i * 0x01010101u) : 0xFFFFFFFFu;
  if (present) words[0] = kFunctionPresent;
}

}  // namespace

UINT32 RegisterAddressOf(UINT8 Group, UINT32 RegisterId) {
  return UINT32(FunctionBase(FunctionOf(Group)) + PcieRegister(RegisterId));
}

const RegisterCall *RegisterCalls() { return Calls; }
UINTN RegisterCallCount() { return CallCount; }
void ForgetRegisterCalls() { CallCount = 0; }

// The window must lie below 4 GiB: the walker keeps 32 bits of every address.
VOID *RegisterAccessStandIn(EFI_BOOT_SERVICES *BootServices) {
  EFI_PHYSICAL_ADDRESS pages = 0xFFFFFFFFu;
  if (IsError(BootServices->AllocatePages(AllocateMaxAddress, EfiBootServicesData, kWindowPages, &pages))) {
    return nullptr;
  }
  WindowBase = UINTN((pages + kWindowAlignment - 1) & ~UINT64(kWindowAlignment - 1));
  for (const GroupFunction &function : kGroups) FillFunction(function, function.Group != kAbsentGroup);
  FillFunction(kOtherGroups, true);
  return &Protocol;
}
