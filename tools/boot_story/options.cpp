#include "tools/boot_story/options.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "sim/formats/pcd_tokens.h"

namespace story {

namespace {

#if defined(BOARD_HAVE_IMAGE_BACKEND)
constexpr const char *kDefaultBackend = "image";  // the main job tells the story of the built images
#else
constexpr const char *kDefaultBackend = "native";
#endif

using Take = std::function<bool(Options &, const std::string &)>;  // false: the value is wrong
using Show = std::function<Json(const Options &, const std::string &backend_name)>;

// One setting: the option that changes it (none: no option does yet), its value's name (empty
// for a switch), what it does, how it is taken, and its member of the JSON `board` object (none
// when another row's member shows it, or it is not the board's).
struct OptionRow {
  const char *name;
  const char *value;
  std::string help;
  Take take;
  const char *member = nullptr;
  Show show = nullptr;
};

// A switch: sets `member` to `value`.
Take Switch(bool Options::*member, bool value) {
  return [member, value](Options &options, const std::string &) {
    options.*member = value;
    return true;
  };
}
Take Switch(bool sim::BoardDescription::*member, bool value) {
  return [member, value](Options &options, const std::string &) {
    options.board.*member = value;
    return true;
  };
}

// A member showing a flag.
Show Shows(bool Options::*member) {
  return [member](const Options &options, const std::string &) { return Json::Bool(options.*member); };
}
Show Shows(bool sim::BoardDescription::*member) {
  return [member](const Options &options, const std::string &) { return Json::Bool(options.board.*member); };
}

// A file option: keeps the name given.
std::function<bool(Options &, const std::string &)> File(std::string Options::*member) {
  return [member](Options &options, const std::string &path) {
    options.*member = path;
    return !path.empty();
  };
}

bool ParseNumber(const std::string &text, uint32_t &out) {
  if (text.empty()) return false;
  char *end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  if (*end != '\0' || value > 0xFFFFFFFFull || text[0] == '-') return false;
  out = uint32_t(value);
  return true;
}

const std::vector<OptionRow> &OptionTable() {
  static const std::vector<OptionRow> rows = {
      {"--backend", "image|native",
       "what runs the modules: the built images under emulation, or their host builds (default: " +
           std::string(kDefaultBackend) + ")",
       [](Options &o, const std::string &v) {
         o.backend = v;
#if defined(BOARD_HAVE_IMAGE_BACKEND)
         return v == "image" || v == "native";
#else
         return v == "native";
#endif
       },
       "backend", [](const Options &, const std::string &name) { return Json::String(name); }},
      // No member of its own: `backend` names the image set that ran, "Image" or "ImageGcc".
      {"--compiler", "clang|gcc",
       "on the image back-end, whose build of the images runs, and the volume packed from them that the "
       "board boots (default: clang)",
       [](Options &o, const std::string &v) {
         o.compiler = v;
         return v == "clang" || (v == "gcc" && sim::kHaveGccImages);
       }},
      {"--from-volume", "",
       "boot from PlatformModules.fv: the board's PEI, DXE and SMM dispatchers start the modules by their "
       "depex (default)",
       Switch(&Options::from_volume, true), "from_volume", Shows(&Options::from_volume)},
      {"--from-images", "",
       "load the modules from their .efi files and start them in the story's order (default: from the "
       "volume)",
       Switch(&Options::from_volume, false)},
      {"--config-token", "VALUE", "PCD token 8, PlatformConfigToken, which slots 8 and 9 read (default: 0)",
       [](Options &o, const std::string &v) {
         uint32_t value = 0;
         if (!ParseNumber(v, value)) return false;
         o.board.pcd[formats::kPlatformConfigToken] = value;
         return true;
       },
       "config_token",
       [](const Options &o, const std::string &) {
         const auto set = o.board.pcd.find(formats::kPlatformConfigToken);
         return set == o.board.pcd.end() ? Json() : Json::Number(set->second);
       }},
      {"--no-register-access", "", "leave REGISTER_ACCESS_PROTOCOL out (default: installed before slot 9)",
       Switch(&sim::BoardDescription::register_access, false), "register_access",
       Shows(&sim::BoardDescription::register_access)},
      {"--no-outside-hook", "", "leave EXTERNAL_HOOK_PROTOCOL out (default: installed before slot 10)",
       Switch(&sim::BoardDescription::outside_hook, false), "outside_hook",
       Shows(&sim::BoardDescription::outside_hook)},
      {nullptr, "", "", nullptr, "vault", Shows(&sim::BoardDescription::vault)},
      {nullptr, "", "", nullptr, "pcd_protocol", Shows(&sim::BoardDescription::pcd_protocol)},
      {"--devices-absent", "",
       "the PCI bridge at 0:1:0 and the network device behind it missing (default: present)",
       Switch(&Options::devices_absent, true), "devices_absent", Shows(&Options::devices_absent)},
      {"--smm-first", "",
       "the SMM copy of PlatformHookDxe first: from the volume the board lists its SMM entry first and the "
       "story tells the order the dispatchers chose; from the images it is run first (default: DXE first)",
       Switch(&sim::BoardDescription::smm_first, true), "smm_first",
       Shows(&sim::BoardDescription::smm_first)},
      {"--trace", "",
       "each call into module code, then its accesses and service calls in the order made, each with its "
       "module, copy and routine: on the image back-end the routine that made it, on the native one the "
       "routine called (default: off)",
       Switch(&Options::trace, true), "trace", Shows(&Options::trace)},
      {"--gdb", "PORT",
       "image back-end: serve GDB's remote protocol on 127.0.0.1:PORT, print the gdb command line and stop "
       "before the first instruction of the first call into the --gdb-module (default: off)",
       [](Options &o, const std::string &v) {
         uint32_t port = 0;
         if (!ParseNumber(v, port) || port == 0 || port > 0xFFFF) return false;
         o.gdb_port = uint16_t(port);
         return true;
       }},
      {"--gdb-module", "NAME",
       "the module --gdb stops in: PlatformHookDxe (both copies) or PlatformMemDataPei (default: "
       "PlatformHookDxe)",
       [](Options &o, const std::string &v) {
         o.gdb_module = v;
         return v == "PlatformHookDxe" || v == "PlatformMemDataPei";
       }},
      {"--gdb-each-call", "",
       "with --gdb, stop at the first instruction of every call the board makes into the module (default: "
       "the first call only)",
       Switch(&Options::gdb_each_call, true)},
      {"--save-script", "FILE",
       "write the resume script table's bytes after the run-time appends (default: not written)",
       File(&Options::save_script)},
      {"--json", "FILE", "write the whole report as JSON (default: not written)", File(&Options::json)},
      {"--json-stable", "FILE",
       "the JSON without what moves with allocations, image layout and cost (golden file form; default: not "
       "written)",
       File(&Options::json_stable)},
      {"--html", "FILE",
       "write one self-contained page: the memory map, the timeline and the chapters (default: not written)",
       File(&Options::html)},
  };
  return rows;
}

}  // namespace

sim::ImageCompiler ImageCompilerOf(const Options &options) {
  return options.compiler == "gcc" ? sim::ImageCompiler::kGcc : sim::ImageCompiler::kClang;
}

const char *VolumePath(const Options &options) {
  return sim::ImagesOf(options.backend == "image" ? ImageCompilerOf(options) : sim::ImageCompiler::kClang)
      .volume;
}

std::string UsageText() {
  std::string text = "usage: boot_story [OPTION]...\nTells the whole boot on the simulated board.\n\n";
  for (const OptionRow &row : OptionTable()) {
    if (row.name == nullptr) continue;
    std::string head = std::string("  ") + row.name + (*row.value ? std::string(" ") + row.value : "");
    head.resize(head.size() < 28 ? 28 : head.size() + 1, ' ');
    text += head + row.help + "\n";
  }
  text += "  --help                    print this and exit\n";
  text +=
      "\nExit status: 0 when the story ran and every programmed register came back after S3, 1 when\n"
      "one did not (or a file could not be written), 2 for a wrong option.\n";
  return text;
}

ParsedOptions ParseOptions(int argc, char **argv) {
  ParsedOptions parsed;
  parsed.options.backend = kDefaultBackend;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", UsageText().c_str());
      parsed.exit_status = 0;
      return parsed;
    }
    const OptionRow *row = nullptr;
    for (const OptionRow &entry : OptionTable()) {
      if (entry.name != nullptr && arg == entry.name) row = &entry;
    }
    if (row == nullptr) {
      std::fprintf(stderr, "boot_story: unknown option %s (see --help)\n", arg.c_str());
      parsed.exit_status = 2;
      return parsed;
    }
    std::string value;
    if (*row->value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "boot_story: %s needs a value %s\n", row->name, row->value);
        parsed.exit_status = 2;
        return parsed;
      }
      value = argv[++i];
    }
    if (!row->take(parsed.options, value)) {
      std::fprintf(stderr, "boot_story: wrong value '%s' for %s (%s)\n", value.c_str(), row->name,
                   row->value);
      parsed.exit_status = 2;
      return parsed;
    }
  }
  if (parsed.options.gdb_port != 0 && parsed.options.backend != "image") {
    std::fprintf(stderr, "boot_story: --gdb needs the image back-end\n");
    parsed.exit_status = 2;
  }
  return parsed;
}

Json BoardJson(const Options &options, const std::string &backend_name) {
  Json board = Json::Object();
  for (const OptionRow &row : OptionTable()) {
    if (row.member != nullptr) board.Set(row.member, row.show(options, backend_name));
  }
  return board;
}

}  // namespace story
