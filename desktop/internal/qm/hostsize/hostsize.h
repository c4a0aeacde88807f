// How large a local workstation may be on this computer: the defaults
// offered for a new one and the largest values allowed, from the
// processors, the memory and the disk that holds the home folder.
//
//   hostsize::LocalSize size = hostsize::Read(home, "linux");  // cached
//
// A measurement that failed (memory or disk 0) is not cached, so the next
// Read measures again.
//
// Thread-safety: Read may be called from any thread; the process-wide
// cache holds its mutex for the whole lookup, measurement and store, so
// concurrent callers measure once per (home, platform).
#ifndef DESKTOP_INTERNAL_QM_HOSTSIZE_HOSTSIZE_H_
#define DESKTOP_INTERNAL_QM_HOSTSIZE_HOSTSIZE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/json/fwd.h"

namespace qm::hostsize {

struct LocalSize {
  std::int64_t CPUs = 0;
  std::int64_t MemoryGiB = 0;
  std::int64_t DiskGiB = 0;
  std::int64_t MaxCPUs = 0;
  std::int64_t MaxMemoryGiB = 0;
  std::int64_t MaxDiskGiB = 0;
  std::string Note{};

  bool operator==(const LocalSize&) const = default;
  static const base::FieldSet<LocalSize>& JSONFields();
};

// The processors online when the process started.
std::int64_t CPUs();
// The physical memory; 0 when it cannot be read.
std::uint64_t MemoryBytes();
// The size of the file system holding path; 0 when path is empty, the
// query fails or the block size is 0.
std::uint64_t DiskBytes(const std::string& path);

// Where the measurements come from; tests pass their own.
struct Measurements {
  std::function<std::int64_t()> CPUs = hostsize::CPUs;
  std::function<std::uint64_t()> MemoryBytes = hostsize::MemoryBytes;
  std::function<std::uint64_t(const std::string&)> DiskBytes = hostsize::DiskBytes;
};

// Measures afresh.
LocalSize Local(const std::string& home, std::string_view platform,
                const Measurements& m = Measurements{});

// Local, cached per (home, platform) once both maxima are above 0.
class Cache {
 public:
  LocalSize Read(const std::string& home, std::string_view platform,
                 const Measurements& m = Measurements{});

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, LocalSize> sizes_;
};

// Read of the process-wide cache.
LocalSize Read(const std::string& home, std::string_view platform);

}  // namespace qm::hostsize

#endif  // DESKTOP_INTERNAL_QM_HOSTSIZE_HOSTSIZE_H_
