// Slot 8: board defaults in the chipset component's port policy record, the fixed fields and the
// per-port flag tables.
#include <array>

#include "firmware/status.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/port_policy.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

constexpr uint64_t kRecordSize = 0x1000;  // the record is at least 0x97A bytes; look past it too
static_assert(kRecordSize > formats::kPortPolicyRecordSize);
constexpr uint8_t kUnset = formats::kPortSettingUnset;
constexpr uint8_t kFill = 0xC3;

// Settings by port: A, B and C, one byte per port each.
struct Settings {
  // The index is the port. Braced values read {{A0, A1}, {B0, B1}, {C0, C1}}.
  uint8_t a[2], b[2], c[2];
};
constexpr Settings kAllUnset = {{kUnset, kUnset}, {kUnset, kUnset}, {kUnset, kUnset}};

// Flag bytes of one port's entry, entry bytes 2, 4-6 and 8-10.
struct PortFlags {
  // C comes first, as it does in the entry, so {1, {1, 0, 1}, {1, 1, 1}} means C = 1, A = 1 0 1, B
  // = 1 1 1.
  uint8_t c, a[3], b[3];
};

class PortPolicyTest : public BoardTest {
 protected:
  // A record filled with `fill`, with the given settings in place.
  uint64_t NewRecord(const Settings &s, uint8_t fill = kFill) {
    const uint64_t record = Scratch(kRecordSize, fill);
    for (uint32_t port = 0; port < formats::kPortCount; ++port) {
      Write<uint8_t>(record + formats::kPortSettingA + port, s.a[port]);
      Write<uint8_t>(record + formats::kPortSettingB + port, s.b[port]);
      Write<uint8_t>(record + formats::kPortSettingC + port, s.c[port]);
    }
    return record;
  }
  uint64_t ApplyDefaults(uint64_t record) { return CallHookSlot(formats::kPortPolicySlot, {record}); }

  Settings SettingsOf(uint64_t record) {
    Settings s{};
    for (uint32_t port = 0; port < formats::kPortCount; ++port) {
      s.a[port] = Read<uint8_t>(record + formats::kPortSettingA + port);
      s.b[port] = Read<uint8_t>(record + formats::kPortSettingB + port);
      s.c[port] = Read<uint8_t>(record + formats::kPortSettingC + port);
    }
    return s;
  }
  PortFlags FlagsOf(uint64_t table, uint32_t port) {
    const uint64_t entry = formats::PortFlagEntry(table, port);
    const uint64_t a = entry + formats::kPortFlagGroupA, b = entry + formats::kPortFlagGroupB;
    return {Read<uint8_t>(entry + formats::kPortFlagGroupC),
            {Read<uint8_t>(a), Read<uint8_t>(a + 1), Read<uint8_t>(a + 2)},
            {Read<uint8_t>(b), Read<uint8_t>(b + 1), Read<uint8_t>(b + 2)}};
  }
};

// EXPECT_EQ needs this, because a struct has no built-in == and its array members would compare as
// pointers.
bool operator==(const Settings &x, const Settings &y) {
  return std::equal(x.a, x.a + 2, y.a) && std::equal(x.b, x.b + 2, y.b) && std::equal(x.c, x.c + 2, y.c);
}
bool operator==(const PortFlags &x, const PortFlags &y) {
  return x.c == y.c && std::equal(x.a, x.a + 3, y.a) && std::equal(x.b, x.b + 3, y.b);
}
// The int conversions matter: a uint8_t would be streamed as a character.
void PrintTo(const PortFlags &f, std::ostream *out) {
  *out << "C " << int(f.c) << " A " << int(f.a[0]) << int(f.a[1]) << int(f.a[2]) << " B " << int(f.b[0])
       << int(f.b[1]) << int(f.b[2]);
}
void PrintTo(const Settings &s, std::ostream *out) {
  *out << std::hex << "A " << int(s.a[0]) << "," << int(s.a[1]) << " B " << int(s.b[0]) << "," << int(s.b[1])
       << " C " << int(s.c[0]) << "," << int(s.c[1]);
}

// PortFlags1 gains exactly the flags PortFlags2 holds at 1; every other byte keeps `before`.
PortFlags Flags1After(const PortFlags &flags2, uint8_t before) {
  // With `before` at 0xC3, PortFlags2 flags 1 0 1 give 1 0xC3 1: a 0 there leaves the PortFlags1
  // byte as it was and does not clear it.
  auto keep_or_set = [before](uint8_t flag) { return flag == 1 ? uint8_t(1) : before; };
  return {keep_or_set(flags2.c),
          {keep_or_set(flags2.a[0]), keep_or_set(flags2.a[1]), keep_or_set(flags2.a[2])},
          {keep_or_set(flags2.b[0]), keep_or_set(flags2.b[1]), keep_or_set(flags2.b[2])}};
}

TEST_P(PortPolicyTest, ReferenceResultTouchesOnlyTheListedBytes) {
  StartHookDxe();
  const uint64_t record = NewRecord(kAllUnset);
  std::vector<uint8_t> expected = Bytes(record, kRecordSize);
  ASSERT_EQ(ApplyDefaults(record), EFI_SUCCESS);

  for (const formats::PortPolicyFixedField &field : formats::kPortPolicyFixedFields) {
    expected[field.Offset] = uint8_t(field.Value);
    if (field.Width == 2) expected[field.Offset + 1] = uint8_t(field.Value >> 8);  // whole words
  }
  const uint8_t settings[] = {4, 4,     kFill, kFill, 3,
                              4, kFill, kFill, 1,     1};  // A, B and C with the gaps between
  std::copy(std::begin(settings), std::end(settings), expected.begin() + formats::kPortSettingA);
  // Flag bytes 2, 4-6, 8-10 of each port; PortFlags1 keeps port 0's byte 9, which nothing chose.
  const uint8_t flags2[2][formats::kPortFlagEntrySize] = {{kFill, kFill, 1, kFill, 1, 1, 1, kFill, 1, 0, 1},
                                                          {kFill, kFill, 1, kFill, 1, 1, 1, kFill, 1, 1, 1}};
  for (uint32_t port = 0; port < formats::kPortCount; ++port) {
    for (uint64_t byte = 0; byte < formats::kPortFlagEntrySize; ++byte) {
      expected[formats::PortFlagEntry(formats::kPortFlags2, port) + byte] = flags2[port][byte];
      expected[formats::PortFlagEntry(formats::kPortFlags1, port) + byte] =
          flags2[port][byte] == 1 ? 1 : kFill;
    }
  }
  EXPECT_EQ(Bytes(record, kRecordSize), expected);
  EXPECT_EQ(board().CountCalls("PcdGet32"), 1u);
}

TEST_P(PortPolicyTest, TokenBitsThreeToFiveDecidePortZeroSettingA) {
  struct Case {
    const char *name;
    uint32_t token;
    uint8_t setting_a0;
    std::array<uint8_t, 3> flags2_a0;
  };
  const Case cases[] = {
      {"bits 3-5 = 0", 0x00, 4, {1, 1, 1}},
      {"bits 3-5 = 1", 0x08, kUnset, {0, 0, 0}},
      {"bits 3-5 = 2", 0x10, kUnset, {0, 0, 0}},
      {"bits 3-5 = 3", 0x18, kUnset, {0, 0, 0}},
      {"bits 3-5 = 4", 0x20, 3, {1, 0, 1}},
      {"bits 3-5 = 5", 0x28, 3, {1, 0, 1}},
      {"bits 3-5 = 6", 0x30, kUnset, {0, 0, 0}},
      {"bits 3-5 = 7", 0x38, 4, {1, 1, 1}},
      {"bits 6-31 ignored", 0xFFFFFFC0, 4, {1, 1, 1}},
      {"bits 0-2 ignored", 0x07, 4, {1, 1, 1}},
      {"bits 0-2 and 6-31 around 4", 0xFFFFFFE7, 3, {1, 0, 1}},
  };
  StartHookDxe();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    board().SetPcd(formats::kPlatformConfigToken, c.token);
    const size_t reads_before = board().CountCalls("PcdGet32");
    const uint64_t record = NewRecord(kAllUnset);
    ASSERT_EQ(ApplyDefaults(record), EFI_SUCCESS);
    EXPECT_EQ(board().CountCalls("PcdGet32") - reads_before, 1u);

    const Settings expected_settings = {{c.setting_a0, 4}, {3, 4}, {1, 1}};
    EXPECT_EQ(SettingsOf(record), expected_settings);
    const PortFlags port0 = {1, {c.flags2_a0[0], c.flags2_a0[1], c.flags2_a0[2]}, {1, 0, 1}};
    const PortFlags port1 = {1, {1, 1, 1}, {1, 1, 1}};
    EXPECT_EQ(FlagsOf(record + formats::kPortFlags2, 0), port0);
    EXPECT_EQ(FlagsOf(record + formats::kPortFlags2, 1), port1);
    EXPECT_EQ(FlagsOf(record + formats::kPortFlags1, 0), Flags1After(port0, kFill));
    EXPECT_EQ(FlagsOf(record + formats::kPortFlags1, 1), Flags1After(port1, kFill));
  }
}

TEST_P(PortPolicyTest, CallerSettingsAreNeverReplaced) {
  struct Case {
    const char *name;
    Settings given;
    bool reads_token;
    PortFlags flags2[2];
    Settings after;
  };
  const Case cases[] = {
      {"port 0 A = 2: token not read",
       {{2, kUnset}, {kUnset, kUnset}, {kUnset, kUnset}},
       false,
       {{1, {0, 0, 1}, {1, 0, 1}}, {1, {1, 1, 1}, {1, 1, 1}}},
       {{2, 4}, {3, 4}, {1, 1}}},
      {"A = 0 and B = 5 choose nothing",
       {{0, 5}, {5, 0}, {kUnset, kUnset}},
       false,
       {{1, {0, 0, 0}, {0, 0, 0}}, {1, {0, 0, 0}, {0, 0, 0}}},
       {{0, 5}, {5, 0}, {1, 1}}},
      {"values 1 to 4 each choose their flags",
       {{1, 2}, {3, 4}, {1, 1}},
       false,
       {{1, {1, 0, 0}, {1, 0, 1}}, {1, {0, 0, 1}, {1, 1, 1}}},
       {{1, 2}, {3, 4}, {1, 1}}},
      {"port 1 C = 2 clears only its own flag",
       {{kUnset, kUnset}, {kUnset, kUnset}, {kUnset, 2}},
       true,
       {{1, {0, 0, 0}, {1, 0, 1}}, {0, {1, 1, 1}, {1, 1, 1}}},
       {{kUnset, 4}, {3, 4}, {1, 2}}},
      {"C = 0 and 0xFE choose nothing",
       {{4, 4}, {4, 4}, {0, 0xFE}},
       false,
       {{0, {1, 1, 1}, {1, 1, 1}}, {0, {1, 1, 1}, {1, 1, 1}}},
       {{4, 4}, {4, 4}, {0, 0xFE}}},
  };
  StartHookDxe();
  board().SetPcd(formats::kPlatformConfigToken,
                 0x08);  // a token that would leave port 0's A unset, were it read
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const size_t reads_before = board().CountCalls("PcdGet32");
    const uint64_t record = NewRecord(c.given);
    ASSERT_EQ(ApplyDefaults(record), EFI_SUCCESS);
    EXPECT_EQ(board().CountCalls("PcdGet32") - reads_before, c.reads_token ? 1u : 0u);
    EXPECT_EQ(SettingsOf(record), c.after);
    for (uint32_t port = 0; port < formats::kPortCount; ++port) {
      EXPECT_EQ(FlagsOf(record + formats::kPortFlags2, port), c.flags2[port]) << "port " << port;
      EXPECT_EQ(FlagsOf(record + formats::kPortFlags1, port), Flags1After(c.flags2[port], kFill))
          << "port " << port;
    }
  }
}

TEST_P(PortPolicyTest, PortFlags1IsNeverCleared) {
  StartHookDxe();
  // Settings that choose no flag at all, over a record whose flag tables hold 1 everywhere.
  const uint64_t record = NewRecord({{0, 5}, {0xFE, 0}, {0, 3}}, 1);
  ASSERT_EQ(ApplyDefaults(record), EFI_SUCCESS);
  const PortFlags none = {0, {0, 0, 0}, {0, 0, 0}};
  const PortFlags all = {1, {1, 1, 1}, {1, 1, 1}};
  for (uint32_t port = 0; port < formats::kPortCount; ++port) {
    EXPECT_EQ(FlagsOf(record + formats::kPortFlags1, port), all) << "port " << port;
    EXPECT_EQ(FlagsOf(record + formats::kPortFlags2, port), none) << "port " << port;
  }
}

TEST_P(PortPolicyTest, FixedWordsReplaceWhatTheCallerHeld) {
  StartHookDxe();
  const uint64_t record = NewRecord(kAllUnset, 0xFF);
  const bool widths_seen = WatchStores(record, kRecordSize);
  ASSERT_EQ(ApplyDefaults(record), EFI_SUCCESS);
  // Each fixed field is one store of its own width: a whole word, or the single byte.
  for (const formats::PortPolicyFixedField &field : formats::kPortPolicyFixedFields) {
    if (!widths_seen) break;
    SCOPED_TRACE(field.Offset);
    std::vector<Store> stores;
    for (const Store &store : WatchedStores()) {
      if (store.address < record + field.Offset + field.Width &&
          store.address + store.size > record + field.Offset)
        stores.push_back(store);
    }
    EXPECT_EQ(stores, (std::vector<Store>{{record + field.Offset, field.Width, field.Value}}));
  }
  EXPECT_EQ(Bytes(record + 0x38, 2), (std::vector<uint8_t>{0x0F, 0x00}));
  EXPECT_EQ(Bytes(record + 0x3A, 2), (std::vector<uint8_t>{0xFF, 0xFF}));
  EXPECT_EQ(Bytes(record + 0x0A, 4), (std::vector<uint8_t>{0xFF, 0x01, 0xFF, 0x01}));
  // A second call on the record as the first left it writes the same bytes again.
  const std::vector<uint8_t> first = Bytes(record, kRecordSize);
  ASSERT_EQ(ApplyDefaults(record), EFI_SUCCESS);
  EXPECT_EQ(Bytes(record, kRecordSize), first);
}

TEST_P(PortPolicyTest, UnknownFlagGroupChangesNothing) {
  UseUnitsImage();
  const sim::LoadedModule &module = StartHookDxe();
  const uint64_t set_group = RequireSymbol(module, "SetPortFlagGroup");
  if (set_group == 0) return;
  constexpr uint64_t kTable = formats::kPortCount * formats::kPortFlagEntrySize;
  const uint64_t flags1 = Scratch(kTable, kFill), flags2 = Scratch(kTable, kFill);
  for (uint64_t group : {3ull, 0xFFFFFFFFull}) {
    board().CallModule(set_group, {group, 1, 4, flags1, flags2}, sim::CpuMode::kNormal);
  }
  EXPECT_EQ(Bytes(flags1, kTable), std::vector<uint8_t>(kTable, kFill));
  EXPECT_EQ(Bytes(flags2, kTable), std::vector<uint8_t>(kTable, kFill));
  // Group B for port 1 writes bytes 8-10 of the second entry only.
  board().CallModule(set_group, {1, 1, 2, flags1, flags2}, sim::CpuMode::kNormal);
  std::vector<uint8_t> expected(kTable, kFill);
  const uint64_t b = formats::PortFlagEntry(0, 1) + formats::kPortFlagGroupB;
  expected[b] = 0, expected[b + 1] = 0, expected[b + 2] = 1;
  EXPECT_EQ(Bytes(flags2, kTable), expected);
}

INSTANTIATE_ON_BACKENDS(PortPolicyTest);

}  // namespace
}  // namespace board_test
