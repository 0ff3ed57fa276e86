// The boot story's options: what the board looks like, which back-end runs the modules, and what
// the tool writes besides the text report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace story {

struct Options {
  std::string backend;  // "image" where the image back-end is built, else "native"
  bool from_volume = true;
  std::optional<uint32_t> config_token;  // PCD token 8; the PCD database's default when unset
  bool register_access = true;           // REGISTER_ACCESS_PROTOCOL installed before slot 9
  bool outside_hook = true;              // EXTERNAL_HOOK_PROTOCOL installed before slot 10
  bool devices_absent = false;           // the PCI bridge and the network device behind it missing
  bool smm_first = false;                // the SMM copy dispatched before the DXE copy
  bool trace = false;
  // GDB's remote stub on 127.0.0.1 (image back-end): the port, 0 for none; the module it stops in.
  uint16_t gdb_port = 0;
  std::string gdb_module = "PlatformHookDxe";
  bool gdb_each_call = false;
  std::string save_script, json, json_stable, html;
};

// What parsing gave: the options, or exit status 0 (--help printed) or 2 (a message printed).
struct ParsedOptions {
  Options options;
  std::optional<int> exit_status;
};

ParsedOptions ParseOptions(int argc, char **argv);
std::string UsageText();

}  // namespace story
