// Slot 9 through U-Boot: every call of REGISTER_ACCESS_PROTOCOL in order, the registers of the
// stand-in's window afterwards, and one resume script node per register written.
#include "firmware/pci.h"
#include "sim/formats/register_table.h"
#include "tests/uboot/check_report.h"
#include "tests/uboot/checks.h"
#include "tests/uboot/console.h"
#include "tests/uboot/script_view.h"

namespace {

struct Entry {
  UINT8 Group;
  UINT32 RegisterId;
  UINT32 AndMask;
  UINT32 OrValue;
};

// Token 8 is 0x2D. Bits 3-5 = 5 set entries 1 and 2 of the selector-0 table to 0x318C6318 and
// 0x318; bits 0-2 = 5 set entry 1 of the selector-1 table to 0x31831B18.
constexpr Entry kSelector0[] = {
    {1, 0x12004A80, 0xFFF00000, 0x000318C6}, {3, 0x12004A80, 0xC0000000, 0x318C6318},
    {3, 0x12004A84, 0xFFFFFC00, 0x00000318}, {7, 0x12004A80, 0xC0000000, 0x318C6318},
    {7, 0x12004A84, 0xFFFFFC00, 0x00000318}, {1, 0x12004438, 0xFFFC0000, 0x0002757F},
    {1, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {2, 0x120043CC, 0x0FF03FFF, 0x01D80000},
    {7, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {8, 0x120043CC, 0x0FF03FFF, 0x01D80000},
    {9, 0x120043CC, 0x0FF03FFF, 0x01D80000}, {10, 0x120043CC, 0x0FF03FFF, 0x01D80000},
};
constexpr Entry kSelector1[] = {
    {1, 0x12004A80, 0xFFF00000, 0x000C6318}, {3, 0x12004A80, 0xC0000000, 0x31831B18},
    {3, 0x12004A84, 0xFFFFFC00, 0x00000318}, {7, 0x12004A80, 0xC0000000, 0x318C6318},
    {7, 0x12004A84, 0xFFFFFC00, 0x00000318},
};

constexpr UINTN kNodeSize = 23;
constexpr UINT32 kHeaderSize = 13;  // what the first append puts in a new table ahead of its node
constexpr UINTN kMaxEntries = 12;

// Device 6 function 0 keeps none of these registers (none is on the walker's pass list), and the
// absent function answers all ones: both are skipped after their address call.
bool Skipped(UINT32 address) {
  const bool deviceSixFunctionZero = ((address >> 15) & 0x1F) == 6 && ((address >> 12) & 0x7) == 0;
  const bool absent = *reinterpret_cast<volatile UINT32 *>(UINTN(PcieFunctionBase(address))) == 0xFFFFFFFFu;
  return deviceSixFunctionZero || absent;
}

UINT32 Register(UINT32 address) { return *reinterpret_cast<volatile UINT32 *>(UINTN(address)); }

// The calls the walker must make, and the values it must leave, worked out from the window as it
// is before the call.
struct Expectation {
  RegisterCall Calls[3 * kMaxEntries];
  UINTN CallCount;
  UINT32 Written[kMaxEntries];
  bool Writes[kMaxEntries];
  UINTN WriteCount;
};

Expectation Expect(UINT8 selector, const Entry *entries, UINTN count) {
  Expectation e{};
  for (UINTN i = 0; i < count; ++i) {
    const Entry &entry = entries[i];
    const UINT32 address = RegisterAddressOf(entry.Group, entry.RegisterId);
    e.Calls[e.CallCount++] = {1, selector, entry.Group, entry.RegisterId, 0, 4};
    if (Skipped(address)) continue;
    const UINT32 before = Register(address);
    const UINT32 after = (before & entry.AndMask) | entry.OrValue;
    e.Calls[e.CallCount++] = {2, selector, entry.Group, entry.RegisterId, before, 0};
    e.Calls[e.CallCount++] = {3, selector, entry.Group, entry.RegisterId, after, 0};
    e.Written[i] = after;
    e.Writes[i] = true;
    ++e.WriteCount;
  }
  return e;
}

bool SameCall(const RegisterCall &a, const RegisterCall &b) {
  return a.Member == b.Member && a.Selector == b.Selector && a.Group == b.Group &&
         a.RegisterId == b.RegisterId && a.Value == b.Value && a.WidthByte == b.WidthByte;
}

void CheckCalls(const char *name, const Expectation &e) {
  bool same = RegisterCallCount() == e.CallCount;
  for (UINTN i = 0; same && i < e.CallCount; ++i) same = SameCall(RegisterCalls()[i], e.Calls[i]);
  Check(name, same);
}

// The node for a write: 02 00 17, width 2, count 1, the 32-bit address zero-extended, the value.
void ExpectedNode(UINT8 (&node)[kNodeSize], UINT32 address, UINT32 value) {
  const UINT8 head[11] = {0x02, 0x00, 0x17, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00};
  for (UINTN i = 0; i < 11; ++i) node[i] = head[i];
  for (UINTN i = 0; i < 8; ++i) node[11 + i] = i < 4 ? UINT8(address >> (8 * i)) : 0;
  for (UINTN i = 0; i < 4; ++i) node[19 + i] = UINT8(value >> (8 * i));
}

void CheckNodes(const char *name, const Entry *entries, UINTN count, const Expectation &e,
                UINT32 lengthBefore) {
  CheckEqual(name, ScriptLength(), lengthBefore + e.WriteCount * kNodeSize);
  const UINT8 *table = ScriptTable();
  if (table == nullptr || ScriptLength() != lengthBefore + e.WriteCount * kNodeSize) return;
  UINTN at = lengthBefore;
  bool same = true;
  for (UINTN i = 0; i < count && same; ++i) {
    if (!e.Writes[i]) continue;
    UINT8 node[kNodeSize];
    ExpectedNode(node, RegisterAddressOf(entries[i].Group, entries[i].RegisterId), e.Written[i]);
    for (UINTN b = 0; b < kNodeSize; ++b) same = same && table[at + b] == node[b];
    at += kNodeSize;
  }
  Check("  ... and every node holds the register's full address and the value written", same);
}

void CheckSelector(const PLATFORM_HOOK_PROTOCOL *Hook, UINT8 selector, const Entry *entries, UINTN count) {
  const Expectation e = Expect(selector, entries, count);
  // Nodes go behind what the table holds, or behind the header of the table the first one makes.
  const UINT32 lengthBefore = ScriptTable() != nullptr ? ScriptLength() : kHeaderSize;
  Print(selector == 0 ? "slot 9, selector 0:\n" : "slot 9, selector 1:\n");
  ForgetRegisterCalls();
  const EFI_STATUS status = Hook->Slot9(0xFFFFFFFFFFFFFFFFull, selector, 0xFF);
  CheckEqual("  answers EFI_SUCCESS", status, EFI_SUCCESS);
  CheckCalls("  address call for every entry; read and write for all but the filtered and the absent", e);
  bool registers = true;
  for (UINTN i = 0; i < count; ++i) {
    if (e.Writes[i])
      registers =
          registers && Register(RegisterAddressOf(entries[i].Group, entries[i].RegisterId)) == e.Written[i];
  }
  Check("  the registers hold (old AND mask) OR value", registers);
  CheckNodes("  one 23-byte node appended per register written", entries, count, e, lengthBefore);
}

}  // namespace

void RunRegisterTableChecks(const PLATFORM_HOOK_PROTOCOL *Hook) {
  CheckEqual("before slot 9 the record holds no table", ScriptRecord() != nullptr ? ScriptRecord()->Base : 1,
             0);
  CheckSelector(Hook, 0, kSelector0, sizeof(kSelector0) / sizeof(kSelector0[0]));
  const formats::ScriptTableRecord *record = ScriptRecord();
  if (record != nullptr && record->Base != 0) {
    const UINT8 header[3] = {0xAA, 0x00, 0x0D};
    CheckBytes("the first append made a table that starts with the 13-byte header", ScriptTable(), header, 3);
    CheckEqual("  of four pages", record->PageCount, 4);
    CheckEqual("  below 4 GiB", record->Base >> 32, 0);
  }
  CheckSelector(Hook, 1, kSelector1, sizeof(kSelector1) / sizeof(kSelector1[0]));

  const UINT32 lengthBefore = ScriptLength();
  ForgetRegisterCalls();
  CheckEqual("slot 9 with the first selector past the board's tables answers EFI_SUCCESS",
             Hook->Slot9(0, formats::kFirstSelectorWithoutTable, 0), EFI_SUCCESS);
  CheckEqual("  and touches no register", RegisterCallCount(), 0);
  CheckEqual("  and appends nothing", ScriptLength(), lengthBefore);
}
