#include "tools/story_options.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

#include "sim/backends/image_sets.h"

namespace story {

namespace {

#if defined(BOARD_HAVE_IMAGE_BACKEND)
constexpr const char *kDefaultBackend = "image";  // the main job tells the story of the built images
#else
// Without the image back-end the default has to be "native", as the --backend row refuses "image"
// in such a build. The default is assigned directly and does not pass through that check.
constexpr const char *kDefaultBackend = "native";
#endif

// One option: its name, its value's name (empty for a switch), what it does, and how it is taken.
struct OptionRow {
  const char *name;
  // Must be an empty string for a switch, not nullptr: UsageText and ParseOptions both read its
  // first character.
  const char *value;
  std::string help;
  std::function<bool(Options &, const std::string &)> take;  // false: the value is wrong
};

// A switch: sets `member` to `value`.
std::function<bool(Options &, const std::string &)> Switch(bool Options::*member, bool value) {
  // The text argument is ignored and the answer is true, since a switch has no value that could be
  // wrong. Passing false lets a "--no-..." option clear a member that defaults to true.
  return [member, value](Options &options, const std::string &) {
    options.*member = value;
    return true;
  };
}

// A file option: keeps the name given.
std::function<bool(Options &, const std::string &)> File(std::string Options::*member) {
  return [member](Options &options, const std::string &path) {
    options.*member = path;
    return !path.empty();
  };
}

// Base 0 lets the prefix choose the radix: "10" is 10, "0x10" is 16 and "010" is 8. Trailing
// characters fail, and so does text without digits, because `end` then stays at the start. A
// number too big for strtoull comes back as its maximum and fails the 32-bit limit. The minus sign
// needs its own test because strtoull accepts it and wraps the result. `out` is left alone on
// failure.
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
       }},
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
       Switch(&Options::from_volume, true)},
      {"--from-images", "",
       "load the modules from their .efi files and start them in the story's order (default: from the "
       "volume)",
       Switch(&Options::from_volume, false)},
      {"--config-token", "VALUE", "PCD token 8, PlatformConfigToken, which slots 8 and 9 read (default: 0)",
       [](Options &o, const std::string &v) {
         uint32_t value = 0;
         if (!ParseNumber(v, value)) return false;
         o.config_token = value;
         return true;
       }},
      {"--no-register-access", "", "leave REGISTER_ACCESS_PROTOCOL out (default: installed before slot 9)",
       Switch(&Options::register_access, false)},
      {"--no-outside-hook", "", "leave EXTERNAL_HOOK_PROTOCOL out (default: installed before slot 10)",
       Switch(&Options::outside_hook, false)},
      {"--devices-absent", "",
       "the PCI bridge at 0:1:0 and the network device behind it missing (default: present)",
       Switch(&Options::devices_absent, true)},
      {"--smm-first", "",
       "the SMM copy of PlatformHookDxe first: from the volume the board lists its SMM entry first and the "
       "story tells the order the dispatchers chose; from the images it is run first (default: DXE first)",
       Switch(&Options::smm_first, true)},
      {"--trace", "",
       "each call into module code, then its accesses and service calls in the order made, each with its "
       "module, copy and routine: on the image back-end the routine that made it, on the native one the "
       "routine called (default: off)",
       Switch(&Options::trace, true)},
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

const char *VolumePath(const Options &options) {
  const bool gcc = options.backend == "image" && options.compiler == "gcc";
  return sim::ImagesOf(gcc ? sim::ImageCompiler::kGcc : sim::ImageCompiler::kClang).volume;
}

std::string UsageText() {
  std::string text = "usage: boot_story [OPTION]...\nTells the whole boot on the simulated board.\n\n";
  for (const OptionRow &row : OptionTable()) {
    std::string head = std::string("  ") + row.name + (*row.value ? std::string(" ") + row.value : "");
    // Help texts line up at column 28: "  --trace" has 9 characters and gets 19 spaces. A head of
    // 28 or more characters gets a single space, so it never runs into its help.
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
  // Options leaves `backend` empty, so the default goes in before any argument is read.
  parsed.options.backend = kDefaultBackend;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Handled outside the table and in its turn: a wrong option earlier on the line still ends
    // with status 2.
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", UsageText().c_str());
      parsed.exit_status = 0;
      return parsed;
    }
    const OptionRow *row = nullptr;
    for (const OptionRow &entry : OptionTable()) {
      if (arg == entry.name) row = &entry;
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
      // The next argument is taken whatever it looks like, so "--json --help" names a file
      // "--help". Advancing `i` keeps the value from being read as an option: for "--json out
      // --trace", the loop goes on at "--trace".
      value = argv[++i];
    }
    if (!row->take(parsed.options, value)) {
      std::fprintf(stderr, "boot_story: wrong value '%s' for %s (%s)\n", value.c_str(), row->name,
                   row->value);
      parsed.exit_status = 2;
      return parsed;
    }
  }
  return parsed;
}

}  // namespace story
