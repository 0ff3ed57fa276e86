#include "tests/uboot/fw_cfg.h"

#include "firmware/hardware_io.h"

namespace {

// The x86 I/O interface of the device: a 16-bit selector and a byte-wide data port.
constexpr UINT16 kSelectorPort = 0x510;
constexpr UINT16 kDataPort = 0x511;
constexpr UINT16 kFileDirectory = 0x19;
constexpr UINTN kFileNameLength = 56;

void Select(UINT16 key) { asm volatile("outw %w0, %w1" : : "a"(key), "Nd"(kSelectorPort)); }

// The directory's numbers are big-endian.
UINT32 ReadBigEndian(UINTN bytes) {
  UINT32 value = 0;
  for (UINTN i = 0; i < bytes; ++i) value = value << 8 | IoRead8(kDataPort);
  return value;
}

struct FileEntry {
  UINT32 Size;
  UINT16 Key;
};

bool FindFile(const char *name, FileEntry *entry) {
  Select(kFileDirectory);
  const UINT32 count = ReadBigEndian(4);
  for (UINT32 file = 0; file < count; ++file) {
    entry->Size = ReadBigEndian(4);
    entry->Key = UINT16(ReadBigEndian(2));
    ReadBigEndian(2);
    // Every byte of the entry is read, so the next entry starts where it should.
    bool same = true;
    bool ended = false;
    for (UINTN i = 0; i < kFileNameLength; ++i) {
      const char c = char(IoRead8(kDataPort));
      if (ended) continue;
      if (c != name[i]) same = false;
      if (c == '\0' || name[i] == '\0') ended = true;
    }
    if (same) return true;
  }
  return false;
}

}  // namespace

UINT32 FwCfgFileSize(const char *name) {
  FileEntry entry;
  return FindFile(name, &entry) ? entry.Size : 0;
}

bool FwCfgReadFile(const char *name, UINT8 *Destination, UINT32 Length) {
  FileEntry entry;
  if (!FindFile(name, &entry)) return false;
  Select(entry.Key);
  for (UINT32 i = 0; i < Length && i < entry.Size; ++i) Destination[i] = IoRead8(kDataPort);
  return true;
}
