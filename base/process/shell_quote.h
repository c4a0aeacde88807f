// One argument as a POSIX shell word, for the few places that must write a
// command line into a script:
//
//   std::string line = base::ShellQuote(program) + " " + base::ShellQuote(arg);
//
// The word is the text in single quotes, each inner ' written as '\'', so the
// shell expands nothing inside it.
#ifndef BASE_PROCESS_SHELL_QUOTE_H_
#define BASE_PROCESS_SHELL_QUOTE_H_

#include <string>
#include <string_view>

namespace base {

// REQUIRES: s holds no NUL byte (no shell word can).
std::string ShellQuote(std::string_view s);

}  // namespace base

#endif  // BASE_PROCESS_SHELL_QUOTE_H_
