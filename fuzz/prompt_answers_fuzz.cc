// Feeds arbitrary text to the reading of the tool's prompt-input answers.
// What must hold for any input: no crash; a list of one object names its
// session; the heads drawn from the answers name only sessions asked for in
// the namespace asked for, and a failed run leaves every other name unread;
// and every head the set keeps is at most 100 characters.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/gotext/utf8.h"
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::size_t characters(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(base::DecodeRune(s).width);
    ++n;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace pe = qm::promptexcerpts;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  base::Expected<std::vector<pe::Answer>> answers = pe::ParseAnswers(text);
  if (!answers) return 0;
  std::vector<std::string> names;
  std::vector<pe::ask> batch;
  for (const pe::Answer& a : *answers) {
    names.push_back(a.Name);
    batch.push_back({a.Name, a.UID.empty() ? "uid-" + a.Name : a.UID});
  }
  names.push_back("never-answered");
  batch.push_back({"never-answered", "uid-never"});
  for (bool succeeded : {false, true}) {
    const pe::Heads h = pe::HeadsFromAnswers("team", names, *answers, succeeded);
    Check(!h.Missing && !h.Failed);
    for (const auto& [name, head] : h.ByName) {
      Check(name == head.Name);
      Check(std::find(names.begin(), names.end(), name) != names.end());
    }
    Check(succeeded ? h.Unread.empty() : h.Unread.contains("never-answered"));
    std::map<std::string, pe::entry> byUID;
    pe::keep(h, batch, byUID);
    for (const auto& [uid, e] : byUID) Check(characters(e.excerpt) <= pe::Chars);
  }
  return 0;
}
