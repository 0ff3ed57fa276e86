// The vault peer's message handling: a sequence of messages of arbitrary bytes and sizes handed to
// it as Communicate would hand them. Whatever they hold, the vault must not crash, must touch no
// board memory but the message and the buffers it names, must keep within its entries (the
// sanitizers watch those), and must answer every message that reached it with a Status.
//
// Input: records of [flags:1][size:2][bytes...]. Flag bits 2, 3 and 4 point the field at offset
// 56, 64 or 72 into a data area, so that saves, updates and restores reach real bytes; bit 1 hands
// the vault a size other than the bytes given; bit 5 points those fields into SMRAM instead, which a
// message from outside SMM may not name. Bit 6 hands the message over through the Communicate
// service instead, as module code would, with one more byte choosing where the message (low
// nibble) and the size variable (high nibble) lie: in board memory, in SMRAM, outside board memory,
// nowhere (NULL), or the size inside the message itself. Bit 7 makes the caller SMM code.
#include <cstdint>
#include <cstring>
#include <string>

#include "firmware/status.h"
#include "hostlib/byte_reader.h"
#include "scriptstore/vault_message.h"
#include "sim/backends/native/native_backend.h"
#include "sim/board.h"
#include "sim/checks/memory_watch.h"
#include "sim/formats/guids.h"
#include "sim/formats/vault_message.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

constexpr uint64_t kMessagePages = 2;
constexpr uint64_t kDataPages = 4;

void AimFieldsAtData(uint8_t flags, uint8_t *message, uint64_t size, uint64_t data) {
  for (uint32_t field_index = 0; field_index < formats::kVaultMaxFields; ++field_index) {
    const uint64_t at = formats::VaultCommand::FieldOffset(field_index);
    if ((flags & (4 << field_index)) == 0 || at + formats::kVaultFieldSize > size) continue;
    uint64_t field;
    std::memcpy(&field, message + at, 8);
    const uint64_t target = (flags & 0x20) ? sim::kSmramBase : data;
    field = target + field % (kDataPages * sim::kPageSize);
    std::memcpy(message + at, &field, 8);
  }
}

// Where Communicate finds the message and the size variable.
struct Messenger {
  uint64_t buffer, size;
};

constexpr uint64_t kOutsideMemory = 0x1000;

uint64_t Place(uint8_t choice, uint64_t board_memory, uint64_t smram) {
  switch (choice % 4) {
    case 0:
      return board_memory;
    case 1:
      return smram;
    case 2:
      return kOutsideMemory;
    default:
      return 0;
  }
}

// Calls the board's Communicate service with the messenger, as module code in the board's mode.
uint64_t CallCommunicate(sim::Board &board, const Messenger &messenger) {
  const uint64_t interface = *board.LocateProtocol(formats::kSmmCommunicationProtocolGuid);
  for (int i = 0; board.ServiceAt(i) != nullptr; ++i) {
    if (board.ServiceAt(i)->name != std::string("Communicate")) continue;
    const uint64_t args[] = {interface, messenger.buffer, messenger.size, 0};
    sim::ArrayArgReader reader(args);
    return board.Invoke(*board.ServiceAt(i), reader);
  }
  fuzz::Broken("the board has no Communicate service");
}

bool Overlaps(uint64_t address, uint64_t length, uint64_t base, uint64_t size) {
  return address < base + size && base < address + length;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  sim::Board board(sim::MakeNativeBackend());
  sim::PhysicalMemory &memory = board.memory();
  const uint64_t message = memory.AllocatePages(kMessagePages, EfiBootServicesData);
  const uint64_t area = memory.AllocatePages(kDataPages, EfiBootServicesData);
  sim::MemoryWatch watch(memory);
  watch.Permit(message, kMessagePages * sim::kPageSize);
  watch.Permit(area, kDataPages * sim::kPageSize);
  // A message and a size variable in SMRAM, for SMM callers and for callers outside SMM that name
  // them anyway.
  const uint64_t smram_message = memory.AllocateSmramPool(kMessagePages * sim::kPageSize);
  const uint64_t smram_size = memory.AllocateSmramPool(8);
  const uint64_t size_variable = memory.AllocatePages(1, EfiBootServicesData);
  watch.ScanOnly(area - (256 << 10), sim::kSmramBase + (256 << 10));

  hostlib::ByteReader input(data, size);
  while (auto flags = input.Read<uint8_t>()) {
    const auto wanted = input.Read<uint16_t>();
    if (!wanted) break;
    const uint64_t given = std::min<uint64_t>(*wanted % (kMessagePages * sim::kPageSize), input.remaining());
    uint8_t *bytes = memory.Bytes(message, kMessagePages * sim::kPageSize);
    std::memset(bytes, 0, kMessagePages * sim::kPageSize);
    std::memcpy(bytes, input.here(), given);
    input.Skip(given);
    AimFieldsAtData(*flags, bytes, given, area);
    // A size the bytes do not match: the vault reads only what it is told it may.
    const uint64_t handed = (*flags & 2) ? *wanted % (kMessagePages * sim::kPageSize + 64) : given;

    if (*flags & 0x40) {
      const auto where = input.Read<uint8_t>();
      if (!where) break;
      const sim::CpuMode mode = (*flags & 0x80) ? sim::CpuMode::kSmm : sim::CpuMode::kNormal;
      Messenger messenger{Place(*where & 0xF, message, smram_message), 0};
      const uint8_t size_place = *where >> 4;
      messenger.size = size_place == 4 ? message + 16 : Place(size_place, size_variable, smram_size);
      if (messenger.buffer == smram_message) std::memcpy(memory.Bytes(smram_message, given), bytes, given);
      for (uint64_t size_at : {size_variable, smram_size}) memory.Write<uint64_t>(size_at, handed);
      const std::vector<uint8_t> smram_before = std::vector<uint8_t>(
          memory.Bytes(sim::kSmramBase, 1 << 16), memory.Bytes(sim::kSmramBase, 1 << 16) + (1 << 16));
      const sim::CpuMode saved = board.runner().SetMode(mode);
      const uint64_t result = CallCommunicate(board, messenger);
      board.runner().SetMode(saved);
      const bool names_smram = Overlaps(messenger.buffer, formats::kVaultCommunicateHeaderSize,
                                        sim::kSmramBase, sim::kSmramSize) ||
                               Overlaps(messenger.size, 8, sim::kSmramBase, sim::kSmramSize);
      const bool unreachable = messenger.buffer == kOutsideMemory || messenger.size == kOutsideMemory;
      if (mode == sim::CpuMode::kNormal && names_smram) {
        if (result != EFI_ACCESS_DENIED)
          fuzz::Broken("Communicate served a messenger outside SMM that names SMRAM");
        if (std::memcmp(memory.Bytes(sim::kSmramBase, 1 << 16), smram_before.data(), 1 << 16) != 0)
          fuzz::Broken("a messenger outside SMM changed SMRAM");
      }
      if (unreachable && result != EFI_ACCESS_DENIED)
        fuzz::Broken("Communicate served a messenger outside board memory");
      if (mode == sim::CpuMode::kSmm) watch.Permit(smram_message, kMessagePages * sim::kPageSize);
      continue;
    }
    const size_t before = board.vault().Messages().size();
    const uint64_t result = board.vault().Receive(message, handed);
    if (board.vault().Messages().size() != before + 1) fuzz::Broken("a message left no record");
    const sim::VaultMessageRecord &record = board.vault().Messages().back();
    const bool fits = handed >= formats::kVaultStatusOffset + 8 && handed <= kMessagePages * sim::kPageSize;
    const bool addressed = record.decoded && GuidEquals(record.header_guid, formats::kVaultMessageGuid);
    if (fits && addressed) {
      if (result != EFI_SUCCESS) fuzz::Broken("a message for the vault was not delivered");
      if (!record.status || memory.Read<uint64_t>(message + formats::kVaultStatusOffset) != *record.status ||
          *record.status == formats::kVaultNotAnswered) {
        fuzz::Broken("a delivered message was left without a Status");
      }
      // The field that names the caller's buffer, for a command that has one.
      const formats::VaultCommand *command = formats::FindVaultCommand(record.command);
      const uint32_t buffer = command != nullptr ? command->BufferField() : formats::kVaultMaxFields;
      const bool names_buffer = command != nullptr && buffer < command->FieldCount();
      const bool aimed_at_smram = (*flags & 0x20) && (*flags & (4 << buffer));
      if (names_buffer && aimed_at_smram && *record.status == EFI_SUCCESS) {
        fuzz::Broken("a message from outside SMM made the vault reach SMRAM");
      }
      // A command that fills the caller's buffer writes the entry where it was told: that buffer
      // is the caller's, wherever it lies. (The length the message returns may itself lie in that
      // buffer, so it is taken from the entry.)
      const sim::VaultEntry *entry = board.vault().Find(record.entry);
      if (names_buffer && command->fields[buffer].kind == formats::VaultFieldKind::kBufferWritten &&
          *record.status == EFI_SUCCESS && entry != nullptr) {
        watch.Permit(record.fields[buffer], entry->bytes.size());
      }
    } else if (result == EFI_SUCCESS) {
      fuzz::Broken("a message the vault cannot answer was reported as delivered");
    }
  }
  const auto strays = watch.Strays();
  if (!strays.empty())
    fuzz::Broken("the vault wrote outside the message and its buffers:\n" +
                 sim::MemoryWatch::Describe(strays));
  return 0;
}
