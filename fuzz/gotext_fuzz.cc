// Fuzzes every parser of the Go text forms with one input: unquoting,
// durations (Go's and the whole-day form), RFC 3339 times, URL unescaping
// and decimal integers. Besides not crashing, each parser must read back
// what its writer wrote, and the writers must undo their escaping exactly.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/gotext/duration.h"
#include "base/gotext/parse_int.h"
#include "base/gotext/quote.h"
#include "base/gotext/rfc3339.h"
#include "base/gotext/space.h"
#include "base/gotext/url_escape.h"
#include "base/gotext/utf8.h"
#include "internal/duration/duration.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view s(reinterpret_cast<const char*>(data), size);

  const std::string quoted = base::Quote(s);
  Check(base::ValidUTF8(quoted));
  const base::Expected<std::string> unquoted = base::Unquote(quoted);
  Check(unquoted.has_value() && *unquoted == s);
  (void)base::Unquote(s);

  if (const auto d = base::ParseDuration(s)) {
    const auto again = base::ParseDuration(base::FormatDuration(*d));
    Check(again.has_value() && *again == *d);
  }
  (void)qm::duration::Parse(s);

  if (const auto t = base::ParseRFC3339(s)) {
    const auto again = base::ParseRFC3339(base::FormatRFC3339Nano(*t));
    Check(again.has_value() && *again == *t);
  }

  (void)base::PathUnescape(s);
  (void)base::QueryUnescape(s);
  const auto path = base::PathUnescape(base::PathEscape(s));
  Check(path.has_value() && *path == s);
  const auto query = base::QueryUnescape(base::QueryEscape(s));
  Check(query.has_value() && *query == s);

  (void)base::ParseInt(s);
  const std::string_view trimmed = base::TrimSpace(s);
  Check(trimmed.size() <= s.size());
  return 0;
}
