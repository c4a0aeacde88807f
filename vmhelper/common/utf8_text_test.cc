/*
 * Checks that valid and empty text stay unchanged, while a stray 0xFF and a cut-off two-byte
 * sequence each become one U+FFFD (EF BF BD).
 */
#include "vmhelper/common/utf8_text.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

TEST(ReplaceInvalidUTF8Test, KeepsTextAndReplacesBrokenBytes) {
  EXPECT_EQ(replaceInvalidUTF8("s\tdir/caf\xc3\xa9"), "s\tdir/caf\xc3\xa9");
  EXPECT_EQ(replaceInvalidUTF8("a\xff"
                               "b"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(replaceInvalidUTF8("\xc3"), "\xef\xbf\xbd");
  EXPECT_EQ(replaceInvalidUTF8(""), "");
}

}  // namespace
}  // namespace vz
