// The size of a workstation in words: its machine type, or its cores and
// memory, and its disk.
//
//   auto [size, disk] = qm::wsstatus::WorkstationSizeWords(&ws);
//   // ("e2-standard-4", "50 GiB"), ("1 core · 2.5 GiB", ""), ("4 cores", "") ...
//
// The machine type comes from outside and goes into a narrow table cell, so
// only printable ASCII other than the space is kept, at most 40 bytes.
//
// Thread-safety: pure functions; call from any thread.
#ifndef INTERNAL_WSSTATUS_SIZE_WORDS_H_
#define INTERNAL_WSSTATUS_SIZE_WORDS_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "pkg/api/object.h"

namespace qm::wsstatus {

// The most bytes of a machine type shown.
inline constexpr std::size_t maxSizeCell = 40;

struct SizeWords {
  std::string Size{};
  std::string Disk{};

  bool operator==(const SizeWords&) const = default;
};

// Both empty without an object. Size is status.machineType (else
// status.resources.machineType) when that has anything printable; otherwise
// "<cpus> core(s)" and "<memoryGiB> GiB" joined by " · ", each only when
// positive. Disk is "<diskGiB> GiB" when positive.
SizeWords WorkstationSizeWords(const api::Object* obj);

// The shortest plain decimal form of v: no exponent, no trailing zeros
// ("2", "0.5", "1000000").
std::string plainDecimal(double v);

}  // namespace qm::wsstatus

#endif  // INTERNAL_WSSTATUS_SIZE_WORDS_H_
