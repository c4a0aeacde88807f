// The pieces of the ssh include inspection below its public functions,
// declared for their tests and fuzz targets.
//
// Thread-safety: pure functions.
#ifndef INTERNAL_SSHINCLUDE_PARSE_H_
#define INTERNAL_SSHINCLUDE_PARSE_H_

#include <string>
#include <string_view>
#include <vector>

#include "internal/sshinclude/sshinclude.h"

namespace qm::sshinclude {

// The managed block and the directives around it in the user's file.
struct parsed {
  int blockStart = -1;
  int blockEnd = -1;
  std::string includedPath{};
  int firstDirective = -1;
  std::string firstDirectiveKey{};
  std::vector<std::string> includesOutside{};
  std::vector<std::string> hostPatternsOutside{};
};

// Lines of text; one trailing line feed makes no empty last line.
std::vector<std::string_view> splitLines(std::string_view text);

// Arguments split at spaces, tabs and commas outside double quotes; quotes
// are dropped.
std::vector<std::string> splitArgs(std::string_view text);

parsed parse(const std::vector<std::string_view>& lines);

// Shell-style matching of one Host pattern: "*" any run of characters but
// "/", "?" one such character, "[...]" a class ("^" negates, "a-z" ranges,
// "\" escapes). A pattern that is not valid glob syntax matches only the
// identical text.
bool matchHostPattern(std::string_view pattern, std::string_view name);

// The user patterns that workstation aliases also match, pattern by pattern.
std::vector<Shadow> shadows(const std::vector<std::string>& aliases,
                            const std::vector<std::string>& patterns);

}  // namespace qm::sshinclude

#endif  // INTERNAL_SSHINCLUDE_PARSE_H_
