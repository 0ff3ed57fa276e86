// What a way of running the modules must provide to the board: loading a module copy, resolving
// its routines by name, making calls into it, and addresses for the board's services.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "sim/core/service.h"

namespace sim {

// The board is only passed through to the back-end, which reaches module code and the thunks.
class Board;

enum class ModuleKind { kPlatformHookDxe, kPlatformMemDataPei };
enum class CpuMode { kNormal, kSmm };

struct LoadedModule {
  ModuleKind kind;
  CpuMode mode;         // where the copy was loaded: its entry point runs in this mode
  uint64_t image_base;  // where the copy lies (for the native back-end: the host library)
  uint64_t image_size;
  uint64_t entry;         // address of the entry point
  uint64_t image_handle;  // the handle the board gave the copy
  int pointer_size;       // 8, or 4 for the IA-32 image
  int id;                 // index in the board's list of loaded copies
};

// A module's code as a dispatcher found it in a firmware volume.
struct VolumeImage {
  enum class Format { kPe32, kTe };
  Format format;
  std::span<const uint8_t> bytes;  // the section's body, in flash
  uint64_t address;                // where that body lies in flash: a TE runs there
};

class Backend {
 public:
  virtual ~Backend() = default;
  virtual const char *Name() const = 0;
  // The address module code calls to reach a board service.
  virtual uint64_t ServiceAddress(const ServiceEntry &entry, int index) = 0;
  // Pointer width of the PEI module on this back-end (8 for the host build, 4 for the image).
  virtual int PeiPointerSize() const = 0;
  // Maps one copy of a module; fills everything but image_handle and id. Does not run it.
  virtual LoadedModule Load(Board &board, ModuleKind kind, CpuMode mode) = 0;
  // The same for a module found in a volume: a PE32 is copied into memory (SMRAM for SMM), a TE
  // runs where it lies in flash, neither copied nor relocated. The native back-end runs its host
  // build of `kind` whatever the volume holds.
  virtual LoadedModule LoadFromVolume(Board &board, ModuleKind kind, CpuMode mode,
                                      const VolumeImage &image) = 0;
  // Address of a routine or variable of a loaded copy by its name, 0 when the copy has none.
  virtual uint64_t Symbol(const LoadedModule &module, const char *name) = 0;
  // Whether `address` lies in the code or data of the loaded copy.
  virtual bool Holds(const LoadedModule &module, uint64_t address) const = 0;
  // The routine that holds `pc`, as "symbol+offset" ("?" when no copy holds it).
  virtual std::string RoutineAt(uint64_t pc) const = 0;
  // Calls module code at `function` in the firmware convention of the copy that holds it.
  virtual uint64_t Call(Board &board, uint64_t function, const std::vector<uint64_t> &args) = 0;
};

}  // namespace sim
