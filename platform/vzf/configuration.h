// The configuration of a virtual machine on the simulated Virtualization
// framework: the framework's configuration objects, built and checked here
// before a VirtualMachine (virtual_machine.h) is made from them.
//
//   vzf::VirtualMachineConfiguration config;
//   config.cpuCount = 2;
//   config.memorySize = 2048 * vzf::kMiB;
//   config.platform.machineIdentifier = vzf::GenericMachineIdentifier::New();
//   auto store = vzf::EFIVariableStore::Create("efi-vars");
//   if (!store) return store.error();
//   config.bootLoader = vzf::EFIBootLoader{*store};
//   auto disk = vzf::DiskImageAttachment::Make("disk.img", false,
//                                              vzf::CachingMode::kCached,
//                                              vzf::SynchronizationMode::kFsync);
//   if (!disk) return disk.error();
//   config.storageDevices.push_back({std::move(*disk)});
//   if (auto ok = config.validate(); !ok) return ok.error();
//
// The objects that hold a file (disk images, the serial port file, network
// descriptors) open or take it when they are made, as the framework does, and
// keep it for the machine's life.
//
// Thread-safety: configuration values are plain data; build one on one thread.
#ifndef PLATFORM_VZF_CONFIGURATION_H_
#define PLATFORM_VZF_CONFIGURATION_H_

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace vzf {

inline constexpr std::uint64_t kMiB = 1024 * 1024;

// The identity a generic machine shows its guest (its serial number). Its data
// representation is what a caller keeps between runs.
class GenericMachineIdentifier {
 public:
  // A fresh, random identifier.
  static GenericMachineIdentifier New();
  // The identifier written as dataRepresentation(); nullopt for bytes that
  // are not one.
  static std::optional<GenericMachineIdentifier> FromDataRepresentation(std::string_view bytes);

  std::string dataRepresentation() const;
  bool operator==(const GenericMachineIdentifier&) const = default;

 private:
  std::array<std::uint8_t, 16> id_{};
};

struct GenericPlatformConfiguration {
  // Every new platform configuration carries a fresh identifier.
  GenericMachineIdentifier machineIdentifier = GenericMachineIdentifier::New();
};

// An EFI variable store file.
class EFIVariableStore {
 public:
  // An existing store at path (checked when the configuration is validated).
  static EFIVariableStore Open(std::string path);
  // A new, empty store written at path; fails when a file is there already.
  static base::Expected<EFIVariableStore> Create(std::string path);

  const std::string& path() const { return path_; }
  // Whether the file at path is a variable store.
  base::Expected<> check() const;

 private:
  explicit EFIVariableStore(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

struct EFIBootLoader {
  EFIVariableStore variableStore;
};

// The framework's values for these enumerations.
enum class CachingMode { kAutomatic = 0, kUncached = 1, kCached = 2 };
enum class SynchronizationMode { kFull = 1, kFsync = 2, kNone = 3 };

class DiskImageAttachment {
 public:
  // Opens the image (for reading, and writing unless readOnly).
  static base::Expected<DiskImageAttachment> Make(std::string path, bool readOnly,
                                                  CachingMode caching = CachingMode::kAutomatic,
                                                  SynchronizationMode sync =
                                                      SynchronizationMode::kFull);
  const std::string& path() const { return path_; }
  bool readOnly() const { return readOnly_; }
  CachingMode cachingMode() const { return caching_; }
  SynchronizationMode synchronizationMode() const { return sync_; }

 private:
  DiskImageAttachment() = default;
  std::string path_;
  bool readOnly_ = false;
  CachingMode caching_ = CachingMode::kAutomatic;
  SynchronizationMode sync_ = SynchronizationMode::kFull;
  std::shared_ptr<base::UniqueFd> fd_;
};

struct VirtioBlockDeviceConfiguration {
  DiskImageAttachment attachment;
};

// Six bytes, written "52:54:00:12:34:56".
class MACAddress {
 public:
  // Six groups of one or two hexadecimal digits separated by colons; nullopt
  // for anything else.
  static std::optional<MACAddress> FromString(std::string_view text);
  std::string string() const;
  const std::array<std::uint8_t, 6>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, 6> bytes_{};
};

// A network attachment over a datagram socket: one frame per datagram. The
// attachment owns the descriptor and closes it when the last copy goes.
class FileHandleNetworkDeviceAttachment {
 public:
  explicit FileHandleNetworkDeviceAttachment(base::UniqueFd fd)
      : fd_(std::make_shared<base::UniqueFd>(std::move(fd))) {}
  int fileDescriptor() const { return fd_->get(); }

 private:
  std::shared_ptr<base::UniqueFd> fd_;
};

struct VirtioNetworkDeviceConfiguration {
  MACAddress macAddress;
  FileHandleNetworkDeviceAttachment attachment;
};

// A serial port whose guest output goes to a file.
class FileSerialPortAttachment {
 public:
  static base::Expected<FileSerialPortAttachment> Make(const std::string& path, bool append);
  int fileDescriptor() const { return fd_->get(); }

 private:
  std::shared_ptr<base::UniqueFd> fd_;
};

struct VirtioConsoleDeviceSerialPortConfiguration {
  FileSerialPortAttachment attachment;
};

struct SharedDirectory {
  std::string path;
  bool readOnly = false;
};

struct VirtioFileSystemDeviceConfiguration {
  // The tag must pass validateTag.
  static base::Expected<> validateTag(std::string_view tag);
  std::string tag;
  SharedDirectory share;  // a single-directory share
};

struct VirtioEntropyDeviceConfiguration {};
struct VirtioTraditionalMemoryBalloonDeviceConfiguration {};
struct VirtioSocketDeviceConfiguration {};

struct VirtualMachineConfiguration {
  static std::uint64_t minimumAllowedMemorySize();  // 128 MiB
  static std::uint64_t maximumAllowedMemorySize();  // 1 TiB
  static int minimumAllowedCPUCount();              // 1
  static int maximumAllowedCPUCount();              // 64

  std::int64_t cpuCount = 1;
  std::uint64_t memorySize = 0;
  std::optional<GenericPlatformConfiguration> platform;
  std::optional<EFIBootLoader> bootLoader;
  std::vector<VirtioBlockDeviceConfiguration> storageDevices;
  std::vector<VirtioNetworkDeviceConfiguration> networkDevices;
  std::vector<VirtioConsoleDeviceSerialPortConfiguration> serialPorts;
  std::vector<VirtioFileSystemDeviceConfiguration> directorySharingDevices;
  std::vector<VirtioEntropyDeviceConfiguration> entropyDevices;
  std::vector<VirtioTraditionalMemoryBalloonDeviceConfiguration> memoryBalloonDevices;
  std::vector<VirtioSocketDeviceConfiguration> socketDevices;

  // Whether a machine can be made from this configuration; the error says
  // what is wrong.
  base::Expected<> validate() const;
};

}  // namespace vzf

#endif  // PLATFORM_VZF_CONFIGURATION_H_
