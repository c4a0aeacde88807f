/*
 * Serves the Errors page calls on a Store. Log::Call works out which scopes the given subjects
 * make visible, picks the operation by name, and compares the store's revision before and after to
 * tell the caller whether to push. Reads and edits are confined by handing the store the visible
 * scopes' names, while a post finds its single scope through pageScope. Arguments arrive as raw
 * JSON texts and are parsed here.
 */
#include "desktop/internal/bridge/errorlog/call.h"

#include <fmt/format.h>

#include "base/gotext/quote.h"
#include "base/json/parse.h"
#include "base/json/record.h"

namespace qm::errorlog {
namespace {

const base::Error errNoLog{"this app keeps no Errors page log"};
const base::Error errPostArgs{"an Errors page post needs its kind and its post"};
const base::Error errDismissID{"a dismiss needs the entry's id"};

// Argument n as a JSON string, or nullopt when it is missing or not one.
std::optional<std::string> stringArg(std::span<const std::string> args, std::size_t n) {
  if (n >= args.size()) return std::nullopt;
  auto doc = base::ParseJSON(args[n]);
  if (!doc || !doc->is_string()) return std::nullopt;
  return doc->get<std::string>();
}

std::vector<std::string> namesOf(const std::vector<shown>& scopes) {
  std::vector<std::string> names;
  names.reserve(scopes.size());
  for (const shown& s : scopes) names.push_back(s.Name);
  return names;
}

// Three outcomes: true when the post was handed to the store, false when its subject is not the
// one signed in, and an error when the post itself is malformed or not allowed.
base::Expected<nlohmann::json> postError(Store& store, std::span<const std::string> args,
                                         const termtree::Subjects& subjects) {
  std::optional<std::string> kind = stringArg(args, 0);
  if (!kind || args.size() < 2) return base::Fail(errPostArgs);
  auto post = base::DecodeJSON<pagePost>(args[1]);
  if (!post) return base::Fail(errPostArgs);
  // Tested before the scope, so a reserved source is an error even when the post's subject would
  // not match.
  if (post->Source.empty() || reservedSource(post->Source)) return base::Fail(errNotASource);
  std::optional<std::string> scopeName = pageScope(*post, subjects);
  if (!scopeName) return nlohmann::json(false);
  Post p{.Source = post->Source, .Title = post->Title, .Detail = post->Detail};
  if (*kind == "entry") {
    store.PostEntry(*scopeName, p);
  } else if (*kind == "failure") {
    store.PostFailure(*scopeName, p);
  } else if (*kind == "success") {
    store.PostSuccess(*scopeName, p.Source);
  } else {
    return base::Fail(fmt::format("unknown Errors page post kind {}", base::QuoteCut(*kind)));
  }
  return nlohmann::json(true);
}

nlohmann::json readErrors(Store& store, const std::vector<shown>& scopes) {
  ReadResult read = store.Read(namesOf(scopes));
  nlohmann::json entries = nlohmann::json::array();
  for (Scoped& s : read.Entries) {
    // Scopes are few, so a look-up per entry costs nothing worth a map.
    for (const shown& sc : scopes) {
      // The prefix goes on the copy that Read returned; the stored title stays bare, so repeated
      // reads do not stack prefixes.
      if (sc.Name == s.Scope && !sc.ControlPlane.empty()) {
        s.Entry.Title = sc.ControlPlane + ": " + s.Entry.Title;
        break;
      }
    }
    entries.push_back(base::EncodeValue(s.Entry));
  }
  return nlohmann::json{
      {"entries", std::move(entries)}, {"unseen", read.Unseen}, {"revision", read.Revision}};
}

}  // namespace

const base::FieldSet<pagePost>& pagePost::JSONFields() {
  static const base::FieldSet<pagePost> fields{
      {"source", &pagePost::Source}, {"title", &pagePost::Title},     {"detail", &pagePost::Detail},
      {"origin", &pagePost::Origin}, {"subject", &pagePost::Subject},
  };
  return fields;
}

std::vector<shown> shownScopes(const termtree::Subjects& subjects) {
  std::vector<shown> out{{.Name = std::string(SelfScope), .ControlPlane = ""}};
  // The map's order is byte order of the names.
  for (const auto& [name, subject] : subjects.ByOrigin()) {
    // "self" is skipped because pageScope sends that origin to SelfScope, which already heads the
    // list.
    if (name.empty() || name == termtree::kSelfOrigin || subject.empty()) continue;
    out.push_back({.Name = ScopeName(name, subject), .ControlPlane = name});
  }
  return out;
}

std::optional<std::string> pageScope(const pagePost& post, const termtree::Subjects& subjects) {
  if (post.Origin.empty() || post.Origin == termtree::kSelfOrigin) return std::string(SelfScope);
  const auto& bySubject = subjects.ByOrigin();
  auto found = bySubject.find(post.Origin);
  // With Lab signed in as user:alice, a post for user:mallory gets nullopt. The separate empty
  // test matters: without it, an empty signed-in subject would match a post that gives none.
  if (found == bySubject.end() || found->second.empty() || found->second != post.Subject) {
    return std::nullopt;
  }
  return ScopeName(post.Origin, found->second);
}

CallAnswer Log::Call(std::string_view fn, std::span<const std::string> args,
                     const termtree::Subjects& subjects) const {
  if (!store_) return CallAnswer{.Answer = base::Fail(errNoLog)};
  Store& store = *store_;
  // Taken before the dispatch so that a read which drops expired entries also counts as a change,
  // not just the edits.
  const std::uint64_t before = store.Revision();
  const std::vector<shown> scopes = shownScopes(subjects);
  CallAnswer out{.Answer = nlohmann::json(true)};
  if (fn == "postError") {
    out.Answer = postError(store, args, subjects);
  } else if (fn == "readErrors") {
    out.Answer = readErrors(store, scopes);
  } else if (fn == "dismissError") {
    std::optional<std::string> id = stringArg(args, 0);
    if (!id || id->empty()) {
      out.Answer = base::Fail(errDismissID);
    } else {
      // The answer stays true when no visible entry has this id; only Changed shows whether
      // something was removed.
      store.Dismiss(namesOf(scopes), *id);
    }
  } else if (fn == "clearErrors") {
    store.Clear(namesOf(scopes));
  } else if (fn == "markErrorsSeen") {
    store.MarkSeen(namesOf(scopes));
  } else {
    out.Answer = base::Fail(fmt::format("unknown Errors page call {}", base::QuoteCut(fn)));
  }
  out.Changed = store.Revision() != before;
  return out;
}

}  // namespace qm::errorlog
