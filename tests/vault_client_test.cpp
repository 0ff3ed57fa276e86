// The vault client: argument checks before any lookup, EFI_NOT_STARTED without the communication
// protocol, every byte of each message, Status as the only result, and the restore's length.
#include "firmware/smm_communication.h"
#include "firmware/status.h"
#include "sim/formats/guids.h"
#include "sim/formats/vault_message.h"
#include "tests/store_fixture.h"
#include "tests/table_bytes.h"

namespace board_test {
namespace {

class VaultClientTest : public StoreTest {
 protected:
  bool Start() {
    UseUnitsImage();
    const sim::LoadedModule &module = StartHookDxe();
    const std::pair<const char *, uint64_t *> names[] = {{"VaultSave", &save_},
                                                         {"VaultUpdate", &update_},
                                                         {"VaultRestore", &restore_},
                                                         {"VaultSetAttributes", &set_attributes_}};
    for (const auto &[name, address] : names) {
      *address = RequireSymbol(module, name);
      if (*address == 0) return false;
    }
    guid_ = Scratch(16);
    Write(guid_, formats::kScriptDataGuid);
    buffer_ = Scratch(64, 0x5A);
    length_ = Scratch(8);
    return true;
  }
  uint64_t Call(uint64_t routine, const std::vector<uint64_t> &args) {
    return board().CallModule(routine, args, sim::CpuMode::kNormal);
  }
  // The bytes every message begins with, up to and including the entry GUID.
  static std::vector<uint8_t> CommonPart(uint32_t command, uint32_t payload) {
    std::vector<uint8_t> bytes = {0xBD, 0xFE, 0x3C, 0x2A, 0xE8, 0x27, 0x0A, 0x4D,
                                  0x8B, 0x79, 0xD6, 0x88, 0xC2, 0xA3, 0xE1, 0xC0};
    Append(bytes, uint64_t(payload));
    Append(bytes, command);
    Append(bytes, payload);
    Append(bytes, formats::kVaultNotAnswered);
    const uint8_t entry[16] = {0x65, 0xB9, 0xA6, 0xAE, 0xF5, 0xDC, 0x11, 0x43,
                               0xB4, 0xB8, 0x0F, 0x12, 0x46, 0x44, 0x94, 0xD2};
    bytes.insert(bytes.end(), entry, entry + 16);
    return bytes;
  }

  uint64_t save_ = 0, update_ = 0, restore_ = 0, set_attributes_ = 0;
  uint64_t guid_ = 0, buffer_ = 0, length_ = 0;
};

TEST_P(VaultClientTest, WorkedLayoutOfSetAttributes) {
  if (!Start()) return;
  EXPECT_EQ(Call(set_attributes_, {guid_, formats::kVaultAttributeRestoreInPlace}), EFI_NOT_FOUND);
  ASSERT_EQ(vault().Messages().size(), 1u);
  const std::vector<uint8_t> expected = {
      0xBD, 0xFE, 0x3C, 0x2A, 0xE8, 0x27, 0x0A, 0x4D, 0x8B, 0x79, 0xD6, 0x88, 0xC2, 0xA3, 0xE1, 0xC0,
      0x28, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x28, 0x00, 0x00, 0x00,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x65, 0xB9, 0xA6, 0xAE, 0xF5, 0xDC, 0x11, 0x43,
      0xB4, 0xB8, 0x0F, 0x12, 0x46, 0x44, 0x94, 0xD2, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(vault().Messages()[0].size, 64u);
  EXPECT_EQ(vault().Messages()[0].bytes, expected);
}

TEST_P(VaultClientTest, EveryByteOfEachMessage) {
  if (!Start()) return;
  Write<uint64_t>(length_, 64);
  struct Case {
    const char *name;
    uint64_t routine;
    std::vector<uint64_t> args;
    uint32_t command;
    std::vector<uint64_t> fields;
  };
  const Case cases[] = {
      {"save", save_, {guid_, buffer_, 64}, formats::kVaultCommandSave, {buffer_, 64}},
      {"update at offset 0",
       update_,
       {guid_, 0, buffer_ + 8, 16},
       formats::kVaultCommandUpdate,
       {0, buffer_ + 8, 16}},
      {"update at offset 7", update_, {guid_, 7, buffer_, 1}, formats::kVaultCommandUpdate, {7, buffer_, 1}},
      {"restore with neither", restore_, {guid_, 0, 0}, formats::kVaultCommandRestore, {0, 0}},
      {"restore with both",
       restore_,
       {guid_, buffer_, length_},
       formats::kVaultCommandRestore,
       {buffer_, 64}},
      {"set attributes, any bits",
       set_attributes_,
       {guid_, 0xF0F0},
       formats::kVaultCommandSetAttributes,
       {0xF0F0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    vault().ClearMessages();
    Call(c.routine, c.args);
    ASSERT_EQ(vault().Messages().size(), 1u);
    const formats::VaultCommand &command = *formats::FindVaultCommand(c.command);
    ASSERT_EQ(c.fields.size(), command.FieldCount());
    std::vector<uint8_t> expected = CommonPart(c.command, command.PayloadLength());
    for (uint64_t field : c.fields) Append(expected, field);
    EXPECT_EQ(vault().Messages()[0].size, command.MessageSize());
    EXPECT_EQ(vault().Messages()[0].bytes, expected);
  }
}

TEST_P(VaultClientTest, ArgumentErrorsAreRefusedBeforeAnyLookup) {
  if (!Start()) return;
  const uint64_t g = guid_, b = buffer_, n = length_;
  struct Case {
    const char *name;
    uint64_t routine;
    std::vector<uint64_t> args;
  };
  const Case cases[] = {
      {"save without GUID", save_, {0, b, 16}},
      {"save without buffer", save_, {g, 0, 16}},
      {"save of zero bytes", save_, {g, b, 0}},
      {"update without GUID", update_, {0, 0, b, 16}},
      {"update without buffer", update_, {g, 0, 0, 16}},
      {"update of zero bytes", update_, {g, 4, b, 0}},
      {"restore without GUID", restore_, {0, 0, 0}},
      {"restore with buffer, no length", restore_, {g, b, 0}},
      {"restore with length, no buffer", restore_, {g, 0, n}},
      {"set attributes without GUID", set_attributes_, {0, 1}},
  };
  for (bool communication : {true, false}) {
    if (!communication) board().RemoveProtocol(formats::kSmmCommunicationProtocolGuid);
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (communication ? "" : ", no communication protocol"));
      const size_t lookups = board().CountCalls("LocateProtocol");
      EXPECT_EQ(Call(c.routine, c.args), EFI_INVALID_PARAMETER);
      EXPECT_EQ(board().CountCalls("LocateProtocol"), lookups);
      EXPECT_TRUE(vault().Messages().empty());
    }
  }
}

TEST_P(VaultClientTest, WithoutTheCommunicationProtocolNothingStarts) {
  if (!Start()) return;
  board().RemoveProtocol(formats::kSmmCommunicationProtocolGuid);
  Write<uint64_t>(length_, 0x1234);
  EXPECT_EQ(Call(save_, {guid_, buffer_, 8}), EFI_NOT_STARTED);
  EXPECT_EQ(Call(update_, {guid_, 0, buffer_, 8}), EFI_NOT_STARTED);
  EXPECT_EQ(Call(restore_, {guid_, 0, 0}), EFI_NOT_STARTED);
  EXPECT_EQ(Call(restore_, {guid_, buffer_, length_}), EFI_NOT_STARTED);
  EXPECT_EQ(Read<uint64_t>(length_), 0x1234u) << "nothing was sent, so nothing comes back";
  EXPECT_EQ(Call(set_attributes_, {guid_, 1}), EFI_NOT_STARTED);
  EXPECT_TRUE(vault().Messages().empty());
}

TEST_P(VaultClientTest, UnansweredMessagesReturnAllOnes) {
  for (bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent vault" : "Communicate fails");
    StartOver();
    if (!Start()) return;
    Write<uint64_t>(length_, 64);
    vault().set_silent(silent);
    if (!silent) board().FailService("Communicate", EFI_UNSUPPORTED, 5);
    EXPECT_EQ(Call(save_, {guid_, buffer_, 8}), formats::kVaultNotAnswered);
    EXPECT_EQ(Call(update_, {guid_, 0, buffer_, 8}), formats::kVaultNotAnswered);
    EXPECT_EQ(Call(restore_, {guid_, buffer_, length_}), formats::kVaultNotAnswered);
    EXPECT_EQ(Read<uint64_t>(length_), 64u) << "the length as it was sent";
    EXPECT_EQ(Call(set_attributes_, {guid_, 1}), formats::kVaultNotAnswered);
    EXPECT_TRUE(vault().Entries().empty());
  }
}

TEST_P(VaultClientTest, RestoreHandsBackTheLengthWhateverTheStatus) {
  if (!Start()) return;
  const uint64_t unknown = Scratch(16, 0x99);
  // The entry is 40 bytes long, between the two lengths offered below, so 16 is too small and 64
  // is enough.
  ASSERT_EQ(Call(save_, {guid_, buffer_, 40}), EFI_SUCCESS);
  const uint64_t target = Scratch(64, 0);

  struct Case {
    const char *name;
    uint64_t guid, buffer, length_in;
    uint64_t status, length_out;
  };
  // A length of 16 comes back as 40, the size needed, even though the restore fails. For an
  // unknown entry there is no size to report and 16 stays 16. An offer of 64 shrinks to the 40
  // bytes written.
  const Case cases[] = {
      {"buffer too small", guid_, target, 16, EFI_BUFFER_TOO_SMALL, 40},
      {"unknown entry", unknown, target, 16, EFI_NOT_FOUND, 16},
      {"fits", guid_, target, 64, EFI_SUCCESS, 40},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Write<uint64_t>(length_, c.length_in);
    EXPECT_EQ(Call(restore_, {c.guid, c.buffer, length_}), c.status);
    EXPECT_EQ(Read<uint64_t>(length_), c.length_out);
  }
  EXPECT_EQ(Bytes(target, 40), std::vector<uint8_t>(40, 0x5A));
  // The last 24 of the 64 bytes stay zero, so a restore writes the entry's length and not the
  // length offered.
  EXPECT_EQ(Bytes(target + 40, 24), std::vector<uint8_t>(24, 0));
}

INSTANTIATE_ON_BACKENDS(VaultClientTest);

}  // namespace
}  // namespace board_test
