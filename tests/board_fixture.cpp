#include "tests/board_fixture.h"

#include <cstdio>
#include <cstring>

#include "hookdxe/hook_protocol.h"
#include "memdatapei/memory_data_ppi.h"
#include "sim/backends/build_paths.h"
#include "sim/backends/image_sets.h"
#include "sim/backends/native/native_backend.h"
#include "sim/core/fatal.h"
#include "sim/formats/guids.h"
#include "sim/formats/hook_protocol.h"
#include "sim/formats/memory_data.h"
#include "sim/services/volume_boot.h"
#if defined(BOARD_HAVE_IMAGE_BACKEND)
#include "sim/backends/image/image_backend.h"
#endif

namespace board_test {

std::vector<BackendKind> AvailableBackends() {
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (sim::kHaveGccImages) return {BackendKind::kNative, BackendKind::kImage, BackendKind::kImageGcc};
  return {BackendKind::kNative, BackendKind::kImage};
#else
  return {BackendKind::kNative};
#endif
}

namespace {
const char *KindName(BackendKind kind) {
  switch (kind) {
    case BackendKind::kNative:
      return "Native";
    case BackendKind::kImage:
      return "Image";
    case BackendKind::kImageGcc:
      return "ImageGcc";
  }
  return "?";
}
}  // namespace

void PrintTo(BackendKind kind, std::ostream *out) { *out << KindName(kind); }

std::string BackendName(const ::testing::TestParamInfo<BackendKind> &info) { return KindName(info.param); }

std::unique_ptr<sim::Backend> MakeBackend(BackendKind kind) {
  switch (kind) {
    case BackendKind::kNative:
      return sim::MakeNativeBackend();
    case BackendKind::kImage:
    case BackendKind::kImageGcc:
#if defined(BOARD_HAVE_IMAGE_BACKEND)
      return sim::MakeImageBackend(kind == BackendKind::kImageGcc ? sim::ImageCompiler::kGcc
                                                                  : sim::ImageCompiler::kClang);
#else
      break;
#endif
  }
  return nullptr;
}

std::vector<BackendKind> ImageBackends() {
  std::vector<BackendKind> kinds;
  for (BackendKind kind : AvailableBackends()) {
    if (kind != BackendKind::kNative) kinds.push_back(kind);
  }
  return kinds;
}

void PrintTo(const Store &store, std::ostream *out) {
  // Room for the longest text at a one-digit size: 56 characters with two 16-digit hex numbers,
  // plus the terminator.
  char text[64];
  std::snprintf(text, sizeof text, "%d-byte store of 0x%llx at 0x%llx", store.size,
                static_cast<unsigned long long>(store.value), static_cast<unsigned long long>(store.address));
  *out << text;
}

bool BoardTest::WatchStores(uint64_t base, uint64_t size) {
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (OnImage()) {
    // The cast holds because SetUp made this board's back-end from the same parameter that OnImage
    // tests.
    static_cast<sim::ImageBackend &>(board_->backend()).WatchStores(base, size);
    return true;
  }
#endif
  (void)base, (void)size;
  return false;
}

// Empty on the native back-end too, so a test must look at what WatchStores returned before it
// reads an empty list as no stores.
std::vector<Store> BoardTest::WatchedStores() {
  std::vector<Store> stores;
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (OnImage()) {
    for (const sim::image::WatchedStore &s :
         static_cast<sim::ImageBackend &>(board_->backend()).WatchedStores())
      stores.push_back({s.address, s.size, s.value});
  }
#endif
  return stores;
}

void BoardTest::SetUp() {
  board_ = std::make_unique<sim::Board>(MakeBackend(GetParam()));
  sim::InstallDefaultDevices(board_->pci());
}

void BoardTest::TearDown() { board_.reset(); }

void BoardTest::UseUnitsImage() {
#if defined(BOARD_HAVE_IMAGE_BACKEND)
  if (OnImage()) static_cast<sim::ImageBackend &>(board_->backend()).LoadUnitsImage();
#endif
}

void BoardTest::SetDevices(const sim::DefaultDevices &devices) {
  sim::InstallDefaultDevices(board_->pci(), devices);
}

const sim::LoadedModule &BoardTest::StartHookDxe(sim::CpuMode mode) {
  const sim::LoadedModule &module = board_->Load(sim::ModuleKind::kPlatformHookDxe, mode);
  // A failing status is kept, not reported; the test checks entry_status() itself.
  entry_status_ = board_->RunDxeEntry(module);
  return module;
}

uint64_t BoardTest::HookSlot(int slot, size_t instance) {
  if (const auto interface = board_->LocateProtocol(formats::kPlatformHookProtocolGuid, instance)) {
    return memory().Read<uint64_t>(formats::HookSlotAddress(*interface, uint32_t(slot)));
  }
  ADD_FAILURE() << "PLATFORM_HOOK_PROTOCOL instance " << instance << " is not installed";
  return 0;
}

uint64_t BoardTest::CallHookSlot(int slot, const std::vector<uint64_t> &args, size_t instance,
                                 sim::CpuMode mode) {
  const uint64_t function = HookSlot(slot, instance);
  if (function == 0) {
    ADD_FAILURE() << "slot " << slot << " is empty";
    // All ones cannot be taken for EFI_SUCCESS, which is 0.
    return ~uint64_t(0);
  }
  return board_->CallModule(function, args, mode);
}

const char *BoardTest::PlatformVolume() const {
  return sim::ImagesOf(OnGccImage() ? sim::ImageCompiler::kGcc : sim::ImageCompiler::kClang).volume;
}

void BoardTest::MapPlatformVolume() {
  const auto mapped = sim::MapVolumeOnce(board_->flash(), PlatformVolume());
  if (!mapped.ok()) sim::Fatal("board fixture", mapped.error());
}

const sim::LoadedModule &BoardTest::StartMemDataPei() {
  const auto dispatch = sim::DispatchFromVolume(board_->boot_parts(), PlatformVolume(), sim::BootPhase::kPei);
  if (!dispatch.ok()) sim::Fatal("board fixture", dispatch.error());
  const auto *started =
      sim::FindStarted(*dispatch, sim::ModuleKind::kPlatformMemDataPei, sim::CpuMode::kNormal);
  if (started == nullptr) sim::Fatal("board fixture", "the PEI core did not start PlatformMemDataPei");
  entry_status_ = started->status;
  return *started->module;
}

uint64_t BoardTest::MemDataSlot(int slot) {
  const auto interface = board_->pei().LocatePpi(formats::kMemoryDataPpiGuid);
  if (!interface) {
    ADD_FAILURE() << "MEMORY_DATA_PPI is not installed";
    return 0;
  }
  const int width = pei_pointer_size();
  return memory().ReadPointer(formats::MemoryDataSlotAddress(*interface, uint32_t(slot), uint32_t(width)),
                              width);
}

uint64_t BoardTest::CallMemDataSlot(int slot, const std::vector<uint64_t> &args) {
  const uint64_t function = MemDataSlot(slot);
  if (function == 0) {
    ADD_FAILURE() << "slot " << slot << " is empty";
    return ~uint64_t(0);
  }
  return board_->CallModule(function, args, sim::CpuMode::kNormal);
}

uint64_t BoardTest::RequireSymbol(const sim::LoadedModule &module, const char *name) {
  const uint64_t address = board_->Symbol(module, name);
  if (address == 0) {
    if (OnImage()) {
      // GTEST_SKIP returns with no value from the function it stands in, which a function
      // returning uint64_t cannot do; the lambda gives it a void one to leave.
      [name] { GTEST_SKIP() << name << " is not a separate routine in the image"; }();
    } else {
      ADD_FAILURE() << "no symbol " << name;
    }
  }
  return address;
}

uint64_t BoardTest::CallService(const std::string &name, std::vector<uint64_t> args) {
  for (int i = 0; board().ServiceAt(i) != nullptr; ++i) {
    if (board().ServiceAt(i)->name != name) continue;
    // Even a call without arguments now has one element for data() to point at.
    args.push_back(0);
    sim::ArrayArgReader reader(args.data());
    return board().Invoke(*board().ServiceAt(i), reader);
  }
  ADD_FAILURE() << "no service " << name;
  return ~uint64_t(0);
}

uint64_t BoardTest::Scratch(uint64_t size, uint8_t fill) {
  // Rounds up to whole pages: with 4096-byte pages, 4097 bytes take 2. A size of 0 gives 0 here
  // and is raised to 1 below.
  const uint64_t pages = (size + sim::kPageSize - 1) / sim::kPageSize;
  const uint64_t address = memory().AllocatePages(pages == 0 ? 1 : pages, EfiBootServicesData);
  std::memset(memory().Bytes(address, size), fill, size);
  return address;
}

std::vector<uint8_t> BoardTest::Bytes(uint64_t address, uint64_t length) {
  const uint8_t *bytes = memory().Bytes(address, length);
  // A copy, so later stores on the board do not change it.
  return {bytes, bytes + length};
}

}  // namespace board_test
