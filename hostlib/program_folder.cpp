#include "hostlib/program_folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

namespace hostlib {

std::string FolderBesideProgram(const std::string &name) {
  char program[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  if (length <= 0) return {};
  const std::string path(program, size_t(length));
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  const std::string folder = path.substr(0, slash + 1) + name;
  struct stat info {};
  return stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? folder : std::string();
}

}  // namespace hostlib
