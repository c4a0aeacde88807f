#include "base/gotext/space.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace base {
namespace {

TEST(TrimSpaceTest, TrimsWhatGoTrims) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"  3d  ", "3d"},
      {"a b", "a b"},
      {"\u00a0x\u3000", "x"},
      {"\u0085\u2028x\u2029\u202f\u205f\u1680\u2000\u200a", "x"},
      {"\u200bx", "\u200bx"},  // zero-width space is not white space
      {"\ufeffx", "\ufeffx"},
      // A broken byte is U+FFFD to Go, not a space: trimming stops there.
      {" \xc2", "\xc2"},
      {"\x85x", "\x85x"},
      {"x\xa0 ", "x\xa0"},
      {"x\u2028\xa8 ", "x\u2028\xa8"},
      {"\xf0\x9f\x98\x80\u2028", "\xf0\x9f\x98\x80"},
      {"x \xe2\x80", "x \xe2\x80"},
      {"\u3000\u3000", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(TrimSpace(in), want) << in;
}

}  // namespace
}  // namespace base
