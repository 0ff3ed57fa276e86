// The substitute vault as a peer: it reads the bytes it is handed and refuses, through Status,
// whatever is malformed or reaches outside the board's memory. These tests hand it raw messages
// directly; no module code runs, so both back-ends see the same board code.
#include "firmware/status.h"
#include "hostlib/guid_text.h"
#include "sim/formats/guids.h"
#include "sim/formats/vault_message.h"
#include "tests/store_fixture.h"
#include "tests/table_bytes.h"

namespace board_test {
namespace {

// Builds vault messages field by field, places them in board memory and checks both the vault's
// answer and what became of its entries. RawMessage turns a case's fields into bytes, and Send
// copies them to message_ and hands them straight to the vault. There are two separate answers:
// the value Send returns, and the Status the vault writes into the message, which has to be read
// after Send from the same memory. One test goes through the Communicate service instead, because
// it is about where the message and its size variable may lie.
constexpr EFI_GUID kEntry = Guid("0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0");
// Nothing is saved under this GUID unless a test does so itself, as the resume test does. It also
// serves as a header GUID the vault does not answer to.
constexpr EFI_GUID kMissing = Guid("11111111-2222-3333-4444-555555555555");

struct RawMessage {
  EFI_GUID header = formats::kVaultMessageGuid;
  uint32_t command = formats::kVaultCommandSave;
  std::optional<uint64_t> message_length;  // default: what the fields need
  std::optional<uint32_t> payload_length;  // default: the same
  EFI_GUID entry = kEntry;
  std::vector<uint64_t> fields;

  std::vector<uint8_t> Bytes() const {
    constexpr uint64_t kRequestHead = formats::kVaultFieldsOffset - formats::kVaultCommunicateHeaderSize;
    const uint32_t payload =
        payload_length.value_or(uint32_t(kRequestHead + formats::kVaultFieldSize * fields.size()));
    std::vector<uint8_t> bytes = BytesOf(formats::VaultMessageHeader{
        header, message_length.value_or(payload), command, payload, formats::kVaultNotAnswered, entry});
    for (uint64_t field : fields) Append(bytes, field);
    return bytes;
  }
};

class VaultPeerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    source_ = Scratch(64, 0xA1);
    target_ = Scratch(64, 0);
    message_ = Scratch(4096);
  }
  // Hands the message over with `size` (default: its own length); returns Communicate's result.
  uint64_t Send(const RawMessage &raw, std::optional<uint64_t> size = std::nullopt) {
    const std::vector<uint8_t> bytes = raw.Bytes();
    std::memcpy(memory().Bytes(message_, bytes.size()), bytes.data(), bytes.size());
    return vault().Receive(message_, size.value_or(bytes.size()));
  }
  uint64_t Status() { return Read<uint64_t>(message_ + formats::kVaultStatusOffset); }
  // The length field a restore sends and the vault answers through.
  uint64_t RestoreLength() {
    const formats::VaultCommand &restore = *formats::FindVaultCommand(formats::kVaultCommandRestore);
    return Read<uint64_t>(message_ + formats::VaultCommand::FieldOffset(restore.FieldIndex("length")));
  }
  void SaveEntry() {
    ASSERT_EQ(Send({.fields = {source_, 32}}), EFI_SUCCESS);
    ASSERT_EQ(Status(), EFI_SUCCESS);
  }

  uint64_t source_ = 0, target_ = 0, message_ = 0;
};

TEST_P(VaultPeerTest, MalformedMessagesAreRefusedThroughStatus) {
  SaveEntry();
  const uint64_t outside = 0x1000;  // below the board's memory
  struct Case {
    const char *name;
    RawMessage message;
    std::optional<uint64_t> size;
    uint64_t status;
  };
  const Case cases[] = {
      {"unknown command", {.command = 7, .fields = {1}}, {}, EFI_UNSUPPORTED},
      {"MessageLength disagrees with the size",
       {.command = formats::kVaultCommandSetAttributes, .fields = {1}},
       72,
       EFI_INVALID_PARAMETER},
      {"PayloadLength disagrees with MessageLength",
       {.command = formats::kVaultCommandSetAttributes, .payload_length = 48, .fields = {1}},
       64,
       EFI_INVALID_PARAMETER},
      {"lengths agree but not with the command",
       {.command = formats::kVaultCommandSave, .fields = {source_}},
       {},
       EFI_INVALID_PARAMETER},
      {"save of zero bytes", {.fields = {source_, 0}}, {}, EFI_INVALID_PARAMETER},
      {"save outside the board's memory", {.fields = {outside, 16}}, {}, EFI_ACCESS_DENIED},
      {"save that wraps around", {.fields = {~uint64_t(7), 16}}, {}, EFI_ACCESS_DENIED},
      {"update past the entry",
       {.command = formats::kVaultCommandUpdate, .fields = {30, source_, 4}},
       {},
       EFI_INVALID_PARAMETER},
      {"update at an offset past the entry",
       {.command = formats::kVaultCommandUpdate, .fields = {~uint64_t(0), source_, 2}},
       {},
       EFI_INVALID_PARAMETER},
      {"update from outside the board's memory",
       {.command = formats::kVaultCommandUpdate, .fields = {0, outside, 4}},
       {},
       EFI_ACCESS_DENIED},
      {"update of an unknown entry",
       {.command = formats::kVaultCommandUpdate, .entry = kMissing, .fields = {0, source_, 4}},
       {},
       EFI_NOT_FOUND},
      {"restore into a smaller buffer",
       {.command = formats::kVaultCommandRestore, .fields = {target_, 31}},
       {},
       EFI_BUFFER_TOO_SMALL},
      {"restore with a length but no buffer",
       {.command = formats::kVaultCommandRestore, .fields = {0, 32}},
       {},
       EFI_INVALID_PARAMETER},
      {"restore outside the board's memory",
       {.command = formats::kVaultCommandRestore, .fields = {outside, 64}},
       {},
       EFI_ACCESS_DENIED},
      {"set attributes of an unknown entry",
       {.command = formats::kVaultCommandSetAttributes, .entry = kMissing, .fields = {1}},
       {},
       EFI_NOT_FOUND},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Send(c.message, c.size), EFI_SUCCESS);
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(VaultBytes(kEntry), std::vector<uint8_t>(32, 0xA1)) << "the entry is untouched";
    EXPECT_EQ(vault().Entries().size(), 1u);
  }
  EXPECT_EQ(Bytes(target_, 64), std::vector<uint8_t>(64, 0));
}

// A caller outside SMM names the message and the size variable Communicate works on: neither may
// lie outside the board's memory or overlap SMRAM, and a refused messenger is not touched at all.
TEST_P(VaultPeerTest, CommunicateRefusesAMessengerOutsideSmmThatNamesSmram) {
  SaveEntry();
  const RawMessage set_attributes{.command = formats::kVaultCommandSetAttributes, .fields = {1}};
  const std::vector<uint8_t> bytes = set_attributes.Bytes();
  const uint64_t in_smram = memory().AllocateSmramPool(bytes.size());
  std::memcpy(memory().Bytes(in_smram, bytes.size()), bytes.data(), bytes.size());
  const uint64_t size = Scratch(8);
  Write<uint64_t>(size, bytes.size());
  const uint64_t smram_size = memory().AllocateSmramPool(8);
  Write<uint64_t>(smram_size, bytes.size());
  std::memcpy(memory().Bytes(message_, bytes.size()), bytes.data(), bytes.size());
  struct Case {
    const char *name;
    uint64_t buffer, size;
  };
  const Case cases[] = {
      {"message in SMRAM", in_smram, size},
      {"message runs into SMRAM", sim::kSmramBase - 16, size},
      {"size variable in SMRAM", message_, smram_size},
      {"size variable outside the board's memory", message_, 0x1000},
      {"message outside the board's memory", 0x1000, size},
  };
  const uint64_t communication = *board().LocateProtocol(formats::kSmmCommunicationProtocolGuid);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> smram = Bytes(sim::kSmramBase, 4096);
    const size_t sent = vault().Messages().size();
    EXPECT_EQ(CallService("Communicate", {communication, c.buffer, c.size}), EFI_ACCESS_DENIED);
    EXPECT_EQ(Bytes(sim::kSmramBase, 4096), smram);
    EXPECT_EQ(vault().Messages().size(), sent) << "nothing was read";
  }
  EXPECT_EQ(Read<uint64_t>(in_smram + formats::kVaultStatusOffset), formats::kVaultNotAnswered);
  // The same message handed over honestly is answered.
  EXPECT_EQ(CallService("Communicate", {communication, message_, size}), EFI_SUCCESS);
  EXPECT_EQ(Status(), EFI_SUCCESS);
}

TEST_P(VaultPeerTest, RestoreReportsTheLengthItNeeds) {
  SaveEntry();
  for (uint64_t given : {uint64_t(0), uint64_t(31)}) {
    SCOPED_TRACE(given);
    Send({.command = formats::kVaultCommandRestore, .fields = {given ? target_ : 0, given}});
    EXPECT_EQ(Status(), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(RestoreLength(), 32u);
  }
  Send({.command = formats::kVaultCommandRestore, .fields = {target_, 64}});
  EXPECT_EQ(Status(), EFI_SUCCESS);
  EXPECT_EQ(RestoreLength(), 32u);
  EXPECT_EQ(Bytes(target_, 33), [] {
    std::vector<uint8_t> expected(32, 0xA1);
    expected.push_back(0);
    return expected;
  }());
}

// A hostile vault's answer is what the caller finds: the rewrite runs after the vault answered
// (or, silent, did not), sees the message as decoded, and what it writes stays.
TEST_P(VaultPeerTest, ARewriteChangesTheAnswerAfterTheVault) {
  SaveEntry();
  std::vector<std::optional<uint64_t>> seen;
  vault().set_rewrite([&](const sim::VaultMessageRecord &message, uint64_t buffer) {
    seen.push_back(message.status);
    EXPECT_EQ(buffer, message_);
    EXPECT_EQ(message.command, formats::kVaultCommandRestore);
    EXPECT_EQ(Read<uint64_t>(buffer + formats::kVaultStatusOffset),
              message.status.value_or(formats::kVaultNotAnswered));
    Write<uint64_t>(buffer + formats::kVaultStatusOffset, formats::kVaultNotAnswered);
    Write<uint64_t>(buffer + formats::VaultCommand::FieldOffset(1), 0xFFFF);
    Write<uint8_t>(message.fields[0], 0x5C);
  });
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent);
    vault().set_silent(silent);
    Send({.command = formats::kVaultCommandRestore, .fields = {target_, 64}});
    EXPECT_EQ(Status(), formats::kVaultNotAnswered);
    EXPECT_EQ(RestoreLength(), 0xFFFFu);
    EXPECT_EQ(Read<uint8_t>(target_), 0x5C);
  }
  EXPECT_EQ(seen, (std::vector<std::optional<uint64_t>>{EFI_SUCCESS, std::nullopt}));
  // Without it the vault answers as itself again.
  vault().set_rewrite({});
  vault().set_silent(false);
  Send({.command = formats::kVaultCommandRestore, .fields = {target_, 64}});
  EXPECT_EQ(Status(), EFI_SUCCESS);
  EXPECT_EQ(RestoreLength(), 32u);
  EXPECT_EQ(Read<uint8_t>(target_), 0xA1);
}

TEST_P(VaultPeerTest, MessagesItCannotAnswerLeaveStatusAlone) {
  struct Case {
    const char *name;
    RawMessage message;
    std::optional<uint64_t> size;
    bool silent;
    uint64_t communicate;
  };
  const Case cases[] = {
      {"another handler's GUID", {.header = kMissing, .fields = {source_, 8}}, {}, false, EFI_NOT_FOUND},
      {"too short to carry a Status", {.fields = {source_, 8}}, 36, false, EFI_INVALID_PARAMETER},
      {"silent vault", {.fields = {source_, 8}}, {}, true, EFI_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vault().set_silent(c.silent);
    EXPECT_EQ(Send(c.message, c.size), c.communicate);
    EXPECT_EQ(Status(), formats::kVaultNotAnswered);
    EXPECT_TRUE(vault().Entries().empty());
    EXPECT_FALSE(vault().Messages().back().status.has_value());
  }
}

TEST_P(VaultPeerTest, ResumeWritesRestoreInPlaceEntriesBack) {
  const uint64_t kept = Scratch(16, 0x22);
  Send({.fields = {source_, 16}});
  Send({.command = formats::kVaultCommandSetAttributes, .fields = {formats::kVaultAttributeRestoreInPlace}});
  Send({.entry = kMissing, .fields = {kept, 16}});  // saved, but not to be restored in place
  std::memset(memory().Bytes(source_, 16), 0, 16);
  std::memset(memory().Bytes(kept, 16), 0, 16);
  EXPECT_EQ(vault().RestoreInPlace(memory()).size(), 1u);
  EXPECT_EQ(Bytes(source_, 16), std::vector<uint8_t>(16, 0xA1));
  EXPECT_EQ(Bytes(kept, 16), std::vector<uint8_t>(16, 0));
}

// SMM code may save an entry from SMRAM, but a resume writes no entry back that touches SMRAM:
// SMRAM's bytes there stay SMM's own, whatever they held at the save.
TEST_P(VaultPeerTest, ResumeWritesNoEntryBackThatTouchesSmram) {
  struct Case {
    const char *name;
    uint64_t saved_from;
    bool restored;
  };
  const Case cases[] = {
      {"ends where SMRAM starts", sim::kSmramBase - 16, true},
      {"straddles SMRAM's start", sim::kSmramBase - 8, false},
      {"inside SMRAM", sim::kSmramBase + 0x100, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    StartOver();
    std::memset(memory().Bytes(c.saved_from, 16), 0xA1, 16);
    const sim::CpuMode mode = board().runner().SetMode(sim::CpuMode::kSmm);
    EXPECT_EQ(Send({.fields = {c.saved_from, 16}}), EFI_SUCCESS);
    EXPECT_EQ(Status(), EFI_SUCCESS);
    Send(
        {.command = formats::kVaultCommandSetAttributes, .fields = {formats::kVaultAttributeRestoreInPlace}});
    board().runner().SetMode(mode);
    std::memset(memory().Bytes(c.saved_from, 16), 0x5C, 16);

    const std::vector<sim::VaultRestore> restores = vault().RestoreInPlace(memory());
    const std::string said =
        std::string(c.restored ? "restored " : "not restored ") + hostlib::GuidText(kEntry);
    EXPECT_EQ(restores.size(), 1u);
    if (!restores.empty()) EXPECT_EQ(sim::DescribeVaultRestore(restores[0]).substr(0, said.size()), said);
    EXPECT_EQ(Bytes(c.saved_from, 16), std::vector<uint8_t>(16, c.restored ? 0xA1 : 0x5C));
  }
}

INSTANTIATE_ON_BACKENDS(VaultPeerTest);

}  // namespace
}  // namespace board_test
