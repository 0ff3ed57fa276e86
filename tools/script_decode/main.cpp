// Prints a resume script table: from a file of its bytes, or from a run of the store's story on
// the simulated board (--help lists the options).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hostlib/file_bytes.h"
#include "hostlib/output_files.h"
#include "sim/backends/native/native_backend.h"
#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "sim/formats/script_table.h"
#include "sim/resume/script_parser.h"
#include "sim/services/smm_foundation.h"
#include "tools/report/story_report.h"
#include "tools/resume_script/script_node_view.h"
#include "tools/resume_script/script_writer.h"

namespace {

constexpr const char *kUsage =
    "usage: script_decode [--json FILE] TABLE_FILE\n"
    "       script_decode --run [--save FILE] [--json FILE]\n"
    "Prints a resume script table node by node; an address in the PCI Express configuration window\n"
    "(0x80000000-0x8FFFFFFF) is shown with its bus, device, function and register offset.\n\n"
    "  TABLE_FILE     the table's bytes, from its header on (boot_story --save-script writes one)\n"
    "  --run          make a table by a run of the store on the simulated board (native back-end):\n"
    "                 boot-time writes, both lock points, a run-time write in SMM\n"
    "  --save FILE    with --run: write the table's bytes to FILE\n"
    "  --json FILE    also write the decoded table as JSON to FILE (- for standard output, which\n"
    "                 then holds only the JSON)\n"
    "  --help         print this and exit\n"
    "Exit status: 0 decoded, 1 the table was rejected or a file could not be read or written, 2 a\n"
    "wrong option.\n";

struct Options {
  bool run = false;
  std::string save, json, file;
};

int Usage(const std::string &problem) {
  std::fprintf(stderr, "script_decode: %s (see --help)\n", problem.c_str());
  return 2;
}

// 0 when the options are whole; otherwise the exit status (0 after --help).
int ParseOptions(int argc, char **argv, Options &options, bool &stop) {
  stop = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      std::printf("%s", kUsage);
      return 0;
    } else if (arg == "--run") {
      options.run = true;
    } else if (arg == "--save" || arg == "--json") {
      if (!has_value) return Usage(arg + " needs a value FILE");
      (arg == "--save" ? options.save : options.json) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return Usage("unknown option " + arg);
    } else if (!options.file.empty()) {
      return Usage("one table file only, not also " + arg);
    } else {
      options.file = arg;
    }
  }
  if (options.run == !options.file.empty())
    return Usage(options.run ? "--run takes no table file" : "no table file");
  if (!options.save.empty() && !options.run) return Usage("--save needs --run");
  stop = false;
  return 0;
}

bool Write(const std::string &path, std::vector<uint8_t> bytes) {
  std::string error;
  if (hostlib::WriteAll({{path, std::move(bytes)}}, error)) return true;
  std::fprintf(stderr, "script_decode: %s\n", error.c_str());
  return false;
}

int Print(const std::vector<uint8_t> &table, const Options &options) {
  const auto script = sim::ParseScriptTable(table.data(), table.size());
  if (!script.ok()) {
    std::fprintf(stderr, "script_decode: %s\n", script.error().c_str());
    return 1;
  }
  const bool text = options.json != "-";
  const uint32_t terminator = script->total_length - uint32_t(sizeof(formats::ScriptTerminator));
  story::Json nodes = story::Json::Array();
  if (text) {
    std::printf("resume script table: TotalLength %u, %zu node(s)\n", script->total_length,
                script->nodes.size());
    std::printf("+0     header\n");
  }
  for (const sim::ScriptNode &node : script->nodes) {
    if (text) std::printf("%s\n", story::NodeText(node).c_str());
    nodes.Add(story::NodeJson(node));
  }
  if (text) std::printf("+%-5u terminator\n", terminator);
  if (options.json.empty()) return 0;
  const std::string json = story::Obj({{"total_length", story::Num(script->total_length)},
                                       {"terminator_offset", story::Num(terminator)},
                                       {"nodes", nodes}})
                               .Write(false) +
                           "\n";
  if (!text) {
    std::printf("%s", json.c_str());
    return 0;
  }
  return Write(options.json, {json.begin(), json.end()}) ? 0 : 1;
}

// Boot-time writes, both lock points, and run-time writes through the copy in SMM.
std::vector<uint8_t> RunStore() {
  sim::Board board(sim::MakeNativeBackend());
  sim::InstallDefaultDevices(board.pci());
  const sim::LoadedModule dxe = board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kNormal);
  board.RunDxeEntry(dxe);
  const sim::LoadedModule smm = board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kSmm);
  board.RunDxeEntry(smm);
  story::RecordRegisterWrite(board, dxe, 0x800F8040, 0x00000401);
  story::RecordRegisterWrite(board, dxe, 0x90000100, 0xCAFE0001);
  sim::InstallDxeSmmReadyToLock(board);
  sim::InstallSmmReadyToLock(board);
  story::RecordRegisterWrite(board, smm, 0x800F8044, 0x00000080);
  const std::vector<uint8_t> table = story::SharedScriptTable(board);
  const auto script = sim::ParseScriptTable(table.data(), table.size());
  // Only the table itself, not the rest of its pages.
  return script.ok() ? std::vector<uint8_t>(table.begin(), table.begin() + script->total_length) : table;
}

}  // namespace

int main(int argc, char **argv) {
  Options options;
  bool stop = false;
  if (const int status = ParseOptions(argc, argv, options, stop); stop) return status;
  if (options.run) {
    const std::vector<uint8_t> table = RunStore();
    if (!options.save.empty() && !Write(options.save, table)) return 1;
    return Print(table, options);
  }
  const auto file = hostlib::ReadFileBytes(options.file);
  if (!file.ok()) {
    std::fprintf(stderr, "script_decode: %s\n", file.error().c_str());
    return 1;
  }
  return Print(*file, options);
}
