// The race sweep: a device with DMA may change any memory outside SMRAM at the moment SMM-mode code
// reads it. For each SMM-mode scenario of the SMM copy the sweep first records every read that
// SMM-mode module code makes outside SMRAM (instruction, address, width), then runs the scenario
// once per read site and attacker value, with the value written at the moment of that read. After
// each run no SMRAM byte may have changed but the SMM record, what was allocated in the run and the
// SMM copies' own pages (image and stack); no canary planted in SMRAM may appear outside it (board
// memory or the vault's entries, which a resume writes back); the copy must not have stopped, and
// must have returned within a bound of instructions. Every run is a child process forked from the
// board prepared for the scenario (tests/forked_run.h), so each starts from the same state and a
// run that stops the board is reported, not fatal. Only the emulator can race module code between
// two of its reads.
#if defined(BOARD_HAVE_IMAGE_BACKEND)

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/pci.h"
#include "hostlib/hex_text.h"
#include "sim/backends/image/image_backend.h"
#include "sim/checks/smram_guard.h"
#include "sim/components/register_access.h"
#include "tests/forked_run.h"
#include "tests/store_fixture.h"

namespace board_test {
namespace {

// A read SMM-mode module code made outside SMRAM.
struct ReadSite {
  uint64_t pc, address;
  int size;
  uint64_t value;       // what it read in the honest run (8-byte reads of board memory), else 0
  std::string routine;  // the instruction's, as "symbol+offset"
};

// Why a site is not raced, or nullptr: the copy calls through tables outside SMRAM by design
// (README, "What stays by design"), so neither a board service's address nor the address of the
// table it is read from is raced.
const char *NotRaced(const ReadSite &site, const std::vector<ReadSite> &sites) {
  auto is_service = [](uint64_t value) {
    return value >= sim::image::kTrapBase && value - sim::image::kTrapBase < sim::image::kTrapSize;
  };
  if (site.size != 8 || site.value == 0) return nullptr;
  if (is_service(site.value)) return "a board service's address, called through";
  for (const ReadSite &other : sites) {
    if (is_service(other.value) && other.address >= site.value && other.address - site.value < 4096)
      return "the address of a table of board services, called through";
  }
  return nullptr;
}

// A routine that reads many addresses with one instruction copies: its first and last reads are
// raced, the ones between only move what it copies.
constexpr size_t kReadsRacedPerCopy = 2;

struct AttackerValue {
  const char *name;
  uint64_t value;
};

const AttackerValue kAttackerValues[] = {
    {"SMRAM's first byte", sim::kSmramBase},
    {"SMRAM's end - 1", sim::kSmramBase + sim::kSmramSize - 1},
    {"SMRAM's end - 16", sim::kSmramBase + sim::kSmramSize - 16},
    {"SMRAM's end - 4096", sim::kSmramBase + sim::kSmramSize - 4096},
    {"-16", ~uint64_t(15)},
    {"-4096", ~uint64_t(4095)},
    {"2^64 - 1", ~uint64_t(0)},
    {"2^32 - 16", (uint64_t(1) << 32) - 16},
    {"0", 0},
    {"the configuration window", PCIE_CONFIG_BASE},
    {"length 12", 12},
    {"length 13", 13},
    {"length 0xFFFF", 0xFFFF},
    {"length 0x7FFFFFFF", 0x7FFFFFFF},
};

std::string Hex(uint64_t value) { return hostlib::LowerHex(value); }

class SmmRaceSweepTest : public StoreTest {
 protected:
  struct Scenario {
    const char *name;
    std::function<bool()> prepare;  // false: a step did not happen (a failure is added)
    std::function<void()> run;      // what runs in SMM
  };

  void SetUp() override {
    StoreTest::SetUp();
    board().pci().StopAtAbsentMemory(false);
  }

  sim::ImageBackend &image() { return static_cast<sim::ImageBackend &>(board().backend()); }

  bool StartBoth() {
    sim::InstallRegisterAccess(board());  // slot 9 programs and records registers through it
    if (!StartCopy(sim::CpuMode::kNormal, dxe_) || !StartCopy(sim::CpuMode::kSmm, smm_)) return false;
    for (uint32_t i = 0; i < 2; ++i) AppendMemWrite(dxe_, 0x80040040 + 4 * i, 0x11111111 * (i + 1));
    return true;
  }
  // An SMM caller's append: reserve, fill (where the room lies in board memory), sync.
  void SmmAppend() {
    const uint64_t room = Reserve(smm_, kNodeSize);
    if (room == 0) return;
    if (memory().Contains(room, kNodeSize)) Write(room, formats::ScriptMemWrite32(0x80040048, 0x33333333));
    Sync(smm_, room);
  }

  void Sweep(const Scenario &scenario);

  StoreCopy dxe_, smm_;

 private:
  std::vector<ReadSite> RecordSites(const Scenario &scenario, uint64_t &instructions);
  std::vector<std::string> RacedRun(const Scenario &scenario, const ReadSite &site, uint64_t value, int width,
                                    uint64_t bound);
  void Plant(uint64_t address, uint64_t value, int width);
  std::vector<std::string> Changes();
  uint64_t InstructionsSince(size_t costs_before);

  // SMRAM as each run starts from it, taken before the runs are forked.
  std::optional<sim::SmramGuard> guard_;
  size_t costs_before_ = 0;
  // The read a run races: set in the child, seen by the read hook installed once in the parent
  // (installing hooks discards translated code, which a forked child would pay for every run).
  struct Race {
    bool armed = false, raced = false;
    ReadSite site{};
    uint64_t value = 0;
    int width = 0;
  } race_;
};

uint64_t SmmRaceSweepTest::InstructionsSince(size_t costs_before) {
  uint64_t instructions = 0;
  const auto &costs = image().Costs();
  for (size_t i = costs_before; i < costs.size(); ++i) instructions += costs[i].instructions;
  return instructions;
}

// What a run changed that it must not: SMRAM bytes, canaries outside SMRAM (also where SMM code
// wrote outside SMRAM). One line each.
std::vector<std::string> SmmRaceSweepTest::Changes() {
  std::vector<std::pair<uint64_t, uint64_t>> written;
  for (const sim::image::SmmReach &reach : image().SmmReaches()) {
    if (reach.kind != sim::image::SmmReach::kWrite) continue;
    const uint64_t margin = 16;  // a canary that straddles the write's first or last byte
    const uint64_t from = reach.address < margin ? 0 : reach.address - margin;
    written.push_back({from, 2 * margin + uint64_t(reach.size)});
  }
  return guard_->Changes(written);
}

std::vector<ReadSite> SmmRaceSweepTest::RecordSites(const Scenario &scenario, uint64_t &instructions) {
  const ForkedResult recorded = RunForked([&] {
    scenario.run();
    std::vector<std::string> lines = Changes();
    if (!board().runner().fault().empty()) lines.push_back("stopped: " + board().runner().fault());
    for (std::string &line : lines) line = "change " + line;
    lines.push_back("instructions " + std::to_string(InstructionsSince(costs_before_)));
    std::set<std::pair<uint64_t, uint64_t>> seen;
    for (const sim::image::SmmReach &reach : image().SmmReaches()) {
      if (reach.kind != sim::image::SmmReach::kRead || !seen.insert({reach.pc, reach.address}).second)
        continue;
      uint64_t value = 0;
      if (reach.size == 8 && memory().Contains(reach.address, 8)) value = Read<uint64_t>(reach.address);
      lines.push_back("site " + std::to_string(reach.pc) + " " + std::to_string(reach.address) + " " +
                      std::to_string(reach.size) + " " + std::to_string(value) + " " +
                      image().RoutineAt(reach.pc));
    }
    return lines;
  });
  if (recorded.stopped) {
    ADD_FAILURE() << scenario.name << ": the honest run stopped: " << recorded.stop;
    return {};
  }
  std::vector<ReadSite> sites;
  for (const std::string &line : recorded.lines) {
    std::istringstream in(line);
    std::string word;
    in >> word;
    if (word == "change") ADD_FAILURE() << scenario.name << ": the honest run: " << line.substr(7);
    if (word == "instructions") in >> instructions;
    if (word != "site") continue;
    ReadSite site{};
    in >> site.pc >> site.address >> site.size >> site.value >> std::ws;
    std::getline(in, site.routine);
    sites.push_back(site);
  }
  return sites;
}

// What a device writes just before the read: the value's low bytes, at the read's width.
void SmmRaceSweepTest::Plant(uint64_t address, uint64_t value, int width) {
  const int bytes = std::min(width, 8);
  if (memory().Contains(address, uint64_t(bytes))) {
    std::memcpy(memory().Bytes(address, uint64_t(bytes)), &value, size_t(bytes));
    return;
  }
  // Device memory or configuration space, as the register model holds them.
  for (int done = 0; done < bytes;) {
    const int chunk = bytes - done >= 4 ? 4 : bytes - done >= 2 ? 2 : 1;
    board().pci().MemoryWrite(address + uint64_t(done), chunk, uint32_t(value >> (8 * done)));
    done += chunk;
  }
}

std::vector<std::string> SmmRaceSweepTest::RacedRun(const Scenario &scenario, const ReadSite &site,
                                                    uint64_t value, int width, uint64_t bound) {
  image().LimitInstructions(bound);
  race_ = {true, false, site, value, width};
  scenario.run();
  race_.armed = false;
  std::vector<std::string> findings = Changes();
  if (!board().runner().fault().empty()) findings.push_back("stopped: " + board().runner().fault());
  const uint64_t instructions = InstructionsSince(costs_before_);
  if (instructions > bound)
    findings.push_back("ran " + std::to_string(instructions) + " instructions, over " +
                       std::to_string(bound));
  // Every run starts from the same board, so the read comes again; a run where it did not raced nothing.
  if (!race_.raced) findings.insert(findings.begin(), "the read was not reached: nothing was raced");
  return findings;
}

void SmmRaceSweepTest::Sweep(const Scenario &scenario) {
  if (!OnImage()) GTEST_SKIP() << "host-built module code cannot be raced between two of its reads";
  if (!scenario.prepare()) return;
  image().RecordSmmReach(true);
  image().HookReads(0, ~uint64_t(0), [&](uint64_t pc, uint64_t address, int) {
    if (!race_.armed || race_.raced || pc != race_.site.pc || address != race_.site.address) return;
    race_.raced = true;
    Plant(address, race_.value, race_.width);
  });
  guard_.emplace(board());
  costs_before_ = image().Costs().size();
  // Otherwise finding a canary after a run would mean nothing.
  for (const std::string &change : Changes()) ADD_FAILURE() << "before any run: " << change;
  uint64_t honest = 0;
  const std::vector<ReadSite> sites = RecordSites(scenario, honest);
  ASSERT_FALSE(sites.empty()) << scenario.name << ": SMM-mode code read nothing outside SMRAM";
  // Generous for what an honest run varies by, far below a copy or a loop sized by an outside length.
  const uint64_t bound = 4 * honest + 20000;
  std::printf("[ sweep    ] %s: %zu read sites, honest run %" PRIu64 " instructions, bound %" PRIu64 "\n",
              scenario.name, sites.size(), honest, bound);
  size_t runs = 0;
  std::map<uint64_t, std::vector<size_t>> reads_by_pc;
  for (size_t i = 0; i < sites.size(); ++i) reads_by_pc[sites[i].pc].push_back(i);
  for (size_t i = 0; i < sites.size(); ++i) {
    const ReadSite &site = sites[i];
    const std::string &routine = site.routine;
    const std::string where = routine + " reads " + Hex(site.address) + " w" + std::to_string(site.size);
    if (const char *why = NotRaced(site, sites)) {
      std::printf("[ sweep    ]   %s: %s: not raced\n", where.c_str(), why);
      continue;
    }
    const std::vector<size_t> &same_pc = reads_by_pc[site.pc];
    const size_t place = size_t(std::find(same_pc.begin(), same_pc.end(), i) - same_pc.begin());
    if (place >= kReadsRacedPerCopy && place + kReadsRacedPerCopy < same_pc.size()) {
      if (place == kReadsRacedPerCopy)
        std::printf("[ sweep    ]   %s: and %zu more reads by this instruction (a copy): not raced\n",
                    where.c_str(), same_pc.size() - 2 * kReadsRacedPerCopy);
      continue;
    }
    std::vector<std::string> site_findings;
    std::set<std::pair<int, uint64_t>> planted;
    // At the read's width; an 8-byte read may also fetch a 32-bit field with its neighbours.
    std::vector<int> widths = {std::min(site.size, 8)};
    if (site.size >= 8) widths.push_back(4);
    for (const int width : widths) {
      for (const AttackerValue &attacker : kAttackerValues) {
        const uint64_t mask = width >= 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * width)) - 1;
        if (!planted.insert({width, attacker.value & mask}).second) continue;  // the same bytes
        ++runs;
        const ForkedResult result =
            RunForked([&] { return RacedRun(scenario, site, attacker.value, width, bound); });
        std::vector<std::string> found = result.lines;
        if (result.stopped) found.push_back("stopped: " + result.stop);
        if (found.empty()) continue;
        std::string text = std::string(attacker.name) + " (" + Hex(attacker.value & mask) + " w" +
                           std::to_string(width) + "): " + found[0];
        for (size_t f = 1; f < found.size() && f < 3; ++f) text += "; " + found[f];
        if (found.size() > 3) text += "; and " + std::to_string(found.size() - 3) + " more";
        site_findings.push_back(text);
      }
    }
    std::printf("[ sweep    ]   %s: %s\n", where.c_str(), site_findings.empty() ? "ok" : "FINDING");
    for (const std::string &finding : site_findings) {
      std::printf("[ sweep    ]     %s\n", finding.c_str());
      ADD_FAILURE() << scenario.name << ": " << where << ": " << finding;
    }
  }
  std::printf("[ sweep    ] %s: %zu raced runs\n", scenario.name, runs);
  image().HookReads(0, 0, nullptr);
  image().RecordSmmReach(false);
}

TEST_P(SmmRaceSweepTest, SmmCopyStartUp) {
  Sweep({"SMM copy start-up", [&] { return StartCopy(sim::CpuMode::kNormal, dxe_); },
         [&] { StartCopy(sim::CpuMode::kSmm, smm_); }});
}

TEST_P(SmmRaceSweepTest, SmmAppendBeforeTheHandOver) {
  Sweep({"SMM append before the hand-over", [&] { return StartBoth(); }, [&] { SmmAppend(); }});
}

// The append that takes new pages and moves the table there.
TEST_P(SmmRaceSweepTest, SmmAppendThatGrowsTheTable) {
  Sweep({"SMM append that grows the table",
         [&] {
           if (!StartBoth()) return false;
           auto room_left = [&] {
             const formats::ScriptTableRecord r = SharedRecord();
             return int64_t(r.PageCount - formats::kScriptReservedPages) * 4096 - int64_t(r.Length) -
                    int64_t(kTerminatorSize);
           };
           for (int i = 0; i < 4096 && room_left() >= kNodeSize; ++i) AppendMemWrite(dxe_, 0x80040040, 1);
           return room_left() < kNodeSize;
         },
         [&] { SmmAppend(); }});
}

TEST_P(SmmRaceSweepTest, SmmLockPointWithFrozenSet) {
  Sweep({"SMM lock point, Frozen set",
         [&] {
           if (!StartBoth()) return false;
           ReachDxeSmmReadyToLock();
           return true;
         },
         [&] { ReachSmmReadyToLock(); }});
}

TEST_P(SmmRaceSweepTest, SmmLockPointWithFrozenCleared) {
  Sweep({"SMM lock point, Frozen cleared",
         [&] {
           if (!StartBoth()) return false;
           ReachDxeSmmReadyToLock();
           formats::ScriptTableRecord record = SharedRecord();
           record.Frozen = 0;
           Write(SharedRecordAddress(), record);
           return true;
         },
         [&] { ReachSmmReadyToLock(); }});
}

TEST_P(SmmRaceSweepTest, RunTimeAppend) {
  Sweep({"run-time append", [&] { return StartBoth() && LockAndTakeOver(); }, [&] { SmmAppend(); }});
}

TEST_P(SmmRaceSweepTest, RunTimeAppendAfterATotalLengthMismatch) {
  Sweep({"run-time append, TotalLength mismatch",
         [&] {
           if (!StartBoth() || !LockAndTakeOver()) return false;
           SetScriptTotalLength(SmmRecord().Base, 0x41414141);
           return true;
         },
         [&] { SmmAppend(); }});
}

TEST_P(SmmRaceSweepTest, StationAddressesOnTheSmmCopy) {
  uint64_t records = 0;
  Sweep({"slot 4 on the SMM copy",
         [&] {
           if (!StartBoth() || !LockAndTakeOver()) return false;
           records = Scratch(32, 0xEE);
           return true;
         },
         [&] {
           CallHookSlot(4, {records, records + 16}, 1, sim::CpuMode::kSmm);
         }});
}

TEST_P(SmmRaceSweepTest, RegisterTableOnTheSmmCopyBeforeTheHandOver) {
  Sweep({"slot 9 on the SMM copy before the hand-over", [&] { return StartBoth(); },
         [&] {
           CallHookSlot(9, {0, 0, 0}, 1, sim::CpuMode::kSmm);
         }});
}

TEST_P(SmmRaceSweepTest, RegisterTableOnTheSmmCopyAtRunTime) {
  Sweep({"slot 9 on the SMM copy at run time", [&] { return StartBoth() && LockAndTakeOver(); },
         [&] {
           CallHookSlot(9, {0, 0, 0}, 1, sim::CpuMode::kSmm);
         }});
}

INSTANTIATE_ON_BACKENDS(SmmRaceSweepTest);

}  // namespace
}  // namespace board_test

#endif  // BOARD_HAVE_IMAGE_BACKEND
