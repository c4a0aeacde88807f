#include "vmhelper/process/descriptor_limit.h"

#include <algorithm>

namespace vz {

rlim_t raiseDescriptorLimit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_NOFILE, &lim) != 0) return 0;
  if (lim.rlim_cur == lim.rlim_max) return lim.rlim_cur;
  rlimit raised = lim;
  raised.rlim_cur = lim.rlim_max;
  // An unlimited hard limit is still bounded by the kernel's own maximum,
  // which refuses the raise: the limit then stays as it was.
  if (setrlimit(RLIMIT_NOFILE, &raised) != 0) return lim.rlim_cur;
  return raised.rlim_cur;
}

std::size_t openFilesPerShare(rlim_t limit, std::size_t shares) {
  constexpr rlim_t most = 65536, least = 16;
  rlim_t each = limit / 2 / std::max<std::size_t>(shares, 1);
  return static_cast<std::size_t>(std::clamp(each, least, most));
}

}  // namespace vz
