/*
 * Reads one page of the session list and writes it as JSON. On the first page Read drains the live
 * sessions, then takes one page of recent ones, and Merge joins them into a list without repeats.
 * Paging follows the recent list alone, since the live one is read whole. Read leaves PromptHits
 * empty; JSON writes them once they have been set.
 */
#include <map>
#include <set>
#include <string>
#include <utility>

#include "base/json/record.h"
#include "internal/agentsession/recentread/recentread.h"

namespace qm::recentread {

const base::FieldSet<Hit>& Hit::JSONFields() {
  using T = Hit;
  static const base::FieldSet<T> fields{
      {"namespace", &T::Namespace},
      {"name", &T::Name},
      {"uid", &T::UID, base::kOmitEmpty},
  };
  return fields;
}

// The members are written by hand in a fixed order, and each optional one brings its own leading
// comma, so leaving one out keeps the JSON valid.
std::string Page::JSON() const {
  std::string out = "{\"sessions\":[";
  for (std::size_t i = 0; i < Sessions.size(); ++i) {
    if (i > 0) out += ',';
    base::JSONCodec<api::Object>::Write(Sessions[i], out);
  }
  out += "],\"truncated\":";
  out += Truncated ? "true" : "false";
  if (!Continue.empty()) {
    out += ",\"continue\":";
    base::JSONCodec<std::string>::Write(Continue, out);
  }
  if (!PromptHits.empty()) {
    out += ",\"promptHits\":";
    base::JSONCodec<std::vector<Hit>>::Write(PromptHits, out);
  }
  out += '}';
  return out;
}

base::Expected<api::ObjectList> Live(const base::Context& ctx, Lister& l, std::string_view ns,
                                     const std::vector<std::string>& fields) {
  const Query live = LiveQuery(ns, fields);
  return api::DrainList([&](int limit, const std::string& cont) {
    // A fresh copy for each page, so the limit and token of one request do not leak into the next.
    Query page = live;
    page.Limit = limit;
    page.Continue = cont;
    return l.List(ctx, page);
  });
}

base::Expected<api::ObjectList> Recent(const base::Context& ctx, Lister& l, std::string_view ns,
                                       std::string_view search, std::string_view cont,
                                       const std::vector<std::string>& fields) {
  return l.List(ctx, RecentQuery(ns, search, cont, fields));
}

std::expected<PageRead, ReadError> Read(const base::Context& ctx, Lister& l, std::string_view ns,
                                        std::string_view search, std::string_view cont,
                                        const std::vector<std::string>& fields) {
  // Live sessions belong to the first page only.
  api::ObjectList live;
  // On later pages live stays empty, and the merge below then passes on the recent sessions alone.
  if (cont.empty()) {
    base::Expected<api::ObjectList> got = Live(ctx, l, ns, fields);
    // The flag tells the caller which read failed; after a failed live read the recent one is not
    // tried.
    if (!got) return std::unexpected(ReadError{.Live = true, .Err = got.error()});
    live = std::move(*got);
  }
  base::Expected<api::ObjectList> recent = Recent(ctx, l, ns, search, cont, fields);
  if (!recent) return std::unexpected(ReadError{.Live = false, .Err = recent.error()});

  PageRead read;
  // Only Items is moved out further down, so the metadata of both lists could be read at this
  // point in either order.
  read.OriginErrors =
      unionOriginErrors({live.Metadata.OriginErrors, recent->Metadata.OriginErrors});
  read.Page.Truncated = !recent->Metadata.Continue.empty();
  read.Page.Continue = recent->Metadata.Continue;
  // The recent list goes second because it was read later, so its copy of a session replaces the
  // live one. Live [A, B] and recent [B', C] give [A, B', C].
  read.Page.Sessions = Merge(std::move(live.Items), std::move(recent->Items));
  return read;
}

std::vector<api::Object> Merge(std::vector<api::Object> first, std::vector<api::Object> second) {
  std::map<std::pair<std::string, std::string>, std::size_t> place;
  std::vector<api::Object> out;
  out.reserve(first.size() + second.size());
  for (std::vector<api::Object>* list : {&first, &second}) {
    for (api::Object& o : *list) {
      // out.size() is taken before the push, so it is the index the new object will get. For a
      // known key try_emplace leaves the stored index alone, and that index finds the object to
      // replace.
      auto [it, fresh] = place.try_emplace({o.Metadata.Namespace, o.Metadata.Name}, out.size());
      if (fresh) {
        out.push_back(std::move(o));
      } else {
        out[it->second] = std::move(o);
      }
    }
  }
  return out;
}

std::vector<api::OriginError> unionOriginErrors(
    const std::vector<std::vector<api::OriginError>>& lists) {
  std::set<std::string> seen;
  std::vector<api::OriginError> out;
  for (const auto& list : lists) {
    for (const api::OriginError& e : list) {
      // Only the origin is compared, so a second error of the same origin is dropped even when it
      // differs. Read passes the live errors first, so those win.
      if (seen.insert(e.Origin).second) out.push_back(e);
    }
  }
  return out;
}

}  // namespace qm::recentread
