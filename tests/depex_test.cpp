// The dependency expression evaluator on hand-written expressions: what each opcode yields, and
// that malformed or unsupported programs are refused with their reason before anything is evaluated.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "hostlib/guid_text.h"
#include "tests/volume_test_support.h"
#include "volume/depex.h"

namespace {

using volume_test::HexBytes;

// Two GUIDs by their bytes: A is installed, B is not.
constexpr char kPushA[] = "02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0A";
// PUSH is opcode 02 and the 16 GUID bytes, 17 in all. Data1 is stored low byte first, so 02 00 00
// 00 makes it 2.
constexpr char kPushB[] = "02 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0B";

// Data1 alone tells the two apart: 1 for A, 2 for B.
bool Present(const EFI_GUID &guid) { return guid.Data1 == 1; }

// The space after each part keeps the hex pairs of neighbouring parts separate.
std::string Join(std::initializer_list<const char *> parts) {
  std::string text;
  for (const char *part : parts) text += std::string(part) + " ";
  return text;
}

struct EvaluationCase {
  const char *name;
  std::string bytes;
  bool expected;
};

TEST(DepexTest, EvaluatesEachOpcode) {
  const EvaluationCase cases[] = {
      {"TRUE", "06 08", true},
      {"FALSE", "07 08", false},
      {"installed GUID", Join({kPushA, "08"}), true},
      {"missing GUID", Join({kPushB, "08"}), false},
      {"AND of installed and missing", Join({kPushA, kPushB, "03 08"}), false},
      {"AND of two installed", Join({kPushA, kPushA, "03 08"}), true},
      {"OR of installed and missing", Join({kPushB, kPushA, "04 08"}), true},
      {"OR of two missing", Join({kPushB, kPushB, "04 08"}), false},
      {"NOT missing", Join({kPushB, "05 08"}), true},
      {"NOT TRUE", "06 05 08", false},
      // (A OR B) AND NOT (A AND B): the order of the operands on the stack matters to no opcode.
      {"nested", Join({kPushA, kPushB, "04", kPushA, kPushB, "03 05 03 08"}), true},
  };
  for (const EvaluationCase &c : cases) {
    SCOPED_TRACE(c.name);
    const hostlib::Result<bool> result = volume::EvaluateDepex(HexBytes(c.bytes), Present);
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ(result.value(), c.expected);
  }
}

struct RefusalCase {
  const char *name;
  std::string bytes;
  // A part of the expected error text, so wording around it may differ.
  const char *message;
};

TEST(DepexTest, RefusesWhatItCannotEvaluate) {
  const RefusalCase cases[] = {
      {"BEFORE", Join({"00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0A 08"}),
       "byte 0: BEFORE is not supported"},
      {"AFTER", Join({"01 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 0A 08"}),
       "byte 0: AFTER is not supported"},
      {"SOR", Join({"09", kPushA, "08"}), "byte 0: SOR is not supported"},
      {"SOR later on", Join({kPushA, "09 08"}), "byte 17: SOR is not supported"},
      {"unknown opcode", "06 0A 08", "byte 1: unknown opcode 10"},
      {"empty", "", "byte 0: no END"},
      {"no END", "06", "byte 1: no END"},
      {"PUSH cut short", "02 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00", "byte 0: PUSH is cut short"},
      {"END on an empty stack", "08", "byte 0: END needs 1 value(s), the stack holds 0"},
      {"AND of one value", "06 03 08", "byte 1: AND needs 2 value(s), the stack holds 1"},
      {"OR of nothing", "04 08", "byte 0: OR needs 2 value(s), the stack holds 0"},
      {"NOT of nothing", "05 08", "byte 0: NOT needs 1 value(s), the stack holds 0"},
      {"two values at END", "06 06 08", "byte 2: END leaves 2 values, not one"},
      {"bytes after END", "06 08 06", "byte 2: bytes follow END"},
  };
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.name);
    int asked = 0;
    const hostlib::Result<bool> result = volume::EvaluateDepex(HexBytes(c.bytes), [&](const EFI_GUID &) {
      ++asked;
      return true;
    });
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().find(c.message), std::string::npos) << result.error();
    EXPECT_EQ(asked, 0) << "a refused expression was evaluated";
  }
}

// Every cut of a whole expression is refused, whichever byte it ends on.
TEST(DepexTest, RefusesEveryTruncation) {
  const std::vector<uint8_t> whole = HexBytes(Join({kPushA, kPushB, "03", kPushA, "04 08"}));
  // The whole expression, 54 bytes, must decode first; otherwise the refusals below would prove
  // nothing about the cuts.
  ASSERT_TRUE(volume::DecodeDepex(whole).ok());
  for (size_t length = 0; length < whole.size(); ++length) {
    SCOPED_TRACE(length);
    EXPECT_FALSE(volume::DecodeDepex({whole.data(), length}).ok());
  }
}

// Encoding and decoding agree on the opcodes and on the GUID's byte order.
TEST(DepexTest, DecodesWhatItEncodes) {
  const EFI_GUID guid = Guid("11B34006-D85B-4D0A-A290-D5A571310EF7");
  const std::vector<uint8_t> bytes = volume::EncodeDepex(
      {volume::DepexPush(guid), volume::DepexOpcode(EFI_DEP_NOT), volume::DepexOpcode(EFI_DEP_END)});
  EXPECT_EQ(bytes, HexBytes("02 06 40 B3 11 5B D8 0A 4D A2 90 D5 A5 71 31 0E F7 05 08"));
  const hostlib::Result<volume::DepexProgram> program = volume::DecodeDepex(bytes);
  ASSERT_TRUE(program.ok()) << program.error();
  ASSERT_EQ(program.value().ops().size(), 3u);
  EXPECT_EQ(hostlib::GuidText(program.value().ops()[0].guid), "11B34006-D85B-4D0A-A290-D5A571310EF7");
  std::set<uint32_t> asked;
  EXPECT_FALSE(program.value().Evaluate([&](const EFI_GUID &g) {
    asked.insert(g.Data1);
    return true;
  }));
  EXPECT_EQ(asked, std::set<uint32_t>{0x11B34006});
}

}  // namespace
