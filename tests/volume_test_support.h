// What the volume and packager tests share: files as bytes, a scratch folder that goes away with
// the test, running a command with its output captured, and bytes written as hex text.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/ffs_file.h"
#include "hostlib/file_bytes.h"
#include "volume/te_reader.h"
#include "volume/volume_reader.h"

namespace volume_test {

// The file's bytes, none when it cannot be read (the test's own checks then say what is missing).
inline std::vector<uint8_t> ReadBytes(const std::string &path) {
  hostlib::Result<std::vector<uint8_t>> bytes = hostlib::ReadFileBytes(path);
  return bytes.ok() ? std::move(bytes.value()) : std::vector<uint8_t>{};
}

inline std::string ReadText(const std::string &path) {
  const std::vector<uint8_t> bytes = ReadBytes(path);
  return {bytes.begin(), bytes.end()};
}

inline void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

template <typename T>
T Get(const std::vector<uint8_t> &bytes, uint64_t offset) {
  T value{};
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

template <typename T>
void Put(std::vector<uint8_t> &bytes, uint64_t offset, T value) {
  if (offset + sizeof(T) <= bytes.size()) std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

// "02 06 40 B3" as bytes.
inline std::vector<uint8_t> HexBytes(const std::string &text) {
  std::istringstream in(text);
  std::vector<uint8_t> bytes;
  for (std::string pair; in >> pair;) bytes.push_back(uint8_t(std::stoul(pair, nullptr, 16)));
  return bytes;
}

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "volume_test_XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  bool ok() const { return !path_.empty(); }
  const std::string &path() const { return path_; }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(path_))
      names.push_back(entry.path().filename());
    return names;
  }

 private:
  std::string path_;
};

inline std::string Quoted(const std::string &word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

struct CommandResult {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out, err;
};

// Runs the words as a command, its output caught in files of a scratch folder of its own.
inline CommandResult Run(const std::vector<std::string> &words) {
  TempFolder capture;
  std::string command;
  for (const std::string &word : words) command += Quoted(word) + " ";
  command += ">" + Quoted(capture / "out") + " 2>" + Quoted(capture / "err");
  const int status = std::system(command.c_str());
  CommandResult result;
  if (status != -1 && WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  result.out = ReadText(capture / "out");
  result.err = ReadText(capture / "err");
  return result;
}

// The TE image in a volume's one PEIM file: where its header lies in the volume, and its bytes.
struct PeimTe {
  uint64_t header_offset;
  std::vector<uint8_t> bytes;
  EFI_TE_IMAGE_HEADER header;
};

inline hostlib::Result<PeimTe> FindPeimTe(const std::vector<uint8_t> &volume_bytes) {
  const hostlib::Result<volume::Volume> read = volume::ReadVolume(volume_bytes);
  if (!read.ok()) return read.failure();
  const std::vector<const volume::VolumeFile *> peims = read.value().FilesOfType(EFI_FV_FILETYPE_PEIM);
  if (peims.size() != 1) return hostlib::Failure{std::to_string(peims.size()) + " PEIM files"};
  const volume::VolumeSection *section = peims[0]->FindSection(EFI_SECTION_TE);
  if (section == nullptr) return hostlib::Failure{"the PEIM file holds no TE section"};
  const hostlib::Result<volume::TeImageView> te = volume::ReadTeImage(section->body);
  if (!te.ok()) return te.failure();
  return PeimTe{section->body_offset, {section->body.begin(), section->body.end()}, te.value().header};
}

}  // namespace volume_test
