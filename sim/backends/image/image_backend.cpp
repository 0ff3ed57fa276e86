/*
 * Loads built PE and TE images onto a simulated board and runs calls into them on emulated
 * processors, an x86-64 one for the DXE driver and an IA-32 one for the PEI module. Each loader
 * places the image, sets its page permissions and appends a record to one list of copies; calls,
 * symbol lookups, fault messages and block coverage then find their image by searching or indexing
 * that list. The IA-32 processor comes into being when flash is first mapped, so hooks, watched
 * ranges and the instruction limit are also stored and replayed onto it then. Nothing can be
 * called before the image that holds it is loaded.
 */
#include "sim/backends/image/image_backend.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <set>

#include "firmware/te_image.h"
#include "hostlib/file_bytes.h"
#include "hostlib/hex_text.h"
#include "pecoff/coff_symbols.h"
#include "pecoff/map_file.h"
#include "pecoff/pe_image.h"
#include "sim/backends/build_paths.h"
#include "sim/backends/built_files.h"
#include "sim/backends/image/block_record.h"
#include "sim/board.h"
#include "sim/core/fatal.h"
#include "symbolizer/symbolizer.h"

namespace sim {

using hostlib::Hex;
using hostlib::ReadFileBytes;

namespace {

constexpr const char *kPart = "image back-end";

// The dereference relies on Fatal not returning, as do the other checks here.
std::vector<uint8_t> ReadFile(const char *path) {
  auto bytes = ReadFileBytes(path);
  if (!bytes.ok()) Fatal(kPart, bytes.error());
  return std::move(*bytes);
}

uint32_t Protection(const pecoff::PeSection &section) {
  uint32_t protection = 0;
  if (section.readable) protection |= UC_PROT_READ;
  if (section.writable) protection |= UC_PROT_WRITE;
  if (section.executable) protection |= UC_PROT_EXEC;
  return protection;
}

// A debug twin and how far its sections lie from the shipped image's: the twin's headers hold the
// debug sections' entries too, which moves the sections of an image aligned below a page.
struct Twin {
  const char *path;
  // Added to an RVA of the shipped image to get the twin's RVA; it may be negative.
  int64_t shift;
};

// Records are only appended, since Symbol uses a module's id as an index into them. The pointers
// are borrowed: symbols from the backend's own maps, twin from its twin cache.
struct LoadedCopy {
  // The address of RVA 0, which for a TE is not where its header lies. The range ends before base
  // + size.
  uint64_t base, size;
  bool x64;
  const pecoff::SymbolMap *symbols;
  const struct Twin *twin;  // the image's debug twin, nullptr when it has none
  std::string image;        // the file, relative to the build folder, for the coverage record
  const char *copy;         // "pei", "dxe" or "smm"
};

// The build folder holds the clang images; the other sets lie in folders under it.
std::string InBuildFolder(const char *path) {
  // With the build folder "out", "out/gcc/A.efi" gives "gcc/A.efi", while "/else/A.efi" gives just
  // "A.efi". A path with no slash stays whole, because npos + 1 wraps to 0.
  const std::string build = BuiltFilesFolder() + "/";
  const std::string text(path);
  return text.rfind(build, 0) == 0 ? text.substr(build.size()) : text.substr(text.find_last_of('/') + 1);
}

// `compiler`'s set with every file where this program reads it.
const ImageSet &ImagesToLoad(ImageCompiler compiler) {
  // A set holds bare char pointers, so the strings they point to are kept beside it. A deque
  // leaves its elements in place as it grows; in a vector, a short string's characters would move
  // with it and the pointers would dangle.
  struct Located {
    ImageSet set;
    std::deque<std::string> paths;
  };
  auto locate = [](const ImageSet &built) {
    auto located = std::make_unique<Located>(Located{built, {}});
    ImageSet &set = located->set;
    // Changes the pointers in the copy, leaving the set passed in as it was.
    for (const char **path :
         {&set.dxe_image, &set.dxe_symbols, &set.dxe_units_image, &set.dxe_units_symbols, &set.pei_image,
          &set.pei_symbols, &set.volume, &set.dxe_debug_twin, &set.pei_debug_twin}) {
      // A file the set lacks stays nullptr, which TwinOf and Debug test for.
      if (*path == nullptr) continue;
      *path = located->paths.emplace_back(BuiltFile(*path)).c_str();
    }
    return located;
  };
  // Both sets are located on the first call, whichever is asked for, and live until the program
  // exits. Backends hold a reference into them.
  static const std::unique_ptr<Located> clang = locate(ImagesOf(ImageCompiler::kClang));
  static const std::unique_ptr<Located> gcc = locate(ImagesOf(ImageCompiler::kGcc));
  return (compiler == ImageCompiler::kGcc ? gcc : clang)->set;
}

class ImageBackendImpl final : public ImageBackend {
 public:
  // The callbacks capture this, so the object must stay at one address. They read the list of
  // copies only when they run, so images loaded later are covered too.
  explicit ImageBackendImpl(const ImageSet &images) : images_(images), cpu64_(true) {
    cpu64_.NamePlaces(PlaceOf());
    if (record_) HookBlocks([this](uint64_t address, uint32_t bytes) { Record(address, bytes); });
  }
  // Runs before any member is destroyed, while the processors the debugger is attached to still
  // exist.
  ~ImageBackendImpl() override {
    if (debugger_) debugger_->End();
  }

  const char *Name() const override { return images_.backend_name; }
  // Each service gets one byte of the trap range, so index 5 becomes 0xFE000005. The sentinel lies
  // 0xFFF0 above the base, which makes 65519 the last index allowed; one more would collide with
  // the address that marks a call's return.
  uint64_t ServiceAddress(const ServiceEntry &, int index) override {
    if (index < 0 || uint64_t(index) >= image::kReturnSentinel - image::kTrapBase)
      Fatal(kPart, "too many board services");
    return image::kTrapBase + uint64_t(index);
  }
  int PeiPointerSize() const override { return 4; }

  LoadedModule Load(Board &board, ModuleKind kind, CpuMode mode) override {
    if (kind == ModuleKind::kPlatformMemDataPei) return LoadPei(board, mode);
    // The units image is loaded without a twin, so its faults are named by routine and not by
    // source line.
    if (units_image_)
      return LoadDxe(board, mode, ReadFile(images_.dxe_units_image), images_.dxe_units_image,
                     Symbols(dxe_units_symbols_, images_.dxe_units_symbols), nullptr);
    return LoadDxe(board, mode, ReadFile(images_.dxe_image), images_.dxe_image,
                   Symbols(dxe_symbols_, images_.dxe_symbols), images_.dxe_debug_twin);
  }

  LoadedModule LoadFromVolume(Board &board, ModuleKind kind, CpuMode mode,
                              const VolumeImage &image) override {
    const bool dxe = kind == ModuleKind::kPlatformHookDxe;
    // Refuses a mismatch either way: a driver that is not PE32, or a PEI module that is.
    if (dxe != (image.format == VolumeImage::Format::kPe32))
      Fatal(kPart,
            dxe ? "PlatformHookDxe must be a PE32 section" : "PlatformMemDataPei must be a TE section");
    // The text given as the path is a description used in messages. LoadDxe recognises it by its
    // space and then records coverage under the name of the set's DXE image.
    if (dxe)
      return LoadDxe(board, mode, {image.bytes.begin(), image.bytes.end()}, "the volume's PlatformHookDxe",
                     Symbols(dxe_symbols_, images_.dxe_symbols), images_.dxe_debug_twin);
    return LoadTeInPlace(board, mode, image);
  }

  uint64_t Symbol(const LoadedModule &module, const char *name) override {
    // Gives the name's address in this particular copy, or 0 when the map lacks it; callers must
    // check for 0 before calling. An id outside the list throws.
    const LoadedCopy &copy = copies_.at(size_t(module.id));
    const auto &rvas = copy.symbols->rvas;
    auto found = rvas.find(name);
    // IA-32 C names carry a leading underscore.
    if (found == rvas.end() && !copy.x64) found = rvas.find(std::string("_") + name);
    return found == rvas.end() ? 0 : copy.base + found->second;
  }

  uint64_t Call(Board &board, uint64_t function, const std::vector<uint64_t> &args) override {
    const LoadedCopy *holder = nullptr;
    for (const LoadedCopy &copy : copies_) {
      // Subtracting the base first avoids overflow in base + size for ranges near the top of the
      // address space. The end is exclusive.
      if (function >= copy.base && function - copy.base < copy.size) holder = &copy;
    }
    if (holder == nullptr) Fatal(kPart, "no loaded image holds the function called");
    // The IA-32 processor exists by now: both PEI loaders map flash, which creates it, before they
    // append a copy.
    image::EmulatedCpu &cpu = holder->x64 ? cpu64_ : *cpu32_;
    image::CallCost cost{};
    const uint64_t result = cpu.Call(board, function, args, cost);
    costs_.push_back(cost);
    return result;
  }

  const std::vector<image::CallCost> &Costs() const override { return costs_; }
  void RecordSmmReach(bool on) override { cpu64_.RecordSmmReach(on); }
  void LoadUnitsImage() override { units_image_ = true; }
  bool Debug(const image::DebugOptions &options, std::string &error) override {
    // The stub hands GDB the debug twins; a set built without them cannot be debugged at source level.
    const char *twin =
        options.module == ModuleKind::kPlatformHookDxe ? images_.dxe_debug_twin : images_.pei_debug_twin;
    if (twin == nullptr) {
      error = std::string("the ") + images_.backend_name + " images have no debug twin to debug";
      return false;
    }
    // The loaders hand copies to the debugger as they load them, so only modules loaded after this
    // call are announced to it.
    debugger_ = std::make_unique<image::DebugTarget>(options, twin);
    if (!debugger_->Listen(error)) {
      debugger_.reset();
      return false;
    }
    // The IA-32 processor may not exist yet; MapFlash attaches the debugger when it creates it.
    if (debugger_->x64()) debugger_->Attach(cpu64_);
    if (!debugger_->x64() && cpu32_) debugger_->Attach(*cpu32_);
    std::fprintf(stderr, "gdb: listening on 127.0.0.1:%u\n", unsigned(debugger_->port()));
    std::fflush(stderr);
    return true;
  }
  void LimitInstructions(uint64_t limit) override {
    instruction_limit_ = limit;
    cpu64_.LimitInstructions(limit);
    if (cpu32_) cpu32_->LimitInstructions(limit);
  }
  void RaceAfterWrite(uint64_t address, std::vector<uint8_t> bytes) override {
    cpu64_.RaceAfterWrite(address, std::move(bytes));
  }
  void HookReads(uint64_t base, uint64_t size, image::EmulatedCpu::ReadHook on_read) override {
    // Stored first, then copied to each processor, because both need the function and a later
    // IA-32 processor will too. A stored size of 0 means there is no hook to replay.
    read_hook_ = {base, size, std::move(on_read)};
    cpu64_.HookReads(base, size, read_hook_.on_read);
    if (cpu32_) cpu32_->HookReads(base, size, read_hook_.on_read);
  }
  void HookBlocks(image::EmulatedCpu::BlockHook on_block) override {
    // Replaces the hook set before, including the one the constructor installs for recording.
    block_hook_ = std::move(on_block);
    cpu64_.HookBlocks(block_hook_);
    if (cpu32_) cpu32_->HookBlocks(block_hook_);
  }
  const std::vector<image::SmmReach> &SmmReaches() const override { return cpu64_.smm_reach(); }
  void WatchStores(uint64_t base, uint64_t size) override {
    // Ranges add up, unlike the read and block hooks, which replace one another. Both processors
    // append to the same list, so stores appear in the order they were made.
    watched_.push_back({base, size});
    cpu64_.WatchStores(base, size, &stores_);
    if (cpu32_) cpu32_->WatchStores(base, size, &stores_);
  }
  const std::vector<image::WatchedStore> &WatchedStores() const override { return stores_; }

  bool Holds(const LoadedModule &module, uint64_t address) const override {
    return address >= module.image_base && address - module.image_base < module.image_size;
  }

  std::string RoutineAt(uint64_t pc) const override {
    for (const LoadedCopy &copy : copies_) {
      if (pc >= copy.base && pc - copy.base < copy.size)
        return pecoff::NameAt(*copy.symbols, uint32_t(pc - copy.base));
    }
    return "?";
  }

  // The twin has the shipped image's sections, moved by its shift; a TE's RVAs are those of the
  // image it was made from.
  symbolizer::SourcePlace SourceAt(uint64_t pc) const override {
    for (const LoadedCopy &copy : copies_) {
      // The sum is unsigned, so a negative shift wraps round to the right RVA. A copy without a
      // twin is passed over, and the result is then an empty place.
      if (pc >= copy.base && pc - copy.base < copy.size && copy.twin != nullptr)
        return symbolizer_.At(copy.twin->path, pc - copy.base + copy.twin->shift);
    }
    return {};
  }

 private:
  // A fault's module code: its source place, or its routine when the image has no twin.
  image::EmulatedCpu::PlaceOf PlaceOf() const {
    // Tries the source line first, then the routine. The "?" that RoutineAt gives for an unknown
    // address becomes an empty string.
    return [this](uint64_t pc) {
      const symbolizer::SourcePlace place = SourceAt(pc);
      if (place.Known()) return place.Text();
      const std::string routine = RoutineAt(pc);
      return routine == "?" ? std::string() : routine;
    };
  }

  const pecoff::SymbolMap &Symbols(pecoff::SymbolMap &map, const char *path) {
    // Each map is read at the first load that needs it and filled in place, so pointers to it in
    // the copies stay valid. A preferred base of 0 counts as not yet read.
    if (map.preferred_base != 0) return map;
    // Symbols come either from the COFF symbol table of the file at path or from a linker map in
    // text form.
    if (images_.symbols_in_image) {
      auto read = pecoff::ReadCoffSymbols(ReadFile(path));
      if (!read.ok()) Fatal(kPart, std::string(path) + ": " + read.error());
      map = pecoff::IndexSymbols(*read);
      return map;
    }
    const auto text = hostlib::ReadFileText(path);
    if (!text.ok()) Fatal(kPart, text.error());
    auto parsed = pecoff::ParseMap(*text);
    if (!parsed.ok()) Fatal(kPart, std::string(path) + ": " + parsed.error());
    map = std::move(*parsed);
    return map;
  }

  // The twin at `path` of an image laid out as `shipped`; nullptr when it cannot be read, and the
  // reports then name places by the linker map alone.
  const Twin *TwinOf(const char *path, const pecoff::PeImage &shipped) {
    if (path == nullptr) return nullptr;
    if (auto known = twins_.find(path); known != twins_.end()) return known->second.get();
    // The empty entry is made before the file is read, so a twin that cannot be read is remembered
    // as nullptr and not tried again.
    std::unique_ptr<Twin> &twin = twins_[path];
    const auto file = ReadFileBytes(path);
    if (!file.ok()) return nullptr;
    const auto pe = pecoff::ParsePe(*file);
    if (!pe.ok() || pe->sections.empty() || shipped.sections.empty()) return nullptr;
    // Measured on the first section and applied to the whole image: a twin whose first section is
    // at 0x400 and a shipped image with it at 0x240 give 0x1C0, so shipped RVA 0x1240 is looked up
    // at 0x1400.
    twin =
        std::make_unique<Twin>(Twin{path, int64_t(pe->sections[0].rva) - int64_t(shipped.sections[0].rva)});
    return twin.get();
  }

  pecoff::PeImage Parse(const std::vector<uint8_t> &file, const char *path) {
    auto pe = pecoff::ParsePe(file);
    if (!pe.ok()) Fatal(kPart, std::string(path) + ": " + pe.error());
    return std::move(*pe);
  }

  // Into board pages (SMRAM for SMM), each section with its own permissions.
  LoadedModule LoadDxe(Board &board, CpuMode mode, const std::vector<uint8_t> &file, const char *path,
                       const pecoff::SymbolMap &symbols, const char *twin) {
    const pecoff::PeImage pe = Parse(file, path);
    if (!pe.pe32_plus) Fatal(kPart, std::string(path) + " is not an x86-64 image");
    // Permissions are set by the page, so two sections sharing a page could not each have their
    // own.
    if (pe.section_alignment % kPageSize != 0)
      Fatal(kPart, std::string(path) + ": sections are not page aligned");
    // Rounds up: with 0x1000-byte pages, an image of 0x5001 bytes takes 6.
    const uint64_t pages = (pe.size_of_image + kPageSize - 1) / kPageSize;
    const uint64_t base = mode == CpuMode::kSmm ? board.memory().AllocateSmramPages(pages)
                                                : board.memory().AllocatePages(pages, EfiBootServicesCode);
    if (base == 0) Fatal(kPart, std::string("no memory for ") + path);
    const std::vector<uint8_t> bytes = pecoff::LayOut(pe, file, base);
    std::memcpy(board.memory().Bytes(base, bytes.size()), bytes.data(), bytes.size());

    // Must come before Protect, which fails on addresses the processor has not mapped.
    cpu64_.Attach(board);
    // uc_mem_write and host writes ignore protections, so the image is written first.
    Protect(base, pages * kPageSize, UC_PROT_READ);
    // The whole image was just made read-only, so the headers and any gaps between sections stay
    // that way; only the sections' own pages are opened further.
    for (const pecoff::PeSection &section : pe.sections) {
      // Either size can be the larger: the virtual one when zeroed data follows the file's bytes,
      // the raw one when the file pads the section. Sizes 0x1234 and 0x1400 both end up as 0x2000.
      const uint64_t extent = std::max(section.virtual_size, section.raw_size);
      const uint64_t size = (extent + kPageSize - 1) / kPageSize * kPageSize;
      if (size != 0) Protect(base + section.rva, size, Protection(section));
    }
    cpu64_.AddImage(base, pages * kPageSize);
    // A copy from the volume is the built image the volume packs.
    const std::string image =
        InBuildFolder(std::string(path).find(' ') == std::string::npos ? path : images_.dxe_image);
    copies_.push_back({base, pages * kPageSize, true, &symbols, TwinOf(twin, pe), image,
                       mode == CpuMode::kSmm ? "smm" : "dxe"});
    if (debugger_) debugger_->AddCopy(ModuleKind::kPlatformHookDxe, mode, base, pages * kPageSize, file);
    return Describe(ModuleKind::kPlatformHookDxe, mode, base, pages * kPageSize, base + pe.entry_rva, 8);
  }

  // In place: the file's bytes, rebased, mapped read-only and executable at a flash address.
  LoadedModule LoadPei(Board &board, CpuMode mode) {
    const char *path = images_.pei_image;
    const std::vector<uint8_t> file = ReadFile(path);
    const pecoff::PeImage pe = Parse(file, path);
    if (pe.pe32_plus) Fatal(kPart, "PlatformMemDataPei.efi is not an IA-32 image");
    if (flash_copies_.size() == kPeFlashCopies)
      Fatal(kPart, "no flash left for another PlatformMemDataPei.efi");
    // The third copy lies at 0xFFE20000. Sixteen slots of 0x10000 end exactly at 0xFFF00000, where
    // the platform's volume begins.
    const uint64_t base = kPeFlashBase + kFlashCopyStride * flash_copies_.size();
    // Relocations are applied to the bytes beforehand, since the module cannot patch itself once
    // it is mapped without write permission.
    auto rebased = pecoff::RebaseInPlace(pe, file, base);
    if (!rebased.ok()) Fatal(kPart, std::string(path) + ": " + rebased.error());
    std::vector<uint8_t> &flash = flash_copies_.emplace_back(std::move(*rebased));
    const uint64_t size = (flash.size() + kPageSize - 1) / kPageSize * kPageSize;
    if (size > kFlashCopyStride) Fatal(kPart, "PlatformMemDataPei.efi is larger than its flash slot");
    // Must precede the mapping: resizing may reallocate the buffer, and the processor keeps using
    // the pointer it was given.
    flash.resize(size, 0xFF);  // erased flash after the image
    MapFlash(board, base, flash.data(), size);
    board.memory().AddFlash(base, flash.data(), size);  // the PEI core reads descriptors kept in it
    cpu32_->AddImage(base, size);
    copies_.push_back({base, size, false, &Symbols(pei_symbols_, images_.pei_symbols),
                       TwinOf(images_.pei_debug_twin, pe), InBuildFolder(path), "pei"});
    if (debugger_) debugger_->AddCopy(ModuleKind::kPlatformMemDataPei, mode, base, size, file);
    return Describe(ModuleKind::kPlatformMemDataPei, mode, base, size, base + pe.entry_rva, 4);
  }

  // Where the TE lies in the board's flash, as it lies: its RVA 0 stands for the address its
  // ImageBase names, which the PEI core has checked against the header's address.
  LoadedModule LoadTeInPlace(Board &board, CpuMode mode, const VolumeImage &image) {
    const Flash::Part *part = board.flash().PartAt(image.address);
    // Compares pointers, not contents: the processor runs the flash part itself, so a copy of the
    // image elsewhere in host memory would not be what executes.
    if (part == nullptr || image.bytes.data() != part->bytes.data() + (image.address - part->base))
      Fatal(kPart, "the TE image does not lie in the board's flash");
    EFI_TE_IMAGE_HEADER header;
    if (image.bytes.size() < sizeof header) Fatal(kPart, "the TE image is shorter than its header");
    std::memcpy(&header, image.bytes.data(), sizeof header);
    // A part may hold several images or be loaded from twice, but Unicorn refuses to map over an
    // existing mapping, so each part is mapped once.
    if (mapped_flash_.insert(part->base).second) {
      MapFlash(board, part->base, const_cast<uint8_t *>(part->bytes.data()), part->bytes.size());
    }
    // A TE drops StrippedSize bytes of headers and puts its own 40-byte header in front. At
    // 0xFFF01000 with 0x200 stripped, RVA 0 falls at 0xFFF00E28, and a section at RVA 0x240 at
    // 0xFFF01068, which is 0x68 into the file.
    const uint64_t rva_zero = image.address + sizeof header - header.StrippedSize;
    // Lengthened by as much as the base moved down, so the range still ends where the file ends:
    // 0x3000 bytes become 0x31D8 in that example.
    const uint64_t size = image.bytes.size() + header.StrippedSize - sizeof header;
    cpu32_->AddImage(rva_zero, size);
    // The TE keeps the sections of the image it was made from, at their RVAs.
    const std::vector<uint8_t> made_from = ReadFile(images_.pei_image);
    const Twin *twin = TwinOf(images_.pei_debug_twin, Parse(made_from, images_.pei_image));
    copies_.push_back({rva_zero, size, false, &Symbols(pei_symbols_, images_.pei_symbols), twin,
                       InBuildFolder(images_.pei_image), "pei"});
    if (debugger_) debugger_->AddCopy(ModuleKind::kPlatformMemDataPei, mode, rva_zero, size, made_from);
    return Describe(ModuleKind::kPlatformMemDataPei, mode, rva_zero, size,
                    rva_zero + header.AddressOfEntryPoint, 4);
  }

  // Read and execute only; a write by module code is reported naming the address.
  void MapFlash(Board &board, uint64_t base, uint8_t *bytes, uint64_t size) {
    // Any setting that reaches the x86-64 processor at once must be stored and replayed here, or
    // IA-32 code runs without it. This happens before the new processor runs code, as its memory
    // hooks require.
    if (!cpu32_) {
      cpu32_ = std::make_unique<image::EmulatedCpu>(false);
      cpu32_->NamePlaces(PlaceOf());
      if (debugger_ && !debugger_->x64()) debugger_->Attach(*cpu32_);
      for (const auto &[watched_base, watched_size] : watched_)
        cpu32_->WatchStores(watched_base, watched_size, &stores_);
      if (read_hook_.size != 0) cpu32_->HookReads(read_hook_.base, read_hook_.size, read_hook_.on_read);
      if (block_hook_) cpu32_->HookBlocks(block_hook_);
      cpu32_->LimitInstructions(instruction_limit_);
    }
    cpu32_->Attach(board);
    // Maps the host buffer itself without copying, so it must neither move nor be freed while code
    // can run. Unicorn also wants base and size in whole 4 KiB pages.
    if (uc_mem_map_ptr(cpu32_->engine(), base, size, UC_PROT_READ | UC_PROT_EXEC, bytes) != UC_ERR_OK)
      Fatal(kPart, "cannot map flash at " + Hex(base));
    cpu32_->AddReadOnlyImage(base, size);
  }

  // Notes the offset within the image, so copies loaded at different addresses agree. Blocks
  // outside every copy are dropped. Runs only as the constructor's hook, which is set when record_
  // is not null.
  void Record(uint64_t address, uint32_t bytes) {
    for (const LoadedCopy &copy : copies_) {
      if (address >= copy.base && address - copy.base < copy.size)
        return record_->Note(copy.image, copy.copy, uint32_t(address - copy.base), bytes);
    }
  }

  // Acts on the x86-64 processor alone; flash gets its permissions when it is mapped.
  void Protect(uint64_t base, uint64_t size, uint32_t protection) {
    if (uc_mem_protect(cpu64_.engine(), base, size, protection) != UC_ERR_OK)
      Fatal(kPart, "cannot protect the image's pages");
  }

  // The id is not filled in here; Symbol expects it to be the copy's place in load order, counted
  // from 0.
  static LoadedModule Describe(ModuleKind kind, CpuMode mode, uint64_t base, uint64_t size, uint64_t entry,
                               int pointer_size) {
    LoadedModule module{};
    module.kind = kind;
    module.mode = mode;
    module.image_base = base;
    module.image_size = size;
    module.entry = entry;
    module.pointer_size = pointer_size;
    return module;
  }

  const ImageSet &images_;
  std::unique_ptr<image::BlockRecord> record_ = image::BlockRecord::FromEnvironment();
  image::EmulatedCpu cpu64_;
  // Null until the first PEI load, so every use outside the PEI loaders tests it first, or, in
  // Call, follows from an IA-32 copy.
  std::unique_ptr<image::EmulatedCpu> cpu32_;
  std::vector<std::pair<uint64_t, uint64_t>> watched_;  // base, size
  struct {
    uint64_t base = 0, size = 0;
    image::EmulatedCpu::ReadHook on_read;
  } read_hook_;
  image::EmulatedCpu::BlockHook block_hook_;
  std::vector<image::WatchedStore> stores_;
  std::vector<LoadedCopy> copies_;
  std::deque<std::vector<uint8_t>> flash_copies_;  // mapped by pointer: never moved
  std::set<uint64_t> mapped_flash_;                // the board's flash parts mapped so far
  // Empty until first needed. The copies point at these members.
  pecoff::SymbolMap dxe_symbols_, dxe_units_symbols_, pei_symbols_;
  // Reads the twins for every report of the run; started at the first question.
  mutable symbolizer::Symbolizer symbolizer_{kLlvmSymbolizer};
  // Keyed by the twin's path; a null value marks one that could not be used.
  std::map<std::string, std::unique_ptr<Twin>> twins_;
  bool units_image_ = false;
  uint64_t instruction_limit_ = image::kInstructionLimit;
  std::vector<image::CallCost> costs_;
  std::unique_ptr<image::DebugTarget> debugger_;
};

}  // namespace

// Backends for the same compiler share the located file set, but each has its own processors,
// copies and costs.
std::unique_ptr<ImageBackend> MakeImageBackend(ImageCompiler compiler) {
  return std::make_unique<ImageBackendImpl>(ImagesToLoad(compiler));
}

}  // namespace sim
