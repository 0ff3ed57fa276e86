// The registers GDB's standard x86 core feature describes, in its order, and the target
// description (org.gnu.gdb.i386.core) that names them for each architecture.
#pragma once

#include <string>
#include <vector>

#include "gdbstub/target.h"

namespace gdbstub {

struct RegisterInfo {
  const char *name;
  int bits;
  const char *type;
};

const std::vector<RegisterInfo> &Registers(Arch arch);
std::string TargetDescription(Arch arch);

}  // namespace gdbstub
