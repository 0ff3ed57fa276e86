// A resume script node as the tools show it: the parser's description, and for an address in the
// PCI Express configuration window the bus, device, function and register offset beside it.
#pragma once

#include <string>

#include "sim/resume/script_parser.h"
#include "tools/report/story_json.h"

namespace story {

std::string NodeText(const sim::ScriptNode &node);
// offset, opcode, length; for a memory write also width_bits, address, values and, in the PCI
// Express window, pcie {bus, device, function, offset}.
Json NodeJson(const sim::ScriptNode &node);

}  // namespace story
