/*
 * Starves the process of descriptors by lowering its soft limit and, on request, opening /dev/null
 * until an open fails; Release or the destructor undoes both.
 */
#include "testing/descriptor_shortage.h"

#include <fcntl.h>

#include <utility>

namespace qmtest {

DescriptorShortage::DescriptorShortage(rlim_t limit, Fill fill) {
  getrlimit(RLIMIT_NOFILE, &saved_);
  rlimit low = saved_;
  // The hard limit stays, so the soft one can be raised again without privilege.
  low.rlim_cur = limit;
  setrlimit(RLIMIT_NOFILE, &low);
  if (fill != kFill) return;
  for (;;) {
    base::UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) break;
    held_.push_back(std::move(fd));
  }
}

DescriptorShortage::~DescriptorShortage() { Release(); }

void DescriptorShortage::FreeOne() {
  if (!held_.empty()) held_.pop_back();
}

void DescriptorShortage::Release() {
  // After an explicit Release the destructor must not set the limit again.
  if (released_) return;
  released_ = true;
  held_.clear();
  setrlimit(RLIMIT_NOFILE, &saved_);
}

base::Expected<RawAnswer> ExchangeLeavingNoDescriptorForADial(std::uint16_t port,
                                                              std::string_view request) {
  // Made before the shortage, so it takes none of the three descriptors freed below.
  base::Expected<base::UniqueFd> page = UnconnectedTCP();
  if (!page) return std::unexpected(page.error());
  DescriptorShortage full(256, DescriptorShortage::kFill);
  for (int i = 0; i < 3; ++i) full.FreeOne();
  if (auto connected = ConnectLoopback(*page, port); !connected) {
    return std::unexpected(connected.error());
  }
  return ExchangeOn(std::move(*page), request);
}

}  // namespace qmtest
