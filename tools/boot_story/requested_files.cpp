/*
 * Gathers the outputs whose option holds a path into one list, each rendered in memory first, and
 * hands that list to hostlib::WriteAll in a single call, so one result and one message cover them
 * all.
 */
#include "tools/boot_story/requested_files.h"

#include <cstdio>
#include <string>

#include "hostlib/output_files.h"
#include "tools/boot_story/chapter_table.h"
#include "tools/report/story_html.h"

namespace story {

namespace {

std::vector<uint8_t> Bytes(const std::string &text) { return {text.begin(), text.end()}; }

}  // namespace

bool WriteRequestedFiles(const Options &options, const std::vector<uint8_t> &script, const Report &report) {
  std::vector<hostlib::OutputFile> outputs;
  // An empty path means the file was not asked for, so its content is not even rendered.
  if (!options.save_script.empty()) outputs.push_back({options.save_script, script});
  if (!options.json.empty()) outputs.push_back({options.json, Bytes(report.JsonText(false))});
  if (!options.json_stable.empty()) outputs.push_back({options.json_stable, Bytes(report.JsonText(true))});
  if (!options.html.empty()) outputs.push_back({options.html, Bytes(HtmlPage(report, TimelineSteps()))});
  std::string error;
  if (hostlib::WriteAll(outputs, error)) return true;
  std::fprintf(stderr, "boot_story: %s\n", error.c_str());
  return false;
}

}  // namespace story
