// Counts above the tree and the assembly of one session listing.
#include "desktop/internal/bridge/terminaltree/listing.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/gotext/quote.h"

namespace qm::terminaltree {
namespace {

// Only many is a format string; none and one are returned as they are. fmt::runtime turns off the
// compile-time check, so a malformed many would throw when n is 2 or more.
std::string count(std::size_t n, std::string_view none, std::string_view one,
                  std::string_view many) {
  if (n == 0) return std::string(none);
  if (n == 1) return std::string(one);
  return fmt::format(fmt::runtime(many), n);
}

std::string sessionCount(std::size_t n) {
  return count(n, "No terminal sessions", "1 terminal session", "{} terminal sessions");
}

std::size_t rowsOfKind(const std::vector<api::TerminalTreeRow>& rows, std::string_view kind) {
  return static_cast<std::size_t>(std::count_if(
      rows.begin(), rows.end(), [&](const api::TerminalTreeRow& r) { return r.Kind == kind; }));
}

bool hasKey(const std::vector<TerminalSession>& rows, const TerminalKey& k) {
  return std::any_of(rows.begin(), rows.end(),
                     [&](const TerminalSession& s) { return s.Key() == k; });
}

}  // namespace

std::string SessionSummary(const std::vector<api::TerminalTreeRow>& rows) {
  return sessionCount(rowsOfKind(rows, "session"));
}

// Without an answer the count is unknown, so the text is empty rather than "No projects".
std::string ProjectSummary(const std::vector<api::TerminalTreeRow>& rows, bool answered) {
  if (!answered) return "";
  return count(rowsOfKind(rows, "project"), "No projects", "1 project", "{} projects");
}

std::string Summary(const std::vector<TerminalSession>& sessions) {
  return sessionCount(sessions.size());
}

// Both halves keep the order of rows.
SessionSplit SplitLocal(const std::vector<TerminalSession>& rows) {
  SessionSplit out;
  for (const TerminalSession& s : rows) (s.Local ? out.second : out.first).push_back(s);
  return out;
}

SessionSplit SplitShared(const std::vector<TerminalSession>& rows) {
  SessionSplit out;
  for (const TerminalSession& s : rows) (s.Shared ? out.second : out.first).push_back(s);
  return out;
}

// A read that wasn't applied adds no keys, so SettleHides won't take its old rows as proof that a
// pane is gone.
std::set<TerminalKey> FreshKeys(const std::vector<TerminalSession>& ws, bool wsApplied,
                                const std::vector<TerminalSession>& local, bool localApplied) {
  std::set<TerminalKey> out;
  if (wsApplied) {
    for (const TerminalSession& s : ws) out.insert(s.Key());
  }
  if (localApplied) {
    for (const TerminalSession& s : local) out.insert(s.Key());
  }
  return out;
}

// A row of last is kept only if its origin is among the unread ones and read has no session of
// that name. A session missing from an origin that did answer is really gone.
std::vector<TerminalSession> KeepUnreadRows(const std::vector<TerminalSession>& read,
                                            const std::vector<TerminalSession>& last,
                                            const std::vector<UnreadOrigin>& unread) {
  if (unread.empty() || last.empty()) return read;
  // Origin isn't part of the name, so a session now reported by another origin doesn't appear
  // twice.
  std::set<std::pair<std::string, std::string>> names;
  for (const TerminalSession& s : read) names.emplace(s.Namespace, s.Name);
  std::vector<TerminalSession> out = read;
  bool appended = false;
  for (const TerminalSession& s : last) {
    if (names.contains({s.Namespace, s.Name})) continue;
    const bool silent = std::any_of(unread.begin(), unread.end(),
                                    [&](const UnreadOrigin& o) { return o.Name == s.Origin; });
    if (!silent) continue;
    out.push_back(s);
    appended = true;
  }
  // Kept rows were added at the end and need sorting in. With none added, the order of read is
  // left as it is.
  if (appended) {
    std::stable_sort(out.begin(), out.end(),
                     [](const TerminalSession& a, const TerminalSession& b) {
                       return std::tie(a.Namespace, a.Name) < std::tie(b.Namespace, b.Name);
                     });
  }
  return out;
}

// Origin lab with message "down" and origin b without one give: origin "lab": down; origin "b".
std::string UnreadReason(const std::vector<UnreadOrigin>& unread) {
  std::vector<std::string> parts;
  parts.reserve(unread.size());
  for (const UnreadOrigin& o : unread) {
    std::string part = "origin " + base::Quote(o.Name);
    if (!o.Message.empty()) part += ": " + o.Message;
    parts.push_back(std::move(part));
  }
  return fmt::format("{}", fmt::join(parts, "; "));
}

// Local rows and rows without a namespace or name are skipped, as they can't form a workstation
// session key.
SharedSessionKeys SharedKeys(const api::TerminalTree* tree) {
  SharedSessionKeys out;
  if (tree == nullptr) return out;
  std::set<TerminalKey> seen;
  for (const api::TerminalTreeRow& row : tree->Rows) {
    if (row.Kind != "session" || !row.Shared || row.Local || row.Namespace.empty() ||
        row.Name.empty()) {
      continue;
    }
    const TerminalKey key{row.Namespace, row.Name, false};
    // The first row of a key decides, including its origin; later rows with that key are ignored.
    if (!seen.insert(key).second) continue;
    out.keys.push_back(key);
    if (!row.Origin.empty()) out.origins[key] = row.Origin;
  }
  return out;
}

// The user's own row wins over a shared one with the same key. Shared rows are added after the own
// ones, without sorting.
std::vector<TerminalSession> WithShared(const std::vector<TerminalSession>& own,
                                        const std::vector<TerminalSession>& shared) {
  std::vector<TerminalSession> out = own;
  for (const TerminalSession& s : shared) {
    if (!hasKey(own, s.Key())) out.push_back(s);
  }
  return out;
}

}  // namespace qm::terminaltree
