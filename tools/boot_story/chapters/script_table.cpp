// The resume script table's chapter: the table the shared record names, node by node, as the
// resume path reads it.
#include <string>
#include <vector>

#include "sim/resume/s3_resume.h"
#include "tools/boot_story/chapters/chapters.h"
#include "tools/resume_script/script_node_view.h"
#include "tools/resume_script/script_writer.h"

namespace story {

std::vector<uint8_t> TellScriptTable(sim::Board &board, Report &report) {
  report.Section("script_table", "Resume script table");
  const std::vector<uint8_t> table = SharedScriptTable(board);
  const auto script = sim::ParseScriptTable(table.data(), table.size());
  if (!script.ok()) {
    report.Fact("table", "rejected: " + script.error(), Obj({{"rejected", Str(script.error())}}));
    return table;
  }
  report.Fact("TotalLength", std::to_string(script->total_length), Num(script->total_length));
  report.Fact("nodes", std::to_string(script->nodes.size()), Num(script->nodes.size()));
  for (const sim::ScriptNode &node : script->nodes) report.Item("node", NodeText(node), NodeJson(node));
  return std::vector<uint8_t>(table.begin(), table.begin() + script->total_length);
}

}  // namespace story
