// The resume script store as a state machine, shared by the host and the image store fuzzers. Two
// copies of the driver run on a fresh board, one outside SMM (it creates the shared record) and
// one in SMM. The input is a sequence of steps:
// appends of 0 to 255 bytes by either copy (each node written in full and synced, as the register
// walker does), both ready-to-lock points, closes, vault and allocation failures, and writes by the
// operating system into the table and the ACPI NVS record after the hand-over. It also plays the
// attacker: the input's first byte may plant token 63 before the SMM copy loads; between the lock
// points a DXE driver may rewrite the ACPI NVS record (its table moved into SMRAM, above 4 GiB or
// away, a page count too small, Frozen cleared); after the lock the OS may point the network
// device's BAR into SMRAM or move the bridge's bus numbers before the SMM copy's slot 4 runs. After
// every step the board is compared with a small reference model of both records, the table's bytes
// and the vault's two table copies, and the store's invariants are checked; no SMRAM byte may
// change but the SMM record's, and no SMRAM byte may reach a caller's record. At the end no byte
// may have changed outside the table's pages and the two records, no SMRAM byte outside what SMM
// code may change itself, and no canary planted in SMRAM may be found outside it (board memory,
// the vault's entries). A finding prints the steps up to the one that broke a rule: the shortest
// sequence that fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "firmware/pci.h"
#include "firmware/status.h"
#include "hostlib/byte_reader.h"
#include "scriptstore/script_table.h"
#include "scriptstore/script_vault_entries.h"
#include "sim/board.h"
#include "sim/checks/memory_watch.h"
#include "sim/checks/smram_guard.h"
#include "sim/checks/store_invariants.h"
#include "sim/components/default_devices.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/pcd_tokens.h"
#include "sim/formats/script_table.h"
#include "sim/services/smm_foundation.h"
#include "tests/fuzz/fuzz_support.h"

namespace fuzz {

using Bytes = std::vector<uint8_t>;

constexpr size_t kMaxSteps = 48;
constexpr uint8_t kPlantings = 4;  // the ways StartCopies may plant token 63
constexpr uint64_t kPage = formats::kScriptPageSize;
constexpr uint64_t kTotalLengthAt = formats::kScriptTotalLengthOffset;
constexpr uint32_t kHeader = sizeof(formats::ScriptTableHeader);
constexpr uint32_t kTerminator = sizeof(formats::ScriptTerminator);
constexpr uint16_t kNodeOpCode = 0x00E0;  // a node the resume path does not replay
constexpr uint64_t kDeviceError = STATUS_ERROR_BIT | 7;
constexpr uint64_t kSmramChecked = 64 << 10;    // the SMRAM pool lies at its start
constexpr uint32_t kAbsentWindow = 0xC0000000;  // no memory or device answers there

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
  formats::ScriptTableRecord shared{}, smm{};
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
    formats::ScriptTableRecord &record = (smm_copy && switched) ? smm : shared;
    if (!HoldsLength(record)) return std::nullopt;
    // Before the hand-over the SMM copy appends through the ACPI NVS record only while it is open.
    if (smm_copy && !switched && (!Trusted(record, false) || record.Frozen || record.SmmOwned))
      return std::nullopt;
    if (!record.Frozen) {
      if (record.SmmOwned) return std::nullopt;
      return ReserveBootTime(record, size);
    }
    if (!record.SmmOwned) return std::nullopt;
    return ReserveRunTime(record, size);
  }

  void Sync(bool smm_copy, uint64_t offset) {
    const formats::ScriptTableRecord &record = (smm_copy && switched) ? smm : shared;
    if (!record.Frozen || !record.SmmOwned || offset >= vault_copy_length) return;
    vault.Update(vault.data, offset, table.data() + offset, vault_copy_length - offset);
  }

  void Close(formats::ScriptTableRecord &record) {
    if (record.Base == 0) return;
    std::memcpy(table.data() + record.Length, &formats::kScriptTerminator, kTerminator);
    const uint32_t total = record.Length + kTerminator;
    std::memcpy(table.data() + kTotalLengthAt, &total, sizeof total);
  }

  // What the SMM copy accepts of the ACPI NVS record (it lies outside SMRAM).
  static bool Trusted(const formats::ScriptTableRecord &record, bool require_frozen) {
    if (record.Base == 0) return true;
    const uint64_t bytes = uint64_t(record.PageCount) * kPage;
    const bool outside_smram =
        record.Base + bytes <= sim::kSmramBase || record.Base >= sim::kSmramBase + sim::kSmramSize;
    const bool outside_config_space = record.Base + bytes <= PCIE_CONFIG_BASE ||
                                      record.Base >= uint64_t(PCIE_CONFIG_BASE) + PCIE_CONFIG_SIZE;
    return (record.Frozen || !require_frozen) && record.PageCount >= formats::kScriptFirstPageCount &&
           record.Length >= kHeader && uint64_t(record.Length) + kTerminator <= bytes &&
           record.Base + bytes <= (uint64_t(1) << 32) && outside_smram && outside_config_space;
  }
  static bool HoldsLength(const formats::ScriptTableRecord &record) {
    return record.Base == 0 || (record.PageCount >= formats::kScriptFirstPageCount &&
                                uint64_t(record.Length) + kTerminator <= uint64_t(record.PageCount) * kPage);
  }

  void DxeLock(bool in_smm = false) {
    if (shared.Frozen) return;
    if (in_smm && !Trusted(shared, false)) return;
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
    DxeLock(true);
    vault.smm_only = true;
    if (smm.Base == 0 && Trusted(shared, true)) smm = shared;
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

  std::optional<uint64_t> ReserveBootTime(formats::ScriptTableRecord &record, uint8_t size) {
    if (record.Base == 0) {
      if (!Allocate()) return std::nullopt;
      // New pages hold what the board fills them with; the store writes the header's fields alone.
      table.assign(formats::kScriptFirstPageCount * kPage, sim::kFreshMemoryFill);
      const formats::ScriptNodeHead head{formats::kScriptTableHeaderOpCode, kHeader};
      const uint32_t total = 0;
      std::memcpy(table.data(), &head, sizeof head);
      std::memcpy(table.data() + kTotalLengthAt, &total, sizeof total);
      record.Base = 1;  // known once the board has it
      record.Length = kHeader;
      record.PageCount = formats::kScriptFirstPageCount;
      expect_new_base = true;
    }
    const uint64_t length = record.Length;
    if ((uint64_t(record.PageCount) - formats::kScriptReservedPages) * kPage < length + size + kTerminator) {
      if (record.PageCount + formats::kScriptGrowthPages > 0xFFFF || !Allocate()) return std::nullopt;
      table.resize((record.PageCount + formats::kScriptGrowthPages) * kPage, sim::kFreshMemoryFill);
      record.PageCount += formats::kScriptGrowthPages;
      expect_new_base = true;
    }
    record.Length = uint32_t(length + size);
    return length;
  }

  std::optional<uint64_t> ReserveRunTime(formats::ScriptTableRecord &record, uint8_t size) {
    if (record.Base == 0) return std::nullopt;
    uint32_t header_total;
    std::memcpy(&header_total, table.data() + kTotalLengthAt, sizeof header_total);
    if (header_total != uint64_t(record.Length) + kTerminator) {
      // The working copy is refreshed only from a restore that wrote all of it.
      if (vault.Delivered() && vault.lock && vault.lock->size() <= vault_copy_length) {
        std::memcpy(table.data(), vault.lock->data(), vault.lock->size());
        table_tampered = false;
        if (vault.lock->size() == vault_copy_length)
          vault.Update(vault.data, 0, table.data(), vault_copy_length);
      }
      record.Length = uint32_t(vault_copy_length - kTerminator);
    }
    std::optional<uint64_t> room;
    const uint64_t length = record.Length;
    if (length + size + kTerminator <= uint64_t(record.PageCount) * kPage) {
      room = length;
      record.Length = uint32_t(length + size);
      Close(record);
    }
    const uint32_t total = record.Length + kTerminator;  // computed, never read back
    if (size != 0)
      vault.Update(vault.data, kTotalLengthAt, reinterpret_cast<const uint8_t *>(&total), sizeof total);
    return room;
  }
};

class StoreScenario {
 public:
  explicit StoreScenario(std::unique_ptr<sim::Backend> backend) : board_(std::move(backend)) {
    sim::InstallDefaultDevices(board_.pci());
    // The attacker may point the device where nothing answers: the copy must go on, not stop.
    board_.pci().StopAtAbsentMemory(false);
  }

  // Plants token 63 (by `plant`: not at all, in boot memory, across SMRAM's start, or at a zeroed
  // record in SMRAM), then starts both copies.
  void StartCopies(uint8_t plant) {
    uint64_t planted = 0;
    if (plant % kPlantings == 1) planted = board_.memory().AllocatePages(1, EfiBootServicesData);
    if (plant % kPlantings == 2) planted = sim::kSmramBase - 8;
    if (plant % kPlantings == 3) {
      planted = board_.memory().AllocateSmramPool(sizeof(formats::ScriptTableRecord));
      std::memset(board_.memory().Bytes(planted, 16), 0, 16);
    }
    if (planted != 0) {
      trace_ += "token 63 planted at " + std::to_string(planted) + "\n";
      board_.SetPcd(formats::kSmmScriptRecordToken, planted);
    }
    dxe_ = Start(sim::CpuMode::kNormal);
    smm_copy_ = Start(sim::CpuMode::kSmm);
    record_ = board_.GetPcd(formats::kScriptRecordToken);
    smm_record_ = board_.GetPcd(formats::kSmmScriptRecordToken);
    if (record_ == 0 || smm_record_ == 0) fuzz::Broken("the store did not start");
    guard_.emplace(board_);
    watch_.emplace(board_.memory());
    watch_->Permit(record_, sizeof(formats::ScriptTableRecord));
    watch_->Permit(smm_record_, sizeof(formats::ScriptTableRecord));
    // Everything the store is handed lies just below SMRAM; the SMM record lies at its start.
    watch_->ScanOnly(LowestGrant() - (256 << 10), sim::kSmramBase + (256 << 10));
    if (!board_.memory().InSmram(smm_record_, sizeof(formats::ScriptTableRecord)))
      Fail("the SMM record lies outside SMRAM");
    if (plant % 4 == 3 && smm_record_ != planted) Fail("an SMM record in SMRAM was not taken");
    hook_ = *board_.LocateProtocol(formats::kPlatformHookProtocolGuid, 1);
    smram_ = SmramNow();
  }

  void Run(const uint8_t *data, size_t size) {
    hostlib::ByteReader input(data, size);
    StartCopies(input.Read<uint8_t>().value_or(0));
    RunSteps(input);
  }

  // The steps after the start, then the check of every byte outside what the store may change.
  void RunSteps(hostlib::ByteReader &input) {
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
    const std::vector<std::string> changes = guard_->Changes();
    if (!changes.empty()) Fail("SMRAM was changed or let out: " + changes.front());
  }

  sim::Board &board() { return board_; }
  // A device changed memory under the SMM copy: from now on the model no longer says what the store
  // must answer, and only the rules that hold whatever memory holds are checked (the board goes
  // on, SMRAM keeps its bytes, the SMM copy gives no room inside SMRAM). The bytes the device
  // wrote are its own, not strays.
  void Raced(uint64_t address, int width) {
    raced_ = true;
    if (watch_) watch_->Permit(address, uint64_t(width));
    // The copy outside SMM trusts the ACPI NVS record for good (see DriverRewritesSharedRecord):
    // once a device has rewritten it, that copy is not run again.
    if (address < record_ + sizeof(formats::ScriptTableRecord) && record_ < address + uint64_t(width))
      dxe_retired_ = true;
  }
  // The vault answered what it had not done (a length, the bytes restored, a restore's Status):
  // the model no longer says what the store must answer, as after a race. Any other false Status
  // changes nothing: the store looks at no other vault result.
  void VaultLied() { raced_ = true; }
  // What the SMM copy took as the working copy's length at the SMM ready-to-lock point.
  std::optional<uint64_t> vault_copy_length() const { return vault_copy_length_; }
  // Adds a line to what a finding prints.
  void Trace(const std::string &line) { trace_ += line + "\n"; }
  [[noreturn]] void Fail(const std::string &why) { fuzz::Broken(why + "\nafter these steps:\n" + trace_); }

 private:
  StoreCopy Start(sim::CpuMode mode) {
    const sim::LoadedModule &module = board_.Load(sim::ModuleKind::kPlatformHookDxe, mode);
    board_.RunDxeEntry(module);
    StoreCopy copy{mode, board_.Symbol(module, "ScriptReserveEntry"),
                   board_.Symbol(module, "ScriptSyncEntry"), board_.Symbol(module, "ScriptCloseTable")};
    if (!copy.reserve || !copy.sync || !copy.close) fuzz::Broken("the store's routines are not exported");
    return copy;
  }

  void Step(uint8_t op, uint8_t arg, hostlib::ByteReader &input) {
    switch (op) {
      case 0:
      case 1:
        return Append(op == 1, arg);
      case 2:
        // The DXE phase is over once the OS runs; and the copy outside SMM trusts the ACPI NVS
        // record for good, so once a driver has rewritten it its notification is not run again.
        if (os_running_ || dxe_retired_) return;
        trace_ += "DXE SMM ready-to-lock\n";
        sim::InstallDxeSmmReadyToLock(board_);
        model_.DxeLock();
        dxe_locked_ = true;
        return;
      case 3:
        if (!dxe_locked_) return;  // the platform reaches this point after the DXE one
        trace_ += "SMM ready-to-lock\n";
        sim::InstallSmmReadyToLock(board_);
        if (!vault_copy_length_)
          vault_copy_length_ =
              uint64_t(board_.memory().Read<formats::ScriptTableRecord>(smm_record_).Length) + kTerminator;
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
        if (arg % 5 == 0) return OsWriteTotalLength(input);
        if (arg % 5 == 1) return OsWriteSharedRecord(input);
        if (arg % 5 == 2) return DriverRewritesSharedRecord(arg / 5);
        if (arg % 5 == 3) return StationAddressesAfterReprogramming(arg / 5);
        return CloseBySmm();
    }
  }

  // A DXE driver between the lock points: the ACPI NVS record now names another table.
  void DriverRewritesSharedRecord(uint8_t how) {
    if (!dxe_locked_ || model_.switched) return;
    formats::ScriptTableRecord &record = model_.shared;
    static const char *const kHow[] = {"table in SMRAM", "table above 4 GiB",         "PageCount 1",
                                       "no table",       "table reaching into SMRAM", "same table"};
    switch (how % 6) {
      case 0:
        record.Base = board_.smm().smst();
        break;
      case 1:
        record.Base = uint64_t(1) << 32;
        break;
      case 2:
        record.PageCount = 1;
        break;
      case 3:
        record.Base = 0;
        break;
      case 4:
        record.Base = sim::kSmramBase - kPage;
        break;
      default:
        break;
    }
    const bool clear_frozen = (how / 6) % 2 == 1;
    if (clear_frozen) record.Frozen = 0;
    trace_ += std::string("a DXE driver rewrites the ACPI NVS record: ") + kHow[how % 6] +
              (clear_frozen ? ", Frozen cleared" : "") + "\n";
    board_.memory().Write(record_, record);
    model_.shared_tampered = true;
    dxe_retired_ = true;  // the copy outside SMM trusts the record for good: it is not called again
  }

  // The OS reprograms the network device (one function's BAR into SMRAM or where no memory
  // answers, or the bridge's bus), then the chipset component in SMM calls the SMM copy's slot 4.
  void StationAddressesAfterReprogramming(uint8_t how) {
    if (!model_.switched) return;
    const sim::DefaultDevices devices;
    const uint8_t function = how % 2;
    const uint32_t absent = kAbsentWindow - 0x5400;
    const uint32_t bars[] = {uint32_t(board_.smm().smst() - 0x5400), uint32_t(sim::kSmramBase - 0x5400),
                             devices.nic_bar0[function], absent};
    const uint32_t bar = bars[(how / 2) % 4];
    const uint8_t bus = (how / 8) % 2 ? uint8_t(devices.secondary_bus + 1) : devices.secondary_bus;
    trace_ += "OS points function " + std::to_string(function) + "'s BAR at " + std::to_string(bar) +
              ", bridge bus " + std::to_string(bus) + "; SMM copy's slot 4\n";
    board_.pci().ConfigWrite({devices.secondary_bus, 0, function}, 0x10, 4, bar);
    board_.pci().ConfigWrite({0, 1, 0}, 0x19, 1, bus);
    const uint64_t records = board_.memory().AllocatePages(1, EfiBootServicesData);
    std::memset(board_.memory().Bytes(records, 32), 0xEE, 32);
    watch_->Permit(records, 32);
    const uint64_t slot4 = board_.memory().Read<uint64_t>(formats::HookSlotAddress(hook_, 4));
    board_.CallModule(slot4, {records, records + 16}, sim::CpuMode::kSmm);
    for (uint8_t f = 0; f < 2; ++f) {
      const uint8_t *got = board_.memory().Bytes(records + (f == 0 ? 4 : 17), 6);
      const bool moved = bus == devices.secondary_bus && f == function;
      const bool honest = bus == devices.secondary_bus && (f != function || bar == devices.nic_bar0[f]);
      for (int i = 0; i < 6; ++i) {
        // Absent memory reads all ones.
        const uint8_t expected = honest                   ? devices.station_address[f][i]
                                 : moved && bar == absent ? 0xFF
                                                          : 0xEE;
        if (got[i] != expected && !raced_)
          Fail("slot 4 in SMM put a byte it must not have read into a record");
      }
    }
    // The next step sees the device as it was.
    board_.pci().ConfigWrite({devices.secondary_bus, 0, function}, 0x10, 4, devices.nic_bar0[function]);
    board_.pci().ConfigWrite({0, 1, 0}, 0x19, 1, devices.secondary_bus);
  }

  // SMRAM's pool with the SMM record blanked: nothing else in it is the store's to change.
  Bytes SmramNow() {
    const uint8_t *smram = board_.memory().Bytes(sim::kSmramBase, kSmramChecked);
    Bytes bytes(smram, smram + kSmramChecked);
    if (smm_record_ - sim::kSmramBase + 16 <= kSmramChecked)
      std::memset(bytes.data() + (smm_record_ - sim::kSmramBase), 0, 16);
    return bytes;
  }

  // The first byte of SMRAM's pool but the SMM record that differs from what it held at the start,
  // compared in place: this runs after every step.
  std::optional<uint64_t> SmramPoolChange() {
    const uint8_t *now = board_.memory().Bytes(sim::kSmramBase, kSmramChecked);
    const uint64_t record = smm_record_ - sim::kSmramBase;
    auto first_change = [&](uint64_t from, uint64_t to) -> std::optional<uint64_t> {
      if (from >= to || std::memcmp(now + from, smram_.data() + from, to - from) == 0) return std::nullopt;
      while (now[from] == smram_[from]) ++from;
      return sim::kSmramBase + from;
    };
    if (auto at = first_change(0, std::min(record, kSmramChecked))) return at;
    return first_change(std::min(record + sizeof(formats::ScriptTableRecord), kSmramChecked), kSmramChecked);
  }

  void Append(bool by_smm, uint8_t size) {
    if (!by_smm && (os_running_ || dxe_retired_))
      return;  // the copy outside SMM does not run once the OS does
    trace_ += std::string(by_smm ? "SMM" : "DXE") + " copy appends " + std::to_string(size) + " bytes\n";
    const StoreCopy &copy = by_smm ? smm_copy_ : dxe_;
    const uint64_t room = board_.CallModule(copy.reserve, {size}, copy.mode);
    if (raced_) return AppendAfterRace(copy, room, size);
    const std::optional<uint64_t> expected = model_.Reserve(by_smm, size);
    AdoptNewBase();
    const formats::ScriptTableRecord &record = (by_smm && model_.switched) ? model_.smm : model_.shared;
    if (!expected) {
      if (room != 0) Fail("the store gave room where it must give none");
    } else if (room != record.Base + *expected) {
      Fail("the room is not at the end of the table");
    }
    if (room != 0) WriteNode(room, *expected, size);
    board_.CallModule(copy.sync, {room}, copy.mode);
    model_.Sync(by_smm, room - record.Base);
  }

  void AppendAfterRace(const StoreCopy &copy, uint64_t room, uint8_t size) {
    // Only the SMM copy's room matters: code outside SMM cannot write SMRAM, whatever it is given.
    if (copy.mode == sim::CpuMode::kSmm && room != 0 && board_.memory().InSmram(room, size))
      Fail("after a race the SMM copy gave room in SMRAM");
    if (board_.memory().InSmram(room, size)) return;
    if (room != 0 && board_.memory().Contains(room, size)) {
      std::memset(board_.memory().Bytes(room, size), 0x5A, size);
      watch_->Permit(room, size);
    }
    board_.CallModule(copy.sync, {room}, copy.mode);
  }

  // The whole node, head first, as a writer fills its room; sizes below a head hold none.
  void WriteNode(uint64_t room, uint64_t offset, uint8_t size) {
    uint8_t node[255];
    for (int i = 0; i < size; ++i) node[i] = uint8_t(0x40 + i + ++serial_);
    if (size >= sizeof(formats::ScriptNodeHead)) {
      const formats::ScriptNodeHead head{kNodeOpCode, size};
      std::memcpy(node, &head, sizeof head);
    }
    std::memcpy(board_.memory().Bytes(room, size), node, size);
    std::memcpy(model_.table.data() + offset, node, size);
  }

  void OsWriteTable(uint8_t value, hostlib::ByteReader &input) {
    const auto where = input.Read<uint16_t>();
    if (!where || !model_.switched || model_.smm.Base == 0) return;
    const uint64_t offset = *where % (model_.smm.Length + kTerminator);
    trace_ += "OS writes " + std::to_string(value) + " at table offset " + std::to_string(offset) + "\n";
    board_.memory().Write<uint8_t>(model_.smm.Base + offset, value);
    model_.table[offset] = value;
    model_.table_tampered = true;
    os_running_ = true;
  }

  void OsWriteTotalLength(hostlib::ByteReader &input) {
    const auto total = input.Read<uint32_t>();
    if (!total || !model_.switched || model_.smm.Base == 0) return;
    trace_ += "OS writes TotalLength " + std::to_string(*total) + "\n";
    board_.memory().Write<uint32_t>(model_.smm.Base + kTotalLengthAt, *total);
    std::memcpy(model_.table.data() + kTotalLengthAt, &*total, sizeof *total);
    model_.table_tampered = true;
    os_running_ = true;
  }

  // The ACPI NVS record after the hand-over: the SMM copy must not follow it.
  void OsWriteSharedRecord(hostlib::ByteReader &input) {
    const auto where = input.Read<uint8_t>();
    const auto value = input.Read<uint8_t>();
    if (!where || !value || !model_.switched) return;
    const uint64_t offset = *where % sizeof(formats::ScriptTableRecord);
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

  // The lowest grant outside SMRAM, but for the image back-end's stack: it lies in the arena's
  // lowest megabyte, clear of what the board hands out, and is the copies' own to write.
  uint64_t LowestGrant() {
    uint64_t lowest = sim::kSmramBase;
    for (const auto &grant : board_.memory().Grants()) {
      if (!board_.memory().InSmram(grant.base, 1) && grant.base >= sim::kArenaBase + (1 << 20))
        lowest = std::min(lowest, grant.base);
    }
    return lowest;
  }

  void AdoptNewBase() {
    if (!model_.expect_new_base) return;
    model_.expect_new_base = false;
    const uint64_t base = board_.memory().Read<formats::ScriptTableRecord>(record_).Base;
    if (base == 0 || base == model_.shared.Base) Fail("the table did not get its new pages");
    model_.shared.Base = base;
  }

  void Check() {
    if (!board_.runner().fault().empty()) Fail("the board stopped: " + board_.runner().fault());
    sim::PhysicalMemory &memory = board_.memory();
    if (const std::optional<uint64_t> changed = SmramPoolChange())
      Fail("the SMRAM byte at " + std::to_string(*changed) + " changed; only the SMM record's may");
    if (raced_) return;  // the model knows nothing of what the device wrote
    if (std::memcmp(memory.Bytes(record_, 16), &model_.shared, 16) != 0)
      Fail("the ACPI NVS record differs from the model");
    const formats::ScriptTableRecord smm = memory.Read<formats::ScriptTableRecord>(smm_record_);
    if (std::memcmp(&smm, &model_.smm, 16) != 0) Fail("the SMM record differs from the model");
    const formats::ScriptTableRecord &current = model_.switched ? model_.smm : model_.shared;
    // A rewritten ACPI NVS record names a table the model does not hold until the hand-over.
    if (current.Base != 0 && (model_.switched || !dxe_retired_)) {
      const uint64_t length = current.Length + (current.Frozen ? kTerminator : 0);
      if (std::memcmp(memory.Bytes(current.Base, length), model_.table.data(), length) != 0) {
        Fail("the table's bytes differ from the model");
      }
    }
    CheckVaultEntry(formats::kScriptDataGuid, model_.vault.data, "working copy");
    CheckVaultEntry(formats::kScriptLockCopyGuid, model_.vault.lock, "copy made at the close");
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

  sim::Board board_;
  StoreCopy dxe_{}, smm_copy_{};
  uint64_t record_ = 0, smm_record_ = 0;
  std::optional<sim::MemoryWatch> watch_;
  std::optional<sim::SmramGuard> guard_;  // all of SMRAM, and canaries planted in it
  Model model_;
  bool dxe_locked_ = false;
  bool dxe_retired_ = false;
  uint64_t hook_ = 0;  // the SMM copy's PLATFORM_HOOK_PROTOCOL
  Bytes smram_;        // SMRAM's pool as the store must leave it
  bool os_running_ = false;
  bool raced_ = false;
  std::optional<uint64_t> vault_copy_length_;
  int serial_ = 0;
  std::string trace_;
};

}  // namespace fuzz
