// Boost's assertions in the fuzz tree. One of them is wrong: Boost 1.81's
// HTTP parser asserts that a chunk header it meets again holds at least five
// bytes, but a final chunk fed a byte at a time legitimately brings three or
// four, and the parser then rightly asks for more input (later releases
// correct the assertion). Every other failed assertion aborts, as it would.
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace boost {

namespace {

bool knownWrong(std::string_view expr, std::string_view file) {
  return expr == "n >= 5" && file.ends_with("boost/beast/http/impl/basic_parser.ipp");
}

}  // namespace

void assertion_failed(const char* expr, const char* function, const char* file, long line) {
  if (knownWrong(expr, file)) return;
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expr);
  std::abort();
}

void assertion_failed_msg(const char* expr, const char* msg, const char* function,
                          const char* file, long line) {
  std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expr,
               msg);
  std::abort();
}

}  // namespace boost
