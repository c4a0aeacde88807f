/*
 * Creates the folder first, because the environment override needs its path.
 */
#include "testing/temp_home.h"

namespace qmtest {

TempHome::TempHome() : dir_("qm-home-"), env_(kHomeEnv, dir_.Path()) {}

}  // namespace qmtest
