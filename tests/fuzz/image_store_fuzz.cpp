// The script store fuzzer on the shipped image of the driver, under CPU emulation: the scenario of
// tests/fuzz/store_scenario.h with libFuzzer's feedback taken from the blocks of the image the
// emulated CPU runs (tests/fuzz/image_blocks.h). The board is booted with both copies started once
// per planted token and each input runs from that snapshot (tests/fuzz/board_snapshot.h).
//
// Input: [plant:1][race:2][value:1][steps as the host fuzzer's...]. A nonzero race n makes a
// device with DMA write the attacker value `value` names, at the read's width, at the moment of
// the n-th read SMM-mode module code makes of board memory outside SMRAM.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "firmware/pci.h"
#include "hostlib/byte_reader.h"
#include "sim/backends/image/image_backend.h"
#include "tests/fuzz/board_snapshot.h"
#include "tests/fuzz/image_blocks.h"
#include "tests/fuzz/store_scenario.h"

namespace {

constexpr uint64_t kAttackerValues[] = {
    sim::kSmramBase,
    sim::kSmramBase + sim::kSmramSize - 1,
    sim::kSmramBase + sim::kSmramSize - 16,
    sim::kSmramBase + sim::kSmramSize - 4096,
    ~uint64_t(15),
    ~uint64_t(0),
    (uint64_t(1) << 32) - 16,
    0,
    PCIE_CONFIG_BASE,
    12,
    13,
    0xFFFF,
    0x7FFFFFFF,
};

// The read the input races, counted in the child.
struct Race {
  uint16_t read = 0;  // 0: none
  uint64_t value = 0;
  uint16_t seen = 0;
};

std::unique_ptr<fuzz::StoreScenario> scenario;
Race race;

bool IsService(uint64_t value) {
  return value >= sim::image::kTrapBase && value - sim::image::kTrapBase < sim::image::kTrapSize;
}

// The copy calls through tables of board services outside SMRAM by design (README, "What stays
// by design"): neither a service's address nor the address of such a table is raced.
bool CallsThrough(sim::Board &board, uint64_t value) {
  if (IsService(value)) return true;
  const uint64_t table = value & ~uint64_t(7);
  if (!board.memory().Contains(table, sim::kPageSize)) return false;
  for (uint64_t at = table; at < table + sim::kPageSize; at += 8) {
    if (IsService(board.memory().Read<uint64_t>(at))) return true;
  }
  return false;
}

void Boot(uint8_t plant) {
  scenario = std::make_unique<fuzz::StoreScenario>(sim::MakeImageBackend());
  sim::Board &board = scenario->board();
  fuzz::CountImageBlocks(board);
  auto &image = static_cast<sim::ImageBackend &>(board.backend());
  // Installed before the snapshot: a hook installed later discards the translated code.
  image.HookReads(
      sim::kArenaBase, sim::kSmramBase - sim::kArenaBase, [&board](uint64_t, uint64_t address, int size) {
        if (race.read == 0 || board.mode() != sim::CpuMode::kSmm || ++race.seen != race.read) return;
        if (size == 8 && CallsThrough(board, board.memory().Read<uint64_t>(address))) return;
        scenario->Trace("a device writes " + std::to_string(race.value) + " at " + std::to_string(address) +
                        " as SMM code reads it");
        std::memcpy(board.memory().Bytes(address, uint64_t(size)), &race.value, size_t(std::min(size, 8)));
        scenario->Raced(address, size);
      });
  // A copy that loops on a raced length stops here, as a finding.
  image.LimitInstructions(2'000'000);
  scenario->StartCopies(plant);
}

void Play(const uint8_t *data, size_t size) {
  hostlib::ByteReader input(data, size);
  input.Skip(1);  // the plant, which chose the snapshot
  race.read = input.Read<uint16_t>().value_or(0);
  const uint8_t value = input.Read<uint8_t>().value_or(0);
  race.value = kAttackerValues[value % std::size(kAttackerValues)];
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
