// Files shipped beside the running program, for a program copied out of the build tree.
#pragma once

#include <string>

namespace hostlib {

// The folder `name` beside the running program's file, or empty when there is none.
std::string FolderBesideProgram(const std::string &name);

}  // namespace hostlib
