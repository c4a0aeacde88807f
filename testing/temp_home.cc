#include "testing/temp_home.h"

namespace qm::testing {

TempHome::TempHome() : dir_("qm-home-"), env_(kHomeEnv, dir_.Path()) {}

}  // namespace qm::testing
