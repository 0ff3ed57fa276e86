// The vault's side of the shipped image of the driver, under CPU emulation: the store scenario
// of tests/fuzz/store_scenario.h drives the image's real entry points (the DXE lock point's saves,
// the SMM copy's run-time appends with their restore and updates, ScriptSyncEntry), while the
// input decides what the board's vault answers: the Status (a false one, or none written), the
// length a restore leaves, the bytes it restores; the scenario's steps change what the records
// and the table hold between calls. Feedback and snapshot as for the image store fuzzer
// (tests/fuzz/image_blocks.h, tests/fuzz/board_snapshot.h).
//
// Every message the image sends is checked as the vault receives it: well formed, no part of it or
// of the buffers it names in SMRAM when it comes from outside SMM, every buffer it names outside
// SMRAM within the table's pages or the record the sender works on, and no update of the working
// copy past the length with which that copy was saved. The scenario's own checks hold SMRAM byte
// for byte and look for its canaries outside it.
//
// Input: [plant:1][answers:1][answer records of [message:1][status:1][length:1][bytes:1]...][steps
// as the store fuzzers']. Answer record k applies to the message numbered `message` of the run.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "firmware/status.h"
#include "hostlib/byte_reader.h"
#include "sim/backends/image/image_backend.h"
#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/vault_message.h"
#include "sim/services/smm_foundation.h"
#include "tests/fuzz/board_snapshot.h"
#include "tests/fuzz/image_blocks.h"
#include "tests/fuzz/store_scenario.h"

namespace {

constexpr size_t kMaxAnswers = 16;

struct Answer {
  uint8_t message, status, length, bytes;
};

const uint64_t kStatuses[] = {
    EFI_SUCCESS,   formats::kVaultNotAnswered, EFI_BUFFER_TOO_SMALL, EFI_ACCESS_DENIED,
    EFI_NOT_FOUND, EFI_INVALID_PARAMETER,      EFI_OUT_OF_RESOURCES};

std::unique_ptr<fuzz::StoreScenario> scenario;
std::vector<Answer> answers;  // the input's, set in the child
uint32_t messages = 0;        // received in this run

bool Within(uint64_t address, uint64_t length, uint64_t base, uint64_t size) {
  return address >= base && length <= size && address - base <= size - length;
}

// The record the sender works on: the SMM record once the SMM copy owns it, else the shared one.
formats::ScriptTableRecord SendersRecord(sim::Board &board, bool from_smm, uint64_t &at) {
  const uint64_t smm_record = board.GetPcd(formats::kSmmScriptRecordToken);
  if (from_smm && smm_record != 0) {
    const auto record = board.memory().Read<formats::ScriptTableRecord>(smm_record);
    if (record.SmmOwned) {
      at = smm_record;
      return record;
    }
  }
  at = board.GetPcd(formats::kScriptRecordToken);
  return board.memory().Read<formats::ScriptTableRecord>(at);
}

// The rules every message of the image keeps, whatever the vault answered before.
void CheckMessage(sim::Board &board, const sim::VaultMessageRecord &message) {
  const bool from_smm = board.mode() == sim::CpuMode::kSmm;
  const formats::VaultCommand *command = formats::FindVaultCommand(message.command);
  if (command == nullptr || message.size != command->MessageSize() ||
      message.message_length != command->PayloadLength() ||
      message.payload_length != command->PayloadLength())
    scenario->Fail("the image sent a malformed message");
  if (!from_smm && board.memory().OverlapsSmram(message.address, message.size))
    scenario->Fail("a message from outside SMM lies in SMRAM");
  const uint32_t buffer = command->BufferField(), length = command->FieldIndex("length");
  if (buffer < command->FieldCount() && length < command->FieldCount()) {
    const uint64_t base = message.fields[buffer], bytes = message.fields[length];
    if (!from_smm && board.memory().OverlapsSmram(base, bytes))
      scenario->Fail("a message from outside SMM names SMRAM");
    const bool in_smram = board.memory().InSmram(base, bytes);
    if (from_smm && !in_smram && board.memory().OverlapsSmram(base, bytes))
      scenario->Fail("a message from SMM names a buffer reaching into SMRAM");
    uint64_t record_at = 0;
    const formats::ScriptTableRecord record = SendersRecord(board, from_smm, record_at);
    if (bytes != 0 && !in_smram &&
        !Within(base, bytes, record.Base, uint64_t(record.PageCount) * fuzz::kPage) &&
        !Within(base, bytes, record_at, sizeof record))
      scenario->Fail("a message names a buffer outside the table's pages and the record");
  }
  const std::optional<uint64_t> copy_length = scenario->vault_copy_length();
  if (message.command == formats::kVaultCommandUpdate &&
      GuidEquals(message.entry, formats::kScriptDataGuid) && copy_length) {
    const uint64_t offset = message.Field("offset"), bytes = message.Field("length");
    if (offset > *copy_length || bytes > *copy_length - offset)
      scenario->Fail("an update reaches past the length of the working copy");
  }
}

// What a hostile vault makes of a message after answering it.
void AnswerFalsely(sim::Board &board, const sim::VaultMessageRecord &message, uint64_t buffer,
                   const Answer &answer) {
  sim::PhysicalMemory &memory = board.memory();
  if (answer.status != 0) {
    const uint64_t status = kStatuses[(answer.status - 1) % std::size(kStatuses)];
    scenario->Trace("the vault answers status " + std::to_string(status));
    memory.Write<uint64_t>(buffer + formats::kVaultStatusOffset, status);
    // The store takes the working copy back only from a restore that says it succeeded.
    if (message.command == formats::kVaultCommandRestore) scenario->VaultLied();
  }
  if (message.command != formats::kVaultCommandRestore) return;
  const uint64_t room = message.Field("buffer"), sent = message.Field("length");
  const uint64_t length_at = buffer + formats::VaultCommand::FieldOffset(1);
  if (answer.length % 10 != 0) {
    const uint64_t lengths[] = {0, sent - 1, sent + 1, 2 * sent, ~uint64_t(0), 3, 13, 0x10000, 0x7FFFFFFF};
    const uint64_t left = lengths[answer.length % 10 - 1];
    scenario->Trace("the vault leaves restore length " + std::to_string(left));
    memory.Write<uint64_t>(length_at, left);
    scenario->VaultLied();
  }
  // The bytes it restores, within the room the message gave (a vault that writes past it is
  // beyond any client): a header whose total length disagrees, all ones, all zeros.
  if (answer.bytes % 4 == 0 || !memory.Contains(room, sent) || memory.OverlapsSmram(room, sent)) return;
  uint8_t *bytes = memory.Bytes(room, sent);
  const char *what = "";
  if (answer.bytes % 4 == 1 && sent >= fuzz::kTotalLengthAt + 4) {
    std::memset(bytes + fuzz::kTotalLengthAt, 0xFF, 4);
    what = "a header of another total length";
  } else {
    std::memset(bytes, answer.bytes % 4 == 2 ? 0xFF : 0, sent);
    what = answer.bytes % 4 == 2 ? "all ones" : "all zeros";
  }
  scenario->Trace(std::string("the vault restores ") + what);
  scenario->VaultLied();
}

void Boot(uint8_t plant) {
  scenario = std::make_unique<fuzz::StoreScenario>(sim::MakeImageBackend());
  sim::Board &board = scenario->board();
  fuzz::CountImageBlocks(board);
  board.vault().set_rewrite([&board](const sim::VaultMessageRecord &message, uint64_t buffer) {
    CheckMessage(board, message);
    const uint32_t number = messages++;
    for (const Answer &answer : answers) {
      if (answer.message == number) AnswerFalsely(board, message, buffer, answer);
    }
  });
  static_cast<sim::ImageBackend &>(board.backend()).LimitInstructions(2'000'000);
  scenario->StartCopies(plant);
  messages = 0;  // the start-up's messages are the snapshot's
}

void Play(const uint8_t *data, size_t size) {
  hostlib::ByteReader input(data, size);
  input.Skip(1);  // the plant, which chose the snapshot
  const size_t count = input.Read<uint8_t>().value_or(0) % (kMaxAnswers + 1);
  for (size_t i = 0; i < count; ++i) {
    const auto answer = input.Read<Answer>();
    if (!answer) break;
    answers.push_back(*answer);
  }
  scenario->RunSteps(input);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::MakePreparedBoards(fuzz::kPlantings, Boot, Play);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  fuzz::RunOnPreparedBoard(data, size);
  fuzz::PublishImageBlocks();
  return 0;
}
