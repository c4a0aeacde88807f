// One page of the agent-session list: the live sessions (still running or
// waiting) merged with a page of the most recently active ones, filtered by
// the user's search, plus the sessions whose prompts hold the search's
// needle.
//
//   qm::recentread::ListerFunc lister([&](const base::Context& ctx, const Query& q) {
//     return ReadListPage(ctx, q.Namespace, qm::recentread::Values(q));
//   });
//   auto read = qm::recentread::Read(ctx, lister, "", "phase:Running", "", {});
//   if (!read) return Fail(read.error().Err);   // read.error().Live: which read failed
//   std::string json = read->Page.JSON();
//
// Nothing here knows the transport: every list read goes through a Lister
// and every prompt search through a PromptSearch the caller supplies.
//
// Thread-safety: no state; a Read or a prompt search calls its lister and
// search one at a time, in order, on the caller's thread.
#ifndef INTERNAL_AGENTSESSION_RECENTREAD_RECENTREAD_H_
#define INTERNAL_AGENTSESSION_RECENTREAD_RECENTREAD_H_

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/gotext/url_escape.h"
#include "base/json/fwd.h"
#include "internal/tui/sessionchat/sessionlist/serverfilter/serverfilter.h"
#include "pkg/api/agent_session.h"
#include "pkg/api/list.h"
#include "pkg/api/object.h"

namespace qm::recentread {

using serverfilter::Term;

// The page size of the recent list, and the number of prompt hits after
// which a namespace's search stops.
inline constexpr int RecentLimit = 200;
// Session names per hit read.
inline constexpr std::size_t namesPerRead = 50;
// Prompt search pages per namespace.
inline constexpr int maxPromptSearchPages = 8;

// A PromptSearch answers this for a namespace whose origin cannot search
// prompts; the namespace is then skipped.
inline const base::Error ErrNoPromptSearch{"recentread: the origin has no prompt search"};

// The phases of a live session, in order.
const std::vector<std::string>& LivePhases();

// One list request.
struct Query {
  // Empty: all namespaces.
  std::string Namespace{};
  // 0: not sent.
  int Limit = 0;
  std::string Continue{};
  // A field path.
  std::string SortBy{};
  bool SortDesc = false;
  std::vector<Term> Terms{};
  std::string Needle{};
  // Field paths the answer's objects must carry; empty: all.
  std::vector<std::string> Fields{};
  bool operator==(const Query&) const = default;
};

// The URL query values of q, each only when set, in insertion order (the
// encoding sorts the names).
base::QueryPairs Values(const Query& q);

class Lister {
 public:
  virtual ~Lister() = default;
  virtual base::Expected<api::ObjectList> List(const base::Context& ctx, const Query& q) = 0;
};

// A plain function that is a Lister.
class ListerFunc final : public Lister {
 public:
  using Func = std::function<base::Expected<api::ObjectList>(const base::Context&, const Query&)>;
  explicit ListerFunc(Func f) : f_(std::move(f)) {}
  base::Expected<api::ObjectList> List(const base::Context& ctx, const Query& q) override {
    return f_(ctx, q);
  }

 private:
  Func f_;
};

// One page of a namespace's sessions whose prompts hold literal; nullopt
// for an absent answer.
using PromptSearch = std::function<base::Expected<std::optional<api::AgentSessionPrompts>>(
    const base::Context& ctx, const std::string& ns, const std::string& literal,
    const std::string& cont)>;

// One session whose prompts matched. Omitted when empty: UID.
struct Hit {
  std::string Namespace{};
  std::string Name{};
  std::string UID{};
  bool operator==(const Hit&) const = default;
  static const base::FieldSet<Hit>& JSONFields();
};

struct Page {
  std::vector<api::Object> Sessions{};
  // More recent sessions follow.
  bool Truncated = false;
  // The next page's token.
  std::string Continue{};
  std::vector<Hit> PromptHits{};

  // The page as compact JSON: `sessions` always (an empty array when there
  // are none), `truncated` always, `continue` and `promptHits` when not
  // empty.
  std::string JSON() const;
};

struct PromptResult {
  std::string Needle{};
  // Hit sessions that were not on the page.
  std::vector<api::Object> Added{};
  std::vector<Hit> Hits{};
};

// Which of Read's two reads failed. Err is the lister's error as it came.
struct ReadError {
  bool Live = false;
  base::Error Err;
};

struct PageRead {
  recentread::Page Page{};
  std::vector<api::OriginError> OriginErrors{};
};

// The page: on the first page (cont empty) the live sessions merged with the
// recent ones; on later pages the recent ones alone.
std::expected<PageRead, ReadError> Read(const base::Context& ctx, Lister& l, std::string_view ns,
                                        std::string_view search, std::string_view cont,
                                        const std::vector<std::string>& fields);

// Every page of the live sessions.
base::Expected<api::ObjectList> Live(const base::Context& ctx, Lister& l, std::string_view ns,
                                     const std::vector<std::string>& fields);
// One page of the most recently active sessions.
base::Expected<api::ObjectList> Recent(const base::Context& ctx, Lister& l, std::string_view ns,
                                       std::string_view search, std::string_view cont,
                                       const std::vector<std::string>& fields);

Query LiveQuery(std::string_view ns, const std::vector<std::string>& fields);
// Server terms when the search has any (scoped when ns is set), else its
// needle; never both.
Query RecentQuery(std::string_view ns, std::string_view search, std::string_view cont,
                  const std::vector<std::string>& fields);

// first then second, one object per (namespace, name): a later object
// replaces an earlier one of the same key and keeps its place.
// Takes the lists by value so that a caller done with them moves them in.
std::vector<api::Object> Merge(std::vector<api::Object> first, std::vector<api::Object> second);

// The namespaces of the 200 most recently active sessions of all
// namespaces, repeats included, when ns is empty and the search has a
// needle of 1 to 1024 bytes; else none. A failed read counts only once ctx
// has ended.
base::Expected<std::vector<std::string>> PromptNamespaces(const base::Context& ctx, Lister& l,
                                                          std::string_view ns,
                                                          std::string_view search);

// The sessions whose prompts hold the needle of query, searched in ns alone
// or else in the namespaces of have and extra, with the hit sessions that
// have does not hold read through l.
base::Expected<PromptResult> PromptHitsInNamespaces(const base::Context& ctx, Lister& l,
                                                    const PromptSearch& search,
                                                    std::string_view ns, std::string_view query,
                                                    const std::vector<api::Object>& have,
                                                    const std::vector<std::string>& extra,
                                                    const std::vector<std::string>& fields);

// One entry per origin, the first seen kept, in the order seen.
std::vector<api::OriginError> unionOriginErrors(
    const std::vector<std::vector<api::OriginError>>& lists);

}  // namespace qm::recentread

#endif  // INTERNAL_AGENTSESSION_RECENTREAD_RECENTREAD_H_
