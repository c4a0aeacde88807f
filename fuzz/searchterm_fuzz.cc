// Feeds raw bytes to the session search-term functions. What must hold for
// any input: no crash; words are non-empty pieces of the search; the
// needle is one of them or empty; server terms only come from a field term.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "internal/tui/sessionchat/sessionlist/serverfilter/serverfilter.h"
#include "internal/tui/termui/fieldterm/fieldterm.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto words = qm::fieldterm::Words(text);
  for (std::string_view w : words) {
    Check(!w.empty());
    Check(w.data() >= text.data() && w.data() + w.size() <= text.data() + text.size());
    const auto fv = qm::fieldterm::SplitFieldValue(w);
    if (fv.ok) Check(fv.field.size() + 1 + fv.value.size() == w.size() && !fv.field.empty());
  }
  const std::string needle = qm::serverfilter::Needle(text);
  bool found = needle.empty();
  for (std::string_view w : words) found = found || w == needle;
  Check(found);
  for (bool scoped : {false, true}) {
    const auto terms = qm::serverfilter::ServerFilter(text, scoped);
    if (!terms.empty()) Check(qm::serverfilter::HasFieldTerm(text));
  }
  (void)qm::fieldterm::ToLower(text);
  (void)qm::fieldterm::ToUpper(text);
  (void)qm::fieldterm::HasDigit(text);
  (void)qm::fieldterm::EqualFold(text, qm::fieldterm::ToUpper(text));
  return 0;
}
