// The boot story's options: what the board looks like, which back-end runs the modules, and what
// the tool writes besides the text report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace story {

struct Options {
  std::string backend;             // "image" where the image back-end is built, else "native"
  std::string compiler = "clang";  // whose images the image back-end runs: "clang" or "gcc"
  bool from_volume = true;
  std::optional<uint32_t> config_token;  // PCD token 8; the PCD database's default when unset
  bool register_access = true;           // REGISTER_ACCESS_PROTOCOL installed before slot 9
  bool outside_hook = true;              // EXTERNAL_HOOK_PROTOCOL installed before slot 10
  bool devices_absent = false;           // the PCI bridge and the network device behind it missing
  bool smm_first = false;                // the SMM copy dispatched before the DXE copy
  bool trace = false;
  std::string save_script, json, json_stable, html;
};

// What parsing gave: the options, or exit status 0 (--help printed) or 2 (a message printed).
struct ParsedOptions {
  Options options;
  std::optional<int> exit_status;
};

ParsedOptions ParseOptions(int argc, char **argv);
// The volume the board boots: the one packed from the images the image back-end runs (clang's for
// the native back-end, whose host builds stand in for the volume's images).
const char *VolumePath(const Options &options);
std::string UsageText();

}  // namespace story
