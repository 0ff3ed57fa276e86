// The boot story's options: what the board looks like (a sim::BoardDescription), which back-end runs the
// modules, and what the tool writes besides the text report. One table in options.cpp holds
// every setting: the option that changes it, its help line, and its member of the JSON `board`
// object; --help, the parser and BoardJson all read it.
#pragma once

#include <optional>
#include <string>

#include "sim/backends/image_sets.h"
#include "sim/board_description.h"
#include "tools/report/story_json.h"

namespace story {

struct Options {
  std::string backend;             // "image" where the image back-end is built, else "native"
  std::string compiler = "clang";  // whose images the image back-end runs: "clang" or "gcc"
  bool from_volume = true;
  // The board: its outside components, PCD values (token 8 from --config-token) and load order.
  // Its devices come from devices_absent, when the board is built.
  sim::BoardDescription board;
  bool devices_absent = false;  // the PCI bridge and the network device behind it missing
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
// The volume the board boots: the one packed from the images the image back-end runs (clang's for
// the native back-end, whose host builds stand in for the volume's images).
const char *VolumePath(const Options &options);
// Whose build of the images the image back-end runs.
sim::ImageCompiler ImageCompilerOf(const Options &options);
std::string UsageText();

// The report's `board` object: every setting of the table that has a member, in the table's
// order; `backend_name` is what the back-end that was built calls itself.
Json BoardJson(const Options &options, const std::string &backend_name);

}  // namespace story
