#include "gdbstub/registers.h"

namespace gdbstub {

namespace {

// The x87 part of the core feature: GDB requires it, the modules never use it (they build with
// general registers only), so it reads as zeros.
void AddX87(std::vector<RegisterInfo> &registers) {
  static const char *const kStack[] = {"st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7"};
  for (const char *name : kStack) registers.push_back({name, 80, "i387_ext"});
  static const char *const kControl[] = {"fctrl", "fstat", "ftag", "fiseg", "fioff", "foseg", "fooff", "fop"};
  for (const char *name : kControl) registers.push_back({name, 32, "int"});
}

std::vector<RegisterInfo> MakeX86_64() {
  std::vector<RegisterInfo> registers = {
      {"rax", 64, "int64"},    {"rbx", 64, "int64"},    {"rcx", 64, "int64"},
      {"rdx", 64, "int64"},    {"rsi", 64, "int64"},    {"rdi", 64, "int64"},
      {"rbp", 64, "data_ptr"}, {"rsp", 64, "data_ptr"}, {"r8", 64, "int64"},
      {"r9", 64, "int64"},     {"r10", 64, "int64"},    {"r11", 64, "int64"},
      {"r12", 64, "int64"},    {"r13", 64, "int64"},    {"r14", 64, "int64"},
      {"r15", 64, "int64"},    {"rip", 64, "code_ptr"}, {"eflags", 32, "i386_eflags"},
      {"cs", 32, "int32"},     {"ss", 32, "int32"},     {"ds", 32, "int32"},
      {"es", 32, "int32"},     {"fs", 32, "int32"},     {"gs", 32, "int32"}};
  AddX87(registers);
  return registers;
}

std::vector<RegisterInfo> MakeI386() {
  std::vector<RegisterInfo> registers = {
      {"eax", 32, "int32"},    {"ecx", 32, "int32"},          {"edx", 32, "int32"}, {"ebx", 32, "int32"},
      {"esp", 32, "data_ptr"}, {"ebp", 32, "data_ptr"},       {"esi", 32, "int32"}, {"edi", 32, "int32"},
      {"eip", 32, "code_ptr"}, {"eflags", 32, "i386_eflags"}, {"cs", 32, "int32"},  {"ss", 32, "int32"},
      {"ds", 32, "int32"},     {"es", 32, "int32"},           {"fs", 32, "int32"},  {"gs", 32, "int32"}};
  AddX87(registers);
  return registers;
}

constexpr const char *kEflagsType =
    "<flags id=\"i386_eflags\" size=\"4\">"
    "<field name=\"CF\" start=\"0\" end=\"0\"/><field name=\"\" start=\"1\" end=\"1\"/>"
    "<field name=\"PF\" start=\"2\" end=\"2\"/><field name=\"AF\" start=\"4\" end=\"4\"/>"
    "<field name=\"ZF\" start=\"6\" end=\"6\"/><field name=\"SF\" start=\"7\" end=\"7\"/>"
    "<field name=\"TF\" start=\"8\" end=\"8\"/><field name=\"IF\" start=\"9\" end=\"9\"/>"
    "<field name=\"DF\" start=\"10\" end=\"10\"/><field name=\"OF\" start=\"11\" end=\"11\"/>"
    "</flags>";

}  // namespace

const std::vector<RegisterInfo> &Registers(Arch arch) {
  static const std::vector<RegisterInfo> x86_64 = MakeX86_64();
  static const std::vector<RegisterInfo> i386 = MakeI386();
  return arch == Arch::kX86_64 ? x86_64 : i386;
}

std::string TargetDescription(Arch arch) {
  std::string xml =
      "<?xml version=\"1.0\"?><!DOCTYPE target SYSTEM \"gdb-target.dtd\"><target version=\"1.0\">";
  xml += arch == Arch::kX86_64 ? "<architecture>i386:x86-64</architecture>"
                               : "<architecture>i386</architecture>";
  xml += "<feature name=\"org.gnu.gdb.i386.core\">";
  xml += kEflagsType;
  int number = 0;
  for (const RegisterInfo &reg : Registers(arch)) {
    xml += "<reg name=\"" + std::string(reg.name) + "\" bitsize=\"" + std::to_string(reg.bits) +
           "\" type=\"" + reg.type + "\" regnum=\"" + std::to_string(number++) + "\"";
    if (reg.bits == 80 || std::string(reg.type) == "int") xml += " group=\"float\"";
    xml += "/>";
  }
  xml += "</feature></target>";
  return xml;
}

}  // namespace gdbstub
