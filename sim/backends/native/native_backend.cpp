/*
 * Runs module code inside this process as host shared libraries. A load copies the built library
 * to a temporary file, opens the copy, hands it the table of hardware functions and looks up its
 * entry point without calling it. Later queries about symbols, addresses and routine names go to
 * the dynamic linker. The hardware functions look up the active board at each access, so one
 * constant table serves every loaded copy.
 */
#include "sim/backends/native/native_backend.h"

#include <dlfcn.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "firmware/hardware_io.h"
#include "sim/backends/build_paths.h"
#include "sim/backends/built_files.h"
#include "sim/board.h"
#include "sim/core/fatal.h"

namespace sim {

namespace {

UINT32 PortRead(UINT16 port, UINT8 width) { return Board::Active().pci().PortRead(port, width); }
void PortWrite(UINT16 port, UINT8 width, UINT32 value) {
  Board::Active().pci().PortWrite(port, width, value);
}
UINT32 MemoryRead(UINT64 address, UINT8 width) {
  return Board::Active().pci().ModuleMemoryRead(address, width);
}
void MemoryWrite(UINT64 address, UINT8 width, UINT32 value) {
  Board::Active().pci().ModuleMemoryWrite(address, width, value);
}
const HOST_HARDWARE kHardware = {PortRead, PortWrite, MemoryRead, MemoryWrite};

constexpr const char *kPart = "native back-end";

class NativeBackend final : public Backend {
 public:
  ~NativeBackend() override {
    for (void *library : libraries_) dlclose(library);
  }

  const char *Name() const override { return "Native"; }
  uint64_t ServiceAddress(const ServiceEntry &entry, int) override { return entry.native_address; }
  int PeiPointerSize() const override { return 8; }

  LoadedModule Load(Board &board, ModuleKind kind, CpuMode mode) override {
    board.memory().AllowHostAddresses(true);
    const bool dxe = kind == ModuleKind::kPlatformHookDxe;
    void *library = OpenCopy(BuiltFile(dxe ? kPlatformHookDxeHostLibrary : kPlatformMemDataPeiHostLibrary));
    auto bind = reinterpret_cast<void (*)(const HOST_HARDWARE *)>(dlsym(library, "HostBindHardware"));
    if (bind == nullptr) Fatal(kPart, "module has no HostBindHardware");
    // The module gets its hardware table before its entry address is handed out, so the entry can
    // already use the hardware.
    bind(&kHardware);
    const char *entry_name = dxe ? "PlatformHookDxeEntry" : "PlatformMemDataPeiEntry";
    void *entry = dlsym(library, entry_name);
    if (entry == nullptr) Fatal(kPart, std::string("module has no ") + entry_name);
    Dl_info info{};
    // dli_fbase is the address this copy was mapped at; Holds compares against it to tell the
    // copies apart.
    dladdr(entry, &info);
    LoadedModule module{};
    module.kind = kind;
    module.mode = mode;
    module.image_base = reinterpret_cast<uint64_t>(info.dli_fbase);
    module.entry = reinterpret_cast<uint64_t>(entry);
    module.pointer_size = 8;
    return module;
  }

  // The host build stands for whatever the volume holds for `kind`.
  LoadedModule LoadFromVolume(Board &board, ModuleKind kind, CpuMode mode, const VolumeImage &) override {
    return Load(board, kind, mode);
  }

  uint64_t Symbol(const LoadedModule &module, const char *name) override {
    // module.id indexes the handles, so ids must count loads from zero: the third load has id 2.
    // Load leaves the id at zero, so it has to be set before this call. An id out of range throws,
    // and an unknown name gives 0.
    return reinterpret_cast<uint64_t>(dlsym(libraries_.at(size_t(module.id)), name));
  }

  // Each copy is a library of its own, so the library that holds an address names the copy.
  bool Holds(const LoadedModule &module, uint64_t address) const override {
    Dl_info info{};
    return dladdr(reinterpret_cast<void *>(address), &info) != 0 &&
           reinterpret_cast<uint64_t>(info.dli_fbase) == module.image_base;
  }

  std::string RoutineAt(uint64_t pc) const override {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(pc), &info) == 0 || info.dli_sname == nullptr) return "?";
    const uint64_t offset = pc - reinterpret_cast<uint64_t>(info.dli_saddr);
    // The offset is decimal: a pc 0x12 bytes into Foo reads "Foo+18", and one at its first byte
    // plain "Foo".
    return std::string(info.dli_sname) + (offset != 0 ? "+" + std::to_string(offset) : "");
  }

  uint64_t Call(Board &, uint64_t function, const std::vector<uint64_t> &args) override {
    if (args.size() > 8) Fatal(kPart, "more than eight arguments");
    // Slots without an argument stay zero, so a call with two arguments passes those two and six
    // zeros.
    uint64_t a[8] = {};
    for (size_t i = 0; i < args.size(); ++i) a[i] = args[i];
    // The firmware convention lets a callee ignore arguments it does not take.
    using Function =
        uint64_t(EFIAPI *)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t);
    return reinterpret_cast<Function>(function)(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]);
  }

 private:
  // dlopen hands out one copy per path, so every load gets a private copy of the library file.
  void *OpenCopy(const std::string &path) {
    // mkstemps fills in the X's in place and needs them right before the suffix, whose length is
    // the 3 for ".so".
    char name[] = "/tmp/board-module-XXXXXX.so";
    const int fd = mkstemps(name, 3);
    if (fd < 0) Fatal(kPart, "cannot create a module copy");
    close(fd);
    {
      // The inner block closes both streams, so the whole copy is written out before dlopen reads
      // it.
      std::ifstream from(path, std::ios::binary);
      std::ofstream to(name, std::ios::binary);
      if (!from) Fatal(kPart, std::string("cannot read ") + path);
      to << from.rdbuf();
    }
    // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a run; RTLD_LOCAL
    // keeps one copy's symbols from satisfying another's references.
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    // The mapping outlives the file name, so the name can go at once, whether or not dlopen
    // succeeded.
    unlink(name);
    if (library == nullptr) Fatal(kPart, dlerror());
    libraries_.push_back(library);
    return library;
  }

  std::vector<void *> libraries_;  // one per loaded copy, in the board's load order
};

}  // namespace

std::unique_ptr<Backend> MakeNativeBackend() { return std::make_unique<NativeBackend>(); }

}  // namespace sim
