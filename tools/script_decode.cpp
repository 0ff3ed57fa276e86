// Prints a resume script table: from a file of its bytes, or from a run of the store's story on
// the simulated board.
//   script_decode FILE
//   script_decode --run [--save FILE]
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "sim/backends/native/native_backend.h"
#include "sim/board.h"
#include "sim/components/default_devices.h"
#include "sim/core/file_bytes.h"
#include "sim/formats/script_table.h"
#include "sim/resume/script_parser.h"
#include "sim/services/smm_foundation.h"
#include "tools/script_writer.h"

namespace {

int Print(const std::vector<uint8_t> &table) {
  const auto script = sim::ParseScriptTable(table.data(), table.size());
  if (!script.ok()) {
    std::fprintf(stderr, "script_decode: %s\n", script.error().c_str());
    return 1;
  }
  std::printf("resume script table: TotalLength %u, %zu node(s)\n", script->total_length,
              script->nodes.size());
  std::printf("+0     header\n");
  for (const sim::ScriptNode &node : script->nodes)
    std::printf("%s\n", sim::DescribeScriptNode(node).c_str());
  std::printf("+%-5u terminator\n", script->total_length - uint32_t(sizeof(board::ScriptTerminator)));
  return 0;
}

// Boot-time writes, both lock points, and run-time writes through the copy in SMM.
std::vector<uint8_t> RunStore() {
  // The two copies of the driver share this board. The normal-mode copy runs its entry before the
  // SMM copy is loaded, and its writes are recorded before the lock points.
  sim::Board board(sim::MakeNativeBackend());
  sim::InstallDefaultDevices(board.pci());
  const sim::LoadedModule dxe = board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kNormal);
  board.RunDxeEntry(dxe);
  const sim::LoadedModule smm = board.Load(sim::ModuleKind::kPlatformHookDxe, sim::CpuMode::kSmm);
  board.RunDxeEntry(smm);
  // This address lies in the PCI Express window and the next one, 0x90000100, just above it, so
  // the output shows a node with the bus and device beside it and one without.
  story::RecordRegisterWrite(board, dxe, 0x800F8040, 0x00000401);
  story::RecordRegisterWrite(board, dxe, 0x90000100, 0xCAFE0001);
  sim::InstallDxeSmmReadyToLock(board);
  sim::InstallSmmReadyToLock(board);
  // Recorded through the SMM copy, since both lock points have passed. RecordRegisterWrite takes
  // the processor mode from the copy it is given.
  story::RecordRegisterWrite(board, smm, 0x800F8044, 0x00000080);
  const std::vector<uint8_t> table = story::SharedScriptTable(board);
  // Parsed here just to learn the length. If the parse fails, the bytes are returned uncut, and
  // Print parses them again and reports the error.
  const auto script = sim::ParseScriptTable(table.data(), table.size());
  // Only the table itself, not the rest of its pages.
  return script.ok() ? std::vector<uint8_t>(table.begin(), table.begin() + script->total_length) : table;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--run") == 0) {
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--save") == 0)) {
      std::fprintf(stderr, "usage: script_decode --run [--save FILE]\n");
      return 2;
    }
    const std::vector<uint8_t> table = RunStore();
    if (argc == 4) {
      std::ofstream out(argv[3], std::ios::binary);
      out.write(reinterpret_cast<const char *>(table.data()), std::streamsize(table.size()));
      if (!out) {
        std::fprintf(stderr, "script_decode: cannot write %s\n", argv[3]);
        return 1;
      }
    }
    return Print(table);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: script_decode FILE | script_decode --run [--save FILE]\n");
    return 2;
  }
  const auto file = sim::ReadFileBytes(argv[1]);
  if (!file.ok()) {
    std::fprintf(stderr, "script_decode: %s\n", file.error().c_str());
    return 1;
  }
  return Print(*file);
}
