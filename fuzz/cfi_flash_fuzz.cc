// Drives the variable-store flash bank with a stream of guest reads and writes
// decoded from raw bytes, and checks what must hold after any of them: reads
// outside read-array mode answer the status word, read array is mapped into
// the guest exactly while the mode is read array, 0xFF from a command mode
// returns to read array, and the file holds what the bank holds.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/hv/scripted.h"
#include "vmhelper/machine/flash_bank.h"

namespace {

using Kind = vz::FlashBank::Mode::Kind;

const std::string& storePath() {
  static const std::string path = [] {
    std::string folder = (std::filesystem::temp_directory_path() / "qm-cfi-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) std::abort();
    static std::string made = folder;
    std::atexit([] { std::filesystem::remove_all(made); });
    return folder + "/edk2-vars";
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  unlink(storePath().c_str());
  std::vector<uint8_t> tmpl(0x1000, 0xA5);
  auto opened = vz::FlashBank::open(storePath(), tmpl);
  if (!opened) std::abort();
  vz::FlashBank& bank = **opened;
  hv::ScriptedHypervisor hv;
  if (!bank.attach(hv)) std::abort();

  // Each operation: kind (1 byte), offset (3), size selector (1), value (4).
  while (size >= 9) {
    bool isWrite = data[0] & 1;
    uint64_t offset =
        uint64_t{data[1]} | uint64_t{data[2]} << 8 | static_cast<uint64_t>(data[3] & 0x7) << 16;
    int accessSize = 1 << (data[4] & 3);
    uint64_t value = 0;
    std::memcpy(&value, data + 5, 4);
    data += 9;
    size -= 9;

    Kind before = bank.mode().kind;
    if (isWrite) {
      bank.write(offset, accessSize, value);
      if ((before == Kind::kReadArray || before == Kind::kStatus) && (value & 0xFF) == 0xFF &&
          bank.mode().kind != Kind::kReadArray) {
        std::abort();
      }
    } else {
      uint64_t read = bank.read(offset, accessSize);
      if (before != Kind::kReadArray && read != 0x00800080) std::abort();
    }
    if (bank.mapped() != (bank.mode().kind == Kind::kReadArray)) std::abort();
    if (bank.mode().kind == Kind::kBufferData && bank.mode().remaining > 0x10000) std::abort();
  }

  std::vector<uint8_t> file(bank.size());
  int fd = ::open(storePath().c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || pread(fd, file.data(), file.size(), 0) != static_cast<ssize_t>(file.size())) {
    std::abort();
  }
  close(fd);
  if (std::memcmp(file.data(), bank.contents(), file.size()) != 0) std::abort();
  return 0;
}
