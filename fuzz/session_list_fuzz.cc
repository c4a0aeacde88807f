// Feeds arbitrary text to the reading of a session list answer. What must
// hold for any input: no crash; a page comes with rows only when no error
// says why it could not be read; every row is a checked session with its
// always-written texts filled; and a row's JSON is one object that ends
// with the three derived members.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/internal/qm/session_project.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::Result r;
  r.Output.assign(reinterpret_cast<const char*>(data), size);
  const base::NanoTime now{std::chrono::nanoseconds(1'772'366'400'000'000'000)};
  auto [page, err] = qm::ProjectWatchedSessions(base::Context(), r, nullptr, now);
  if (err) {
    Check(page.Sessions.empty() && page.Continue.empty() && !page.Truncated);
    return 0;
  }
  for (const qm::AgentSession& row : page.Sessions) {
    Check(!row.Namespace.empty() && !row.Name.empty() && !row.UID.empty());
    Check(!row.SpendTokens.empty() && !row.SpendCost.empty() && !row.NetworkText.empty());
    Check(row.CanOpenShell == !row.Workstation.empty());
    Check(row.CanStop == row.CanStopWhy.empty());
    const std::string json = row.MarshalJSON().value();
    Check(json.front() == '{' && json.back() == '}');
    Check(json.find("\"needsPerson\":") != std::string::npos);
    Check(json.ends_with(row.Theirs() ? "\"theirs\":true}" : "\"theirs\":false}"));
  }
  return 0;
}
