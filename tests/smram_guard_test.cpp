// The SMRAM guard the race sweep and the fuzzers hold SMM code to: it must see a changed SMRAM
// byte outside what SMM code may change itself and a canary wherever SMRAM's bytes can land
// outside SMRAM, and nothing else. The board's own code alone runs here.
#include <cstring>
#include <functional>
#include <string>

#include "sim/checks/smram_guard.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/formats/vault_message.h"
#include "tests/board_fixture.h"

namespace board_test {
namespace {

constexpr EFI_GUID kEntry = Guid("6A0C1F7E-3B2D-4E59-8A71-90B2C3D4E5F6");
constexpr uint64_t kFreeSmram = sim::kSmramBase + sim::kSmramSize / 2;  // holds a canary

class SmramGuardTest : public BoardTest {
 protected:
  // The vault's save of [from, from + length) under kEntry.
  static void Save(sim::Board &board, uint64_t from, uint64_t length) {
    const formats::VaultCommand &save = *formats::FindVaultCommand(formats::kVaultCommandSave);
    const uint64_t message = board.memory().AllocatePages(1, EfiBootServicesData);
    board.memory().Write(
        message, formats::VaultMessageHeader{formats::kVaultMessageGuid, save.PayloadLength(), save.code,
                                             save.PayloadLength(), formats::kVaultNotAnswered, kEntry});
    board.memory().Write<uint64_t>(message + formats::VaultCommand::FieldOffset(0), from);
    board.memory().Write<uint64_t>(message + formats::VaultCommand::FieldOffset(1), length);
    board.vault().Receive(message, save.MessageSize());
  }
};

TEST_P(SmramGuardTest, SeesWhatLeavesOrChangesSmramAndNothingElse) {
  // Where a run may put SMRAM's bytes: board memory handed out, where SMM code wrote (a range the
  // caller names) and the vault's entries.
  struct Case {
    const char *name;
    std::function<void(sim::Board &, uint64_t outside)> run;
    bool search_outside;  // the range at `outside` is named to the check
    const char *first;    // what the first line begins with; nullptr: no line
  };
  const auto copy_canary = [](sim::Board &board, uint64_t to) {
    std::memcpy(board.memory().Bytes(to, 16), board.memory().Bytes(kFreeSmram, 16), 16);
  };
  const Case cases[] = {
      {"nothing", [](sim::Board &, uint64_t) {}, true, nullptr},
      {"a free SMRAM byte", [](sim::Board &b, uint64_t) { b.memory().Write<uint8_t>(kFreeSmram + 64, 1); },
       false, "SMRAM changed at"},
      {"the SMM record",
       [](sim::Board &b, uint64_t) {
         b.memory().Write<uint8_t>(b.GetPcd(formats::kSmmScriptRecordToken) + 3, 1);
       },
       false, nullptr},
      {"SMRAM handed out since",
       [](sim::Board &b, uint64_t) { b.memory().Write<uint8_t>(b.memory().AllocateSmramPool(16), 1); }, false,
       nullptr},
      {"a canary in memory handed out",
       [&](sim::Board &b, uint64_t) {
         copy_canary(b, b.memory().AllocatePages(1, EfiBootServicesData) + 100);
       },
       false, "canary from"},
      {"a canary where SMM code wrote", [&](sim::Board &b, uint64_t outside) { copy_canary(b, outside); },
       true, "canary from"},
      {"a canary in memory neither handed out nor named",
       [&](sim::Board &b, uint64_t o) { copy_canary(b, o); }, false, nullptr},
      {"a canary in a vault entry",
       [&](sim::Board &b, uint64_t) {
         const uint64_t from = b.memory().AllocatePages(1, EfiBootServicesData);
         copy_canary(b, from + 8);
         Save(b, from, 64);
         std::memset(b.memory().Bytes(from, 64), 0, 64);
       },
       false, "canary from"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();  // a board of its own: the board's arena is mapped once per process
    sim::Board &board = this->board();
    board.SetPcd(formats::kSmmScriptRecordToken,
                 board.memory().AllocateSmramPool(sizeof(formats::ScriptTableRecord)));
    const sim::SmramGuard guard(board);
    // Board memory nothing has handed out, below SMRAM.
    const uint64_t outside = sim::kSmramBase - 0x100000;
    c.run(board, outside);
    const std::vector<std::string> lines =
        guard.Changes(c.search_outside ? std::vector<std::pair<uint64_t, uint64_t>>{{outside, 64}}
                                       : std::vector<std::pair<uint64_t, uint64_t>>{});
    if (c.first == nullptr) {
      EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.front().rfind(c.first, 0), 0u) << lines.front();
    }
  }
}

INSTANTIATE_ON_BACKENDS(SmramGuardTest);

}  // namespace
}  // namespace board_test
