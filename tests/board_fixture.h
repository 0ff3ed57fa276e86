// The back-end-neutral fixture every behaviour test is written against: load a module, call its
// entry point or slot N, read and write board memory, read the access log. Each test runs once per
// back-end; the back-end's name is part of the test's name.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "sim/formats/script_table.h"
#include "sim/resume/s3_resume.h"
#include "sim/services/smm_foundation.h"

namespace sim {
// Failed expectations on the access log print each access as text, not as raw bytes.
inline void PrintTo(const Access &access, std::ostream *out) { *out << Describe(access); }
}  // namespace sim

namespace board_test {

// kImage loads the clang-built images, kImageGcc the same sources built by GCC.
enum class BackendKind { kNative, kImage, kImageGcc };

// A store module code made into a watched buffer, at the width of its instruction.
struct Store {
  uint64_t address;
  int size;
  uint64_t value;
  bool operator==(const Store &) const = default;
};
void PrintTo(const Store &store, std::ostream *out);

std::vector<BackendKind> AvailableBackends();
// The image back-ends alone, for tests that only image code can run.
std::vector<BackendKind> ImageBackends();
void PrintTo(BackendKind kind, std::ostream *out);
std::string BackendName(const ::testing::TestParamInfo<BackendKind> &info);
std::unique_ptr<sim::Backend> MakeBackend(BackendKind kind);

class BoardTest : public ::testing::TestWithParam<BackendKind> {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A new board, as a new test would get it: for the next case of a table of cases.
  void StartOver() {
    TearDown();
    SetUp();
  }

  sim::Board &board() { return *board_; }
  sim::PhysicalMemory &memory() { return board_->memory(); }
  const std::vector<sim::Access> &accesses() { return board_->log().Entries(); }
  bool OnImage() const { return GetParam() != BackendKind::kNative; }
  bool OnGccImage() const { return GetParam() == BackendKind::kImageGcc; }
  // The volume the board boots from: the one packed from the images this back-end loads.
  const char *PlatformVolume() const;

  // Rebuilds the board's devices; call before loading a module.
  void SetDevices(const sim::DefaultDevices &devices);

  // Loads a copy of PlatformHookDxe and runs its entry point; the status lands in entry_status().
  const sim::LoadedModule &StartHookDxe(sim::CpuMode mode = sim::CpuMode::kNormal);
  uint64_t entry_status() const { return entry_status_; }

  // Slot n of the n-th installed PLATFORM_HOOK_PROTOCOL (installation order).
  uint64_t HookSlot(int slot, size_t instance = 0);
  uint64_t CallHookSlot(int slot, const std::vector<uint64_t> &args, size_t instance = 0,
                        sim::CpuMode mode = sim::CpuMode::kNormal);
  // Maps PlatformModules.fv into flash at 0xFFF00000, read and execute only; done once per board.
  void MapPlatformVolume();
  // Starts PlatformMemDataPei as the platform does: the board's PEI core walks the volume, evaluates
  // the PEI depex and starts the module on its PEI services. The image back-end runs the volume's
  // TE where it lies in flash; the native back-end runs its host build in its place. The status
  // lands in entry_status(), at the PEI width.
  const sim::LoadedModule &StartMemDataPei();
  int pei_pointer_size() { return board_->pei().pointer_size(); }
  // Slot n of the installed MEMORY_DATA_PPI, read at the PEI width.
  uint64_t MemDataSlot(int slot);
  uint64_t CallMemDataSlot(int slot, const std::vector<uint64_t> &args);

  // A routine or variable of a loaded copy by name; skips the test when the image has none
  // (the linker folds routines that nothing outside the image calls into their callers), and
  // returns 0 then, so the caller returns at once.
  uint64_t RequireSymbol(const sim::LoadedModule &module, const char *name);
  // For a test that calls one of the driver's inner routines: on the image back-end, copies of
  // PlatformHookDxe loaded from now on come from PlatformHookDxeUnits.efi, the same sources linked
  // with every routine whole. Call it before loading.
  void UseUnitsImage();

  // The two lock points and a resume from S3, as the platform's firmware reaches them.
  void ReachDxeSmmReadyToLock() { sim::InstallDxeSmmReadyToLock(*board_); }
  void ReachSmmReadyToLock() { sim::InstallSmmReadyToLock(*board_); }
  sim::S3ResumeResult ResumeFromS3() { return sim::S3Resume(*board_); }
  sim::Vault &vault() { return board_->vault(); }

  // The TotalLength field in the header of the script table at `table`.
  uint32_t ScriptTotalLength(uint64_t table) {
    return Read<uint32_t>(table + formats::kScriptTotalLengthOffset);
  }
  void SetScriptTotalLength(uint64_t table, uint32_t total) {
    Write<uint32_t>(table + formats::kScriptTotalLengthOffset, total);
  }

  // Watches a caller's buffer: every store module code makes into [base, base + size) from now on
  // is kept with its width. Only the image back-end sees them (host-built code stores straight into
  // host memory): false on the native one, where a test checks the bytes alone.
  bool WatchStores(uint64_t base, uint64_t size);
  std::vector<Store> WatchedStores();
  // Calls the board service `name` as module code running in the board's current mode would,
  // each argument one value.
  uint64_t CallService(const std::string &name, std::vector<uint64_t> args);

  // Zeroed memory owned by the test, below 4 GiB, filled with `fill`.
  uint64_t Scratch(uint64_t size, uint8_t fill = 0);
  std::vector<uint8_t> Bytes(uint64_t address, uint64_t length);
  template <typename T>
  T Read(uint64_t address) {
    return memory().Read<T>(address);
  }
  template <typename T>
  void Write(uint64_t address, const T &value) {
    memory().Write<T>(address, value);
  }

 private:
  std::unique_ptr<sim::Board> board_;
  uint64_t entry_status_ = 0;
};

#define INSTANTIATE_ON_BACKENDS(Suite)                                                              \
  INSTANTIATE_TEST_SUITE_P(Backends, Suite, ::testing::ValuesIn(::board_test::AvailableBackends()), \
                           ::board_test::BackendName)

}  // namespace board_test
