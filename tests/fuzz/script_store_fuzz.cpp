// The resume script store as a state machine. Two copies of the driver run on a fresh board, one
// outside SMM (it creates the shared record) and one in SMM. The input is a sequence of steps:
// appends of 0 to 255 bytes by either copy (each node written in full and synced, as the register
// walker does), both ready-to-lock points, closes, vault and allocation failures, and writes by the
// operating system into the table and the ACPI NVS record after the hand-over. After every step
// the board is compared with a small reference model of both records, the table's bytes and the
// vault's two table copies, and the store's invariants are checked; at the end no byte may have
// changed outside the table's pages and the two records. A finding prints the steps up to the one
// that broke a rule: the shortest sequence that fails.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "firmware/status.h"
#include "scriptstore/script_table.h"
#include "scriptstore/script_vault_entries.h"
#include "sim/backends/native/native_backend.h"
#include "sim/board.h"
#include "sim/checks/memory_watch.h"
#include "sim/checks/store_invariants.h"
#include "sim/core/byte_reader.h"
#include "sim/formats/guids.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/services/smm_foundation.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxSteps = 48;
constexpr uint64_t kPage = board::kScriptPageSize;
constexpr uint64_t kTotalLengthAt = board::kScriptTotalLengthOffset;
constexpr uint32_t kHeader = sizeof(board::ScriptTableHeader);
constexpr uint32_t kTerminator = sizeof(board::ScriptTerminator);
constexpr uint16_t kNodeOpCode = 0x00E0;  // a node the resume path does not replay
constexpr uint64_t kDeviceError = STATUS_ERROR_BIT | 7;

struct StoreCopy {
  sim::CpuMode mode;
  uint64_t reserve, sync, close;
};

// The vault as the store sees it: the working copy and the copy made at the close. Messages that
// a failure swallows change nothing.
struct VaultModel {
  std::optional<Bytes> data, lock;
  int failures = 0;  // Communicate calls still to fail

  bool Delivered() {
    if (failures == 0) return true;
    --failures;
    return false;
  }
  void Save(std::optional<Bytes> &entry, const Bytes &bytes) {
    if (Delivered() && !smm_only) entry = bytes;
  }
  bool smm_only = false;  // once SMM is locked, the vault serves no code outside SMM
  void Update(std::optional<Bytes> &entry, uint64_t offset, const uint8_t *bytes, uint64_t length) {
    if (length == 0) return;  // refused by the client: nothing is sent
    if (!Delivered() || !entry || offset > entry->size() || length > entry->size() - offset) return;
    std::memcpy(entry->data() + offset, bytes, length);
  }
};

class Model {
 public:
  board::ScriptTableRecord shared{}, smm{};
  bool switched = false;  // the SMM copy works on the SMM record
  uint64_t vault_copy_length = 0;
  Bytes table;  // the table's pages as the store and its writers left them
  VaultModel vault;
  int allocation_failures = 0;
  bool table_tampered = false;  // by the operating system, and not yet put back from the vault
  bool shared_tampered = false;
  bool expect_new_base = false;

  // Returns the expected room's offset from the (possibly new) Base, or nothing for NULL.
  std::optional<uint64_t> Reserve(bool smm_copy, uint8_t size) {
    board::ScriptTableRecord &record = (smm_copy && switched) ? smm : shared;
    if (!record.Frozen) {
      if (record.SmmOwned) return std::nullopt;
      return ReserveBootTime(record, size);
    }
    if (!record.SmmOwned) return std::nullopt;
    return ReserveRunTime(record, size);
  }

  void Sync(bool smm_copy, uint64_t offset) {
    const board::ScriptTableRecord &record = (smm_copy && switched) ? smm : shared;
    if (!record.Frozen || !record.SmmOwned || offset >= vault_copy_length) return;
    vault.Update(vault.data, offset, table.data() + offset, vault_copy_length - offset);
  }

  void Close(board::ScriptTableRecord &record) {
    if (record.Base == 0) return;
    std::memcpy(table.data() + record.Length, &board::kScriptTerminator, kTerminator);
    const uint32_t total = record.Length + kTerminator;
    std::memcpy(table.data() + kTotalLengthAt, &total, sizeof total);
  }

  void DxeLock() {
    if (shared.Frozen) return;
    Close(shared);
    shared.Frozen = 1;
    const Bytes closed(table.begin(), table.begin() + (shared.Base ? shared.Length + kTerminator : 0));
    if (shared.Base != 0) vault.Save(vault.data, closed);
    vault.Delivered();  // set-attributes
    if (shared.Base != 0) vault.Save(vault.lock, closed);
    vault.Delivered();  // the base entry's save
    vault.Delivered();  // and its set-attributes
  }

  void SmmLock() {
    if (switched) return;
    DxeLock();
    vault.smm_only = true;
    if (smm.Base == 0) smm = shared;
    switched = true;
    smm.SmmOwned = 1;
    vault_copy_length = uint64_t(smm.Length) + kTerminator;
  }

 private:
  bool Allocate() {
    if (allocation_failures == 0) return true;
    --allocation_failures;
    return false;
  }

  std::optional<uint64_t> ReserveBootTime(board::ScriptTableRecord &record, uint8_t size) {
    if (record.Base == 0) {
      if (!Allocate()) return std::nullopt;
      // New pages hold what the board fills them with; the store writes the header's fields alone.
      table.assign(board::kScriptFirstPageCount * kPage, sim::kFreshMemoryFill);
      const board::ScriptNodeHead head{board::kScriptTableHeaderOpCode, kHeader};
      const uint32_t total = 0;
      std::memcpy(table.data(), &head, sizeof head);
      std::memcpy(table.data() + kTotalLengthAt, &total, sizeof total);
      record.Base = 1;  // known once the board has it
      record.Length = kHeader;
      record.PageCount = board::kScriptFirstPageCount;
      expect_new_base = true;
    }
    const uint64_t length = record.Length;
    if ((uint64_t(record.PageCount) - board::kScriptReservedPages) * kPage < length + size + kTerminator) {
      if (record.PageCount + board::kScriptGrowthPages > 0xFFFF || !Allocate()) return std::nullopt;
      table.resize((record.PageCount + board::kScriptGrowthPages) * kPage, sim::kFreshMemoryFill);
      record.PageCount += board::kScriptGrowthPages;
      expect_new_base = true;
    }
    record.Length = uint32_t(length + size);
    return length;
  }

  std::optional<uint64_t> ReserveRunTime(board::ScriptTableRecord &record, uint8_t size) {
    if (record.Base == 0) return std::nullopt;
    uint32_t total;
    std::memcpy(&total, table.data() + kTotalLengthAt, sizeof total);
    if (total != uint64_t(record.Length) + kTerminator) {
      uint64_t n = vault_copy_length;
      if (vault.Delivered() && vault.lock) {
        const uint64_t given = n;
        n = vault.lock->size();
        if (given >= n) {
          std::memcpy(table.data(), vault.lock->data(), n);
          table_tampered = false;
        }
      }
      vault.Update(vault.data, 0, table.data(), n);
      record.Length = uint32_t(vault_copy_length - kTerminator);
    }
    std::optional<uint64_t> room;
    const uint64_t length = record.Length;
    if (length + size + kTerminator <= uint64_t(record.PageCount) * kPage) {
      room = length;
      record.Length = uint32_t(length + size);
      Close(record);
    }
    if (size != 0) vault.Update(vault.data, kTotalLengthAt, table.data() + kTotalLengthAt, sizeof(uint32_t));
    return room;
  }
};

class StoreFuzz {
 public:
  StoreFuzz() : board_(sim::MakeNativeBackend()) {
    dxe_ = Start(sim::CpuMode::kNormal);
    smm_copy_ = Start(sim::CpuMode::kSmm);
    record_ = board_.GetPcd(board::kScriptRecordToken);
    smm_record_ = board_.GetPcd(board::kSmmScriptRecordToken);
    if (record_ == 0 || smm_record_ == 0) fuzz::Broken("the store did not start");
    watch_.emplace(board_.memory());
    watch_->Permit(record_, sizeof(board::ScriptTableRecord));
    watch_->Permit(smm_record_, sizeof(board::ScriptTableRecord));
    // Everything the store is handed lies just below SMRAM; the SMM record lies at its start.
    watch_->ScanOnly(LowestGrant() - (256 << 10), sim::kSmramBase + (256 << 10));
  }

  void Run(const uint8_t *data, size_t size) {
    sim::ByteReader input(data, size);
    for (size_t step = 0; step < kMaxSteps; ++step) {
      const auto op = input.Read<uint8_t>();
      const auto arg = input.Read<uint8_t>();
      if (!op || !arg) break;
      Step(*op % 8, *arg, input);
      Check();
    }
    const auto strays = watch_->Strays();
    if (!strays.empty())
      Fail("bytes changed outside the table's pages and the records:\n" + sim::MemoryWatch::Describe(strays));
  }

 private:
  StoreCopy Start(sim::CpuMode mode) {
    const sim::LoadedModule &module = board_.Load(sim::ModuleKind::kPlatformHookDxe, mode);
    board_.RunDxeEntry(module);
    StoreCopy copy{mode, board_.Symbol(module, "ScriptReserveEntry"),
                   board_.Symbol(module, "ScriptSyncEntry"), board_.Symbol(module, "ScriptCloseTable")};
    if (!copy.reserve || !copy.sync || !copy.close) fuzz::Broken("the store's routines are not exported");
    return copy;
  }

  void Step(uint8_t op, uint8_t arg, sim::ByteReader &input) {
    switch (op) {
      case 0:
      case 1:
        return Append(op == 1, arg);
      case 2:
        if (os_running_) return;  // the DXE phase is over once the OS runs
        trace_ += "DXE SMM ready-to-lock\n";
        sim::InstallDxeSmmReadyToLock(board_);
        model_.DxeLock();
        dxe_locked_ = true;
        return;
      case 3:
        if (!dxe_locked_) return;  // the platform reaches this point after the DXE one
        trace_ += "SMM ready-to-lock\n";
        sim::InstallSmmReadyToLock(board_);
        model_.SmmLock();
        return;
      case 4:
        trace_ += "the next " + std::to_string(arg % 4 + 1) + " vault message(s) fail\n";
        board_.FailService("Communicate", kDeviceError, arg % 4 + 1);
        model_.vault.failures += arg % 4 + 1;
        return;
      case 5:
        trace_ += "the next " + std::to_string(arg % 3 + 1) + " allocation(s) fail\n";
        board_.FailService("AllocatePages", EFI_OUT_OF_RESOURCES, arg % 3 + 1);
        model_.allocation_failures += arg % 3 + 1;
        return;
      case 6:
        return OsWriteTable(arg, input);
      default:
        if (arg % 3 == 0) return OsWriteTotalLength(input);
        if (arg % 3 == 1) return OsWriteSharedRecord(input);
        return CloseBySmm();
    }
  }

  void Append(bool by_smm, uint8_t size) {
    if (!by_smm && os_running_) return;  // the copy outside SMM does not run once the OS does
    trace_ += std::string(by_smm ? "SMM" : "DXE") + " copy appends " + std::to_string(size) + " bytes\n";
    const StoreCopy &copy = by_smm ? smm_copy_ : dxe_;
    const uint64_t room = board_.CallModule(copy.reserve, {size}, copy.mode);
    const std::optional<uint64_t> expected = model_.Reserve(by_smm, size);
    AdoptNewBase();
    const board::ScriptTableRecord &record = (by_smm && model_.switched) ? model_.smm : model_.shared;
    if (!expected) {
      if (room != 0) Fail("the store gave room where it must give none");
    } else if (room != record.Base + *expected) {
      Fail("the room is not at the end of the table");
    }
    if (room != 0) WriteNode(room, *expected, size);
    board_.CallModule(copy.sync, {room}, copy.mode);
    model_.Sync(by_smm, room - record.Base);
  }

  // The whole node, head first, as a writer fills its room; sizes below a head hold none.
  void WriteNode(uint64_t room, uint64_t offset, uint8_t size) {
    uint8_t node[255];
    for (int i = 0; i < size; ++i) node[i] = uint8_t(0x40 + i + ++serial_);
    if (size >= sizeof(board::ScriptNodeHead)) {
      const board::ScriptNodeHead head{kNodeOpCode, size};
      std::memcpy(node, &head, sizeof head);
    }
    std::memcpy(board_.memory().Bytes(room, size), node, size);
    std::memcpy(model_.table.data() + offset, node, size);
  }

  void OsWriteTable(uint8_t value, sim::ByteReader &input) {
    const auto where = input.Read<uint16_t>();
    if (!where || !model_.switched || model_.smm.Base == 0) return;
    const uint64_t offset = *where % (model_.smm.Length + kTerminator);
    trace_ += "OS writes " + std::to_string(value) + " at table offset " + std::to_string(offset) + "\n";
    board_.memory().Write<uint8_t>(model_.smm.Base + offset, value);
    model_.table[offset] = value;
    model_.table_tampered = true;
    os_running_ = true;
  }

  void OsWriteTotalLength(sim::ByteReader &input) {
    const auto total = input.Read<uint32_t>();
    if (!total || !model_.switched || model_.smm.Base == 0) return;
    trace_ += "OS writes TotalLength " + std::to_string(*total) + "\n";
    board_.memory().Write<uint32_t>(model_.smm.Base + kTotalLengthAt, *total);
    std::memcpy(model_.table.data() + kTotalLengthAt, &*total, sizeof *total);
    model_.table_tampered = true;
    os_running_ = true;
  }

  // The ACPI NVS record after the hand-over: the SMM copy must not follow it.
  void OsWriteSharedRecord(sim::ByteReader &input) {
    const auto where = input.Read<uint8_t>();
    const auto value = input.Read<uint8_t>();
    if (!where || !value || !model_.switched) return;
    const uint64_t offset = *where % sizeof(board::ScriptTableRecord);
    trace_ +=
        "OS writes " + std::to_string(*value) + " at ACPI NVS record offset " + std::to_string(offset) + "\n";
    board_.memory().Write<uint8_t>(record_ + offset, *value);
    reinterpret_cast<uint8_t *>(&model_.shared)[offset] = *value;
    model_.shared_tampered = true;
    os_running_ = true;
  }

  void CloseBySmm() {
    if (!model_.switched) return;  // at boot time only the lock point closes the table
    trace_ += "SMM copy closes the table\n";
    board_.CallModule(smm_copy_.close, {}, sim::CpuMode::kSmm);
    model_.Close(model_.smm);
  }

  uint64_t LowestGrant() {
    uint64_t lowest = sim::kSmramBase;
    for (const auto &grant : board_.memory().Grants()) {
      if (!board_.memory().InSmram(grant.base, 1)) lowest = std::min(lowest, grant.base);
    }
    return lowest;
  }

  void AdoptNewBase() {
    if (!model_.expect_new_base) return;
    model_.expect_new_base = false;
    const uint64_t base = board_.memory().Read<board::ScriptTableRecord>(record_).Base;
    if (base == 0 || base == model_.shared.Base) Fail("the table did not get its new pages");
    model_.shared.Base = base;
  }

  void Check() {
    sim::PhysicalMemory &memory = board_.memory();
    if (std::memcmp(memory.Bytes(record_, 16), &model_.shared, 16) != 0)
      Fail("the ACPI NVS record differs from the model");
    const board::ScriptTableRecord smm = memory.Read<board::ScriptTableRecord>(smm_record_);
    if (std::memcmp(&smm, &model_.smm, 16) != 0) Fail("the SMM record differs from the model");
    const board::ScriptTableRecord &current = model_.switched ? model_.smm : model_.shared;
    if (current.Base != 0) {
      const uint64_t length = current.Length + (current.Frozen ? kTerminator : 0);
      if (std::memcmp(memory.Bytes(current.Base, length), model_.table.data(), length) != 0) {
        Fail("the table's bytes differ from the model");
      }
    }
    CheckVaultEntry(board::kScriptDataGuid, model_.vault.data, "working copy");
    CheckVaultEntry(board::kScriptLockCopyGuid, model_.vault.lock, "copy made at the close");
    if (!model_.table_tampered && !model_.shared_tampered) {
      const std::string broken = sim::CheckStoreInvariants(board_, false);
      if (!broken.empty()) Fail("an invariant broke: " + broken);
    }
  }

  void CheckVaultEntry(const EFI_GUID &guid, const std::optional<Bytes> &expected, const char *name) {
    const sim::VaultEntry *entry = board_.vault().Find(guid);
    if (!entry != !expected || (entry && entry->bytes != *expected))
      Fail(std::string("the vault's ") + name + " differs from the model");
  }

  [[noreturn]] void Fail(const std::string &why) { fuzz::Broken(why + "\nafter these steps:\n" + trace_); }

  sim::Board board_;
  StoreCopy dxe_{}, smm_copy_{};
  uint64_t record_ = 0, smm_record_ = 0;
  std::optional<sim::MemoryWatch> watch_;
  Model model_;
  bool dxe_locked_ = false;
  bool os_running_ = false;
  int serial_ = 0;
  std::string trace_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StoreFuzz fuzz;
  fuzz.Run(data, size);
  return 0;
}
