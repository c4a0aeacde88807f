/*
 * Turns the processor count, the physical memory and the size of a file system into whole-GiB
 * defaults and maxima. Local does the arithmetic on whichever Measurements it is given.
 * Cache::Read puts a mutex and a map in front of it, and the free Read shares one Cache across the
 * process. A reading of 0 travels through as a maximum of 0, which keeps that result out of the
 * map.
 */
#include "desktop/internal/qm/hostsize/hostsize.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include "base/json/record.h"

namespace qm::hostsize {

namespace {

// Counted once, when the program starts.
const std::int64_t processorsAtStart = [] {
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  // sysconf gives -1 on failure; that counts as one processor, so CPUs() is at least 1.
  return static_cast<std::int64_t>(n > 0 ? n : 1);
}();

// Half of bytes in GiB (at least 1) and all of it, rounded down; 0 and 0
// when unknown.
std::pair<std::int64_t, std::int64_t> defaultAndMax(std::uint64_t bytes) {
  if (bytes == 0) return {0, 0};
  // Shifting by 31 divides by 2 GiB: 7 GiB gives 3, and 1 GiB gives 0, which is raised to 1.
  const auto half = static_cast<std::int64_t>(bytes >> 31);
  return {half < 1 ? 1 : half, static_cast<std::int64_t>(bytes >> 30)};
}

}  // namespace

const base::FieldSet<LocalSize>& LocalSize::JSONFields() {
  using T = LocalSize;
  static const base::FieldSet<T> fields{
      {"cpus", &T::CPUs},       {"memoryGiB", &T::MemoryGiB},       {"diskGiB", &T::DiskGiB},
      {"maxCpus", &T::MaxCPUs}, {"maxMemoryGiB", &T::MaxMemoryGiB}, {"maxDiskGiB", &T::MaxDiskGiB},
      {"note", &T::Note},
  };
  return fields;
}

std::int64_t CPUs() { return processorsAtStart; }

std::uint64_t MemoryBytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || size <= 0) return 0;
  // Both factors are widened first, so the product does not overflow where long has 32 bits.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

std::uint64_t DiskBytes(const std::string& path) {
  if (path.empty()) return 0;
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0 || st.f_frsize == 0) return 0;
  // f_blocks counts units of f_frsize, not f_bsize. This is the whole file system, used space
  // included.
  return static_cast<std::uint64_t>(st.f_frsize) * static_cast<std::uint64_t>(st.f_blocks);
}

LocalSize Local(const std::string& home, std::string_view platform, const Measurements& m) {
  LocalSize size;
  size.CPUs = size.MaxCPUs = m.CPUs();
  std::tie(size.MemoryGiB, size.MaxMemoryGiB) = defaultAndMax(m.MemoryBytes());
  std::tie(size.DiskGiB, size.MaxDiskGiB) = defaultAndMax(m.DiskBytes(home));
  if (platform == "windows") {
    size.Note =
        "Not used when this computer runs workstations on WSL2, which sizes them from its "
        "own settings.";
  }
  return size;
}

LocalSize Cache::Read(const std::string& home, std::string_view platform, const Measurements& m) {
  std::lock_guard lock(mu_);
  auto key = std::make_pair(home, std::string(platform));
  if (auto it = sizes_.find(key); it != sizes_.end()) return it->second;
  LocalSize size = Local(home, platform, m);
  // A disk below 1 GiB also rounds to a maximum of 0, so it is measured anew like a failed
  // reading.
  if (size.MaxMemoryGiB > 0 && size.MaxDiskGiB > 0) sizes_.emplace(std::move(key), size);
  return size;
}

LocalSize Read(const std::string& home, std::string_view platform) {
  static Cache cache;
  return cache.Read(home, platform);
}

}  // namespace qm::hostsize
