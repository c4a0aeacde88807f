// Feeds raw bytes, split at the first newline, to the release-core parser and
// the build comparison. Checks that comparing is antisymmetric and that a
// readable version compares equal to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "internal/clientupdate/clientupdate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace cu = qm::clientupdate;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::size_t nl = text.find('\n');
  const std::string_view a = text.substr(0, nl);
  const std::string_view b = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  const cu::Comparison ab = cu::CompareReleaseCore(a, b);
  const cu::Comparison ba = cu::CompareReleaseCore(b, a);
  if (ab.readable != ba.readable || (ab.readable && ab.order != -ba.order)) std::abort();
  if (cu::parseReleaseCore(a) && cu::CompareReleaseCore(a, a).order != 0) std::abort();
  const cu::BuildOrder order = cu::CompareBuilds(a, b);
  if (order == cu::OrderEqual && a != b) std::abort();
  (void)cu::DescribeSkew(a, b, "lab");
  return 0;
}
