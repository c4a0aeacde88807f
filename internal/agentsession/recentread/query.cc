/*
 * Builds list requests and turns them into URL query pairs. LiveQuery and RecentQuery fill a Query
 * for the two kinds of read, and Values writes out the parts that are set.
 */
#include <string>

#include "internal/agentsession/recentread/recentread.h"

namespace qm::recentread {

// Built once and kept for the life of the program, so the reference stays valid.
const std::vector<std::string>& LivePhases() {
  static const std::vector<std::string> phases{"Pending", "Starting", "Running",
                                               "WaitingForInput"};
  return phases;
}

// The namespace is not among the pairs; whoever sends the request must pass it on separately.
base::QueryPairs Values(const Query& q) {
  base::QueryPairs v;
  if (q.Limit > 0) v.emplace_back("limit", std::to_string(q.Limit));
  if (!q.Continue.empty()) v.emplace_back("continue", q.Continue);
  if (!q.SortBy.empty()) {
    v.emplace_back("sort", q.SortBy);
    // A descending order without a sort field is not sent.
    if (q.SortDesc) v.emplace_back("order", "desc");
  }
  // Each term becomes its own pair under the same name, such as search=status.phase:Running.
  for (const Term& t : q.Terms) v.emplace_back("search", t.Field + ":" + t.Contains);
  if (!q.Needle.empty()) v.emplace_back("q", q.Needle);
  if (!q.Fields.empty()) {
    std::string joined;
    for (const std::string& f : q.Fields) {
      if (!joined.empty()) joined += ',';
      joined += f;
    }
    v.emplace_back("fields", joined);
  }
  return v;
}

Query LiveQuery(std::string_view ns, const std::vector<std::string>& fields) {
  Query q{.Namespace = std::string(ns), .Fields = fields};
  // Limit and Continue stay unset here; Live fills them for each page.
  for (const std::string& phase : LivePhases()) q.Terms.push_back({"status.phase", phase});
  return q;
}

Query RecentQuery(std::string_view ns, std::string_view search, std::string_view cont,
                  const std::vector<std::string>& fields) {
  Query q{.Namespace = std::string(ns),
          .Limit = RecentLimit,
          .Continue = std::string(cont),
          .SortBy = "status.lastActivity",
          .SortDesc = true,
          .Fields = fields};
  q.Terms = serverfilter::ServerFilter(search, !ns.empty());
  if (q.Terms.empty()) q.Needle = serverfilter::Needle(search);
  return q;
}

}  // namespace qm::recentread
