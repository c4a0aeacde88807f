/*
 * Builds the pieces of a virtual machine's configuration and checks the whole before a machine is
 * made from it. Factories that open files return an error instead of a half-built object, and the
 * disk and serial attachments keep their descriptor behind a shared pointer, so copies of an
 * attachment use one open file. Parsers take exactly one form of input and return nullopt
 * otherwise. The variable store is the exception to early checking: opening one only records its
 * path, and validate() later reads the file. validate() stops at the first problem it meets, so
 * the order of its checks decides which error the caller sees.
 */
#include "platform/vzf/configuration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <random>

#include <fmt/format.h>

#include "base/crypto/random.h"
#include "base/files/files.h"

namespace vzf {
namespace {

// A machine identifier's data representation: a marker, then the 16 bytes.
constexpr std::string_view kIdentifierMarker = "vzf-generic-id:1\n";
// The first bytes of a variable store file.
constexpr std::string_view kStoreMarker = "vzf-efi-variable-store:1\n";

}  // namespace

GenericMachineIdentifier GenericMachineIdentifier::New() {
  GenericMachineIdentifier id;
  // The identifier must differ between machines, so a failed fill falls back to another random
  // source and never leaves the zero bytes the array starts with.
  if (!base::FillRandom(id.id_)) {
    std::random_device device;  // the kernel's generator failing is next to impossible
    for (std::uint8_t& b : id.id_) b = static_cast<std::uint8_t>(device());
  }
  return id;
}

std::optional<GenericMachineIdentifier> GenericMachineIdentifier::FromDataRepresentation(
    std::string_view bytes) {
  GenericMachineIdentifier id;
  // The exact length is required, not a minimum: it makes the fixed-size copy below stay inside
  // the input and refuses trailing bytes. The marker is 17 bytes, so only inputs of 17 + 16 = 33
  // bytes can pass.
  if (bytes.size() != kIdentifierMarker.size() + id.id_.size() ||
      !bytes.starts_with(kIdentifierMarker)) {
    return std::nullopt;
  }
  std::memcpy(id.id_.data(), bytes.data() + kIdentifierMarker.size(), id.id_.size());
  return id;
}

std::string GenericMachineIdentifier::dataRepresentation() const {
  std::string out(kIdentifierMarker);
  // The 16 bytes are appended raw with an explicit length because they may include zeros. Callers
  // must store the result as binary data, not as a C string.
  out.append(reinterpret_cast<const char*>(id_.data()), id_.size());
  return out;
}

// Does not touch the disk, so a missing or foreign file goes unnoticed until check() runs.
EFIVariableStore EFIVariableStore::Open(std::string path) { return EFIVariableStore(std::move(path)); }

base::Expected<EFIVariableStore> EFIVariableStore::Create(std::string path) {
  // O_EXCL makes the open fail when the path exists, so a guest's saved variables are never
  // overwritten. It also means that the unlink calls below remove only a file this call made.
  base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (!fd.valid()) return base::Fail(base::Error::FromErrno("create " + path, errno));
  // The store's room for variables, empty.
  std::string content(kStoreMarker);
  // Pads the marker with zeros up to 64 KiB in total; the marker counts towards that size.
  content.resize(64 * 1024, '\0');
  if (auto ok = base::WriteAll(fd.get(), content); !ok) {
    // A partly written file must not stay behind: it would make the next Create fail on O_EXCL,
    // and could pass check() if the marker had already been written.
    unlink(path.c_str());
    return base::Fail("write " + path, ok.error());
  }
  // Closing can report a write error that the writes themselves did not, so the store counts as
  // created only once the close succeeds.
  if (auto ok = fd.Close(); !ok) {
    unlink(path.c_str());
    return base::Fail(ok.error());
  }
  return EFIVariableStore(std::move(path));
}

// Reads the file afresh on each call and compares only its leading marker; the bytes after it are
// not examined.
base::Expected<> EFIVariableStore::check() const {
  base::Expected<std::string> content = base::ReadFile(path_);
  if (!content) return base::Fail("EFI variable store", content.error());
  if (!content->starts_with(kStoreMarker)) {
    return base::Fail("EFI variable store " + path_ + " is not a variable store");
  }
  return {};
}

base::Expected<DiskImageAttachment> DiskImageAttachment::Make(std::string path, bool readOnly,
                                                              CachingMode caching,
                                                              SynchronizationMode sync) {
  // Opened without O_CREAT, so a missing image is an error and not a new empty disk. Asking for
  // write access here makes a permission problem show now, not at the guest's first write.
  auto fd = std::make_shared<base::UniqueFd>(
      open(path.c_str(), (readOnly ? O_RDONLY : O_RDWR) | O_CLOEXEC));
  if (!fd->valid()) return base::Fail(base::Error::FromErrno("open disk image " + path, errno));
  struct stat st {};
  // Asks about the open descriptor, not the path, so the type checked belongs to the file that
  // will be used even if the path is replaced meanwhile.
  if (fstat(fd->get(), &st) != 0) return base::Fail(base::Error::FromErrno("stat " + path, errno));
  // Block devices are accepted beside regular files. A directory can be opened read-only, so the
  // open alone would not refuse it.
  if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode)) {
    return base::Fail("disk image " + path + " is not a file");
  }
  DiskImageAttachment a;
  a.path_ = std::move(path);
  a.readOnly_ = readOnly;
  a.caching_ = caching;
  a.sync_ = sync;
  a.fd_ = std::move(fd);
  return a;
}

// Walks the text once with i as the read position. Each group after the first must begin with a
// colon, then takes at most two digits, and whatever is left over at the end refuses the text.
std::optional<MACAddress> MACAddress::FromString(std::string_view text) {
  MACAddress mac;
  std::size_t i = 0;
  for (int group = 0; group < 6; ++group) {
    if (group > 0) {
      if (i >= text.size() || text[i] != ':') return std::nullopt;
      ++i;
    }
    int value = 0, digits = 0;
    while (i < text.size() && digits < 2 && std::isxdigit(static_cast<unsigned char>(text[i]))) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
      // Works because the character is a lowered hex digit and '9' sorts before 'a' in ASCII. For
      // "ab", 'a' gives 10, then 'b' gives 10 * 16 + 11 = 171.
      value = value * 16 + (c <= '9' ? c - '0' : c - 'a' + 10);
      ++digits;
      ++i;
    }
    // Catches an empty group, as in "52:54::12:34:56", where the third group meets a colon at
    // once.
    if (digits == 0) return std::nullopt;
    mac.bytes_[group] = static_cast<std::uint8_t>(value);
  }
  // In "52:54:00:12:34:567" the sixth group stops after "56", and the remaining "7" is refused
  // here.
  if (i != text.size()) return std::nullopt;
  return mac;
}

std::string MACAddress::string() const {
  return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes_[0], bytes_[1], bytes_[2],
                     bytes_[3], bytes_[4], bytes_[5]);
}

base::Expected<FileSerialPortAttachment> FileSerialPortAttachment::Make(const std::string& path,
                                                                        bool append) {
  // Appending keeps earlier output and puts each write at the file's current end; otherwise output
  // from a previous run is erased as soon as the attachment is made.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  auto fd = std::make_shared<base::UniqueFd>(open(path.c_str(), flags, 0644));
  if (!fd->valid()) return base::Fail(base::Error::FromErrno("open " + path, errno));
  FileSerialPortAttachment a;
  a.fd_ = std::move(fd);
  return a;
}

base::Expected<> VirtioFileSystemDeviceConfiguration::validateTag(std::string_view tag) {
  if (tag.empty()) return base::Fail("the tag is empty");
  // The limit counts bytes, not characters, so a tag with multi-byte UTF-8 characters reaches it
  // sooner.
  if (tag.size() > 36) return base::Fail("the tag is longer than 36 bytes");
  return {};
}

std::uint64_t VirtualMachineConfiguration::minimumAllowedMemorySize() { return 128 * kMiB; }
std::uint64_t VirtualMachineConfiguration::maximumAllowedMemorySize() {
  return std::uint64_t{1} << 40;
}
int VirtualMachineConfiguration::minimumAllowedCPUCount() { return 1; }
int VirtualMachineConfiguration::maximumAllowedCPUCount() { return 64; }

base::Expected<> VirtualMachineConfiguration::validate() const {
  if (cpuCount < minimumAllowedCPUCount() || cpuCount > maximumAllowedCPUCount()) {
    return base::Fail(fmt::format("the CPU count {} is outside {} to {}", cpuCount,
                                  minimumAllowedCPUCount(), maximumAllowedCPUCount()));
  }
  if (memorySize < minimumAllowedMemorySize() || memorySize > maximumAllowedMemorySize()) {
    return base::Fail(fmt::format("the memory size of {} bytes is outside {} to {} bytes",
                                  memorySize, minimumAllowedMemorySize(),
                                  maximumAllowedMemorySize()));
  }
  // The range check alone lets 512 MiB + 1 byte through; this one refuses it.
  if (memorySize % kMiB != 0) {
    return base::Fail(fmt::format("the memory size of {} bytes is not a multiple of 1 MiB",
                                  memorySize));
  }
  if (!platform) return base::Fail("no platform is set");
  if (!bootLoader) return base::Fail("no boot loader is set");
  // Must follow the test that a boot loader is set, since it dereferences the optional. The error
  // already names the store, so it is passed on unchanged.
  if (auto ok = bootLoader->variableStore.check(); !ok) return ok;
  if (storageDevices.empty()) return base::Fail("no storage device is set");
  for (const VirtioFileSystemDeviceConfiguration& fs : directorySharingDevices) {
    if (auto ok = VirtioFileSystemDeviceConfiguration::validateTag(fs.tag); !ok) {
      return base::Fail("share tag " + fs.tag, ok.error());
    }
    struct stat st {};
    // Uses stat, which follows symbolic links, so a link to a folder can be shared.
    if (stat(fs.share.path.c_str(), &st) != 0) {
      return base::Fail(base::Error::FromErrno("shared directory " + fs.share.path, errno));
    }
    if (!S_ISDIR(st.st_mode)) return base::Fail("shared directory " + fs.share.path + " is not a folder");
  }
  for (std::size_t i = 0; i < directorySharingDevices.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a share with itself. Tags must be unique
    // across shares; the same folder may appear under two tags.
    for (std::size_t j = i + 1; j < directorySharingDevices.size(); ++j) {
      if (directorySharingDevices[i].tag == directorySharingDevices[j].tag) {
        return base::Fail("two shares use the tag " + directorySharingDevices[i].tag);
      }
    }
  }
  if (socketDevices.size() > 1) return base::Fail("more than one socket device");
  return {};
}

}  // namespace vzf
