/*
 * Finds sessions by the text of their prompts, one namespace at a time. For each namespace a paged
 * search collects excerpts, and the sessions the caller does not hold yet are then read as full
 * objects through the lister. PromptNamespaces yields namespaces worth searching, in the form
 * PromptHitsInNamespaces takes as its extra argument. Failures are weighed by where they happen: a
 * namespace known only from that extra list may drop out, while one that holds the caller's own
 * sessions, or an ended context, fails the whole search.
 */
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "internal/agentsession/recentread/recentread.h"

namespace qm::recentread {
namespace {

using Key = std::pair<std::string, std::string>;

// One namespace's excerpts, by name, first kept; at most
// maxPromptSearchPages pages, stopping once RecentLimit are held.
base::Expected<std::vector<api::AgentSessionPromptExcerpt>> searchNamespace(
    const base::Context& ctx, const PromptSearch& search, const std::string& ns,
    const std::string& needle) {
  std::vector<api::AgentSessionPromptExcerpt> excerpts;
  std::set<std::string> names;
  // Empty for the first page, then the token of the page before.
  std::string token;
  for (int page = 0; page < maxPromptSearchPages; ++page) {
    base::Expected<std::optional<api::AgentSessionPrompts>> got = search(ctx, ns, needle, token);
    if (!got) return base::Fail(got.error());
    // An absent answer ends this namespace's search but keeps the excerpts of earlier pages.
    if (!*got) break;
    for (api::AgentSessionPromptExcerpt& e : (*got)->Sessions) {
      // The insert copies the name into the set, so it must run before the excerpt is moved away
      // below.
      if (e.Name.empty() || !names.insert(e.Name).second) continue;
      excerpts.push_back(std::move(e));
    }
    if ((*got)->Continue.empty()) break;
    token = (*got)->Continue;
    // Checked only between pages, so the result may exceed RecentLimit: with 150 held, a page of
    // 100 new names is taken whole and 250 are returned.
    if (excerpts.size() >= static_cast<std::size_t>(RecentLimit)) break;
  }
  return excerpts;
}

// The sessions the excerpts name, read in batches of namesPerRead names;
// objects of other names, namespaces or incarnations are dropped.
base::Expected<std::vector<api::Object>> readHits(
    const base::Context& ctx, Lister& l, const std::string& ns,
    const std::vector<api::AgentSessionPromptExcerpt>& excerpts,
    const std::vector<std::string>& fields) {
  std::map<std::string, std::string> uid_of;
  for (const auto& e : excerpts) uid_of[e.Name] = e.UID;
  std::vector<api::Object> kept;
  // 120 excerpts make three reads of 50, 50 and 20 names; with no excerpts the lister is not
  // called at all.
  for (std::size_t start = 0; start < excerpts.size(); start += namesPerRead) {
    Query q{.Namespace = ns, .Fields = fields};
    const std::size_t end = std::min(excerpts.size(), start + namesPerRead);
    // A term carries a text to be contained, not an exact name, so the answer may hold further
    // sessions. The lookup by full name below removes those nobody asked for.
    for (std::size_t i = start; i < end; ++i) q.Terms.push_back({"name", excerpts[i].Name});
    base::Expected<api::ObjectList> got =
        api::DrainList([&](int limit, const std::string& cont) {
          Query page = q;
          page.Limit = limit;
          page.Continue = cont;
          return l.List(ctx, page);
        });
    if (!got) return base::Fail(got.error());
    for (api::Object& o : got->Items) {
      auto it = uid_of.find(o.Metadata.Name);
      if (it == uid_of.end() || o.Metadata.Namespace != ns) continue;
      // A session deleted and created again under the same name has a new UID, and the old prompts
      // say nothing about it. The UIDs are compared only when both are known; an empty one on
      // either side lets the object through.
      if (!o.Metadata.UID.empty() && !it->second.empty() && o.Metadata.UID != it->second) continue;
      kept.push_back(std::move(o));
    }
  }
  return kept;
}

bool SearchableNeedle(const std::string& needle) {
  return !needle.empty() && needle.size() <= api::MaxAgentSessionPromptLiteral;
}

}  // namespace

base::Expected<std::vector<std::string>> PromptNamespaces(const base::Context& ctx, Lister& l,
                                                          std::string_view ns,
                                                          std::string_view search) {
  if (!ns.empty() || !SearchableNeedle(serverfilter::Needle(search))) return {};
  // Read with an empty search on purpose: the sessions need not match the search themselves, they
  // only show where there was recent activity. Naming a single field keeps the objects small,
  // since an empty field list asks for all of them.
  base::Expected<api::ObjectList> recent = Recent(ctx, l, "", "", "", {"status.phase"});
  if (!recent) {
    // These namespaces only widen the search, so a failed read yields none of them as long as the
    // context still runs.
    if (ctx.Done()) return base::Fail(recent.error());
    return {};
  }
  std::vector<std::string> namespaces;
  namespaces.reserve(recent->Items.size());
  for (const api::Object& o : recent->Items) namespaces.push_back(o.Metadata.Namespace);
  return namespaces;
}

base::Expected<PromptResult> PromptHitsInNamespaces(const base::Context& ctx, Lister& l,
                                                    const PromptSearch& search,
                                                    std::string_view ns, std::string_view query,
                                                    const std::vector<api::Object>& have,
                                                    const std::vector<std::string>& extra,
                                                    const std::vector<std::string>& fields) {
  const std::string needle = serverfilter::Needle(query);
  // An empty std::function would throw when called, so a missing search ends here. The result then
  // has an empty Needle, unlike a search that ran and found nothing.
  if (!SearchableNeedle(needle) || !search) return PromptResult{};

  std::set<Key> listed;
  // Kept apart from the wider set below, because membership here decides whether a failure may be
  // skipped.
  std::set<std::string> have_namespaces;
  for (const api::Object& o : have) {
    listed.insert({o.Metadata.Namespace, o.Metadata.Name});
    have_namespaces.insert(o.Metadata.Namespace);
  }
  std::set<std::string> namespaces = have_namespaces;  // ascending byte order
  for (const std::string& e : extra) {
    if (!e.empty()) namespaces.insert(e);
  }
  std::vector<std::string> order;
  // A given ns is searched alone; have then serves only to tell which hits are already held.
  if (!ns.empty()) {
    order.emplace_back(ns);
  } else {
    order.assign(namespaces.begin(), namespaces.end());
  }

  PromptResult result{.Needle = needle};
  for (const std::string& space : order) {
    // A namespace only the recent sessions named may fail on its own while
    // the deadline holds; a failure where the page's own sessions live is
    // the search's failure.
    const bool may_skip = ns.empty() && !have_namespaces.contains(space);
    base::Expected<std::vector<api::AgentSessionPromptExcerpt>> excerpts =
        searchNamespace(ctx, search, space, needle);
    if (!excerpts) {
      // Skipped even for a given ns or a namespace of the caller's own sessions, as it is not a
      // failure.
      if (base::Is(excerpts.error(), ErrNoPromptSearch)) continue;
      // Once the context has ended the later namespaces could not be searched either, so the error
      // is returned instead of a result that looks whole.
      if (may_skip && !ctx.Done()) continue;
      return base::Fail(excerpts.error());
    }
    // Remembered so that a failed read can take back the hits this namespace is about to add.
    const std::size_t hits_before = result.Hits.size();
    std::vector<api::AgentSessionPromptExcerpt> unread;
    for (const api::AgentSessionPromptExcerpt& e : *excerpts) {
      result.Hits.push_back({space, e.Name, e.UID});
      // Every hit is reported, but only sessions missing from have are read again.
      if (!listed.contains({space, e.Name})) unread.push_back(e);
    }
    base::Expected<std::vector<api::Object>> read = readHits(ctx, l, space, unread, fields);
    if (!read) {
      if (may_skip && !ctx.Done()) {
        // Nothing of this namespace is in Added yet, as objects are appended only after a
        // successful read, so trimming the hits removes it entirely.
        result.Hits.resize(hits_before);
        continue;
      }
      return base::Fail(read.error());
    }
    for (api::Object& o : *read) result.Added.push_back(std::move(o));
  }
  return result;
}

}  // namespace qm::recentread
