/*
 * Asks the system for its page size once and keeps it.
 */
#include "vmhelper/monitor/vmm_layout.h"

#include <unistd.h>

namespace vz {

uint64_t hostPage() {
  static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  return page;
}

}  // namespace vz
