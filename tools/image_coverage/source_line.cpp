#include "tools/image_coverage/source_line.h"

namespace image_coverage {

// Routine and offset are all the report names until the debug twins can be read.
std::string SourceLine(const std::string &, uint32_t) { return {}; }

}  // namespace image_coverage
