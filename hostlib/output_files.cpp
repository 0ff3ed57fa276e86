#include "hostlib/output_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostlib/whole_io.h"

namespace hostlib {

namespace {

std::string TemporaryPattern(const std::string &path) {
  const size_t slash = path.rfind('/');
  const size_t name_at = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(0, name_at) + "." + path.substr(name_at) + ".XXXXXX";
}

void RemoveAll(const std::vector<std::string> &paths) {
  for (const std::string &path : paths) unlink(path.c_str());
}

}  // namespace

bool WriteAll(const std::vector<OutputFile> &outputs, std::string &error) {
  std::vector<std::string> temporaries;
  for (const OutputFile &output : outputs) {
    std::string temporary = TemporaryPattern(output.path);
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
      error = output.path + ": cannot write: " + std::strerror(errno);
      RemoveAll(temporaries);
      return false;
    }
    temporaries.push_back(temporary);
    // mkstemp makes the file private to its owner; an output is an ordinary build product.
    const mode_t mask = umask(0);
    umask(mask);
    bool written = fchmod(fd, 0666 & ~mask) == 0 && WriteWhole(fd, output.bytes.data(), output.bytes.size());
    const int write_errno = errno;
    written = close(fd) == 0 && written;
    if (!written) {
      error = output.path + ": cannot write: " + std::strerror(write_errno != 0 ? write_errno : errno);
      RemoveAll(temporaries);
      return false;
    }
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (std::rename(temporaries[i].c_str(), outputs[i].path.c_str()) != 0) {
      error = outputs[i].path + ": cannot write: " + std::strerror(errno);
      RemoveAll({temporaries.begin() + std::ptrdiff_t(i), temporaries.end()});
      return false;
    }
  }
  return true;
}

}  // namespace hostlib
