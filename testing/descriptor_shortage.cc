#include "testing/descriptor_shortage.h"

#include <fcntl.h>

namespace qmtest {

DescriptorShortage::DescriptorShortage(rlim_t limit, Fill fill) {
  getrlimit(RLIMIT_NOFILE, &saved_);
  rlimit low = saved_;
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
  if (released_) return;
  released_ = true;
  held_.clear();
  setrlimit(RLIMIT_NOFILE, &saved_);
}

}  // namespace qmtest
