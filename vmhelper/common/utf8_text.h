// Text made safe to pass on as UTF-8: names from the host's file system and
// lines from the guest may hold any bytes.
//
//   vz::replaceInvalidUTF8("a\xff");  // "a\uFFFD"
#ifndef VMHELPER_COMMON_UTF8_TEXT_H_
#define VMHELPER_COMMON_UTF8_TEXT_H_

#include <string>
#include <string_view>

namespace vz {

// text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string replaceInvalidUTF8(std::string_view text);

}  // namespace vz

#endif  // VMHELPER_COMMON_UTF8_TEXT_H_
