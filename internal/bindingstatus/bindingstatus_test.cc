#include "internal/bindingstatus/bindingstatus.h"

#include <gtest/gtest.h>

namespace qm::bindingstatus {
namespace {

TEST(BindingStatusTest, MachineWord) {
  EXPECT_EQ(MachineWord("darwin"), "This Mac");
  for (const char* goos : {"linux", "windows", "", "Darwin"}) {
    EXPECT_EQ(MachineWord(goos), "This PC") << goos;
  }
}

}  // namespace
}  // namespace qm::bindingstatus
