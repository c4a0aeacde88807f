/*
 * Passes the App's reports on to the store and turns failed flushes into app-log lines. This
 * computer's failures and successes go to one fixed scope, while a round of status probes is
 * spread over one scope per control plane and subject. The methods check for a missing store
 * first, so a default handle can be called like any other.
 */
#include "desktop/internal/bridge/errorlog/log.h"

#include "base/log/log.h"
#include "desktop/internal/qm/auth_status.h"
#include "internal/termtree/subjects.h"

namespace qm::errorlog {
namespace {

void logFlushError(const base::Expected<>& flushed) {
  if (flushed) return;
  base::Logf("errors page: couldn't write {}, keeping the entries until the next change: {}",
             fileName, flushed.error().Text());
}

}  // namespace

void Log::Failed(std::string_view source, std::string_view detail) const {
  if (!store_) return;
  store_->PostFailure(SelfScope, Post{.Source = std::string(source),
                                      .Title = std::string(sourceTitle(source)),
                                      .Detail = std::string(detail)});
}

void Log::Recovered(std::string_view source) const {
  if (!store_) return;
  store_->PostSuccess(SelfScope, source);
}

std::uint64_t Log::Revision() const { return store_ ? store_->Revision() : 0; }

void Log::Flush() const {
  if (!store_) return;
  logFlushError(store_->Flush());
}

void Log::FinalFlush() const {
  if (!store_) return;
  logFlushError(store_->FinalFlush());
}

void Log::Probed(std::span<const qm::Origin> origins, const termtree::Subjects& subjects) const {
  if (!store_) return;
  const auto& bySubject = subjects.ByOrigin();
  for (const qm::Origin& o : origins) {
    if (!o.LoggedIn || o.NeedsReauth || o.Name.empty()) continue;
    // Subjects never holds "self" or the empty name, so no control plane
    // can post into this computer's own scope.
    auto subject = bySubject.find(o.Name);
    // An origin without a subject has no account to file under; going on with an empty one would
    // build a scope name such as "Lab/".
    if (subject == bySubject.end() || subject->second.empty()) continue;
    const std::string scopeName = ScopeName(o.Name, subject->second);
    // A reachable read has to be posted too, because that success is what ends the control plane's
    // run of failures.
    if (o.Reachable) {
      store_->PostSuccess(scopeName, sourceStatusRead);
      continue;
    }
    store_->PostFailure(
        scopeName,
        Post{.Source = std::string(sourceStatusRead),
             .Title = std::string(sourceTitle(sourceStatusRead)),
             .Detail = fmt::format("This computer couldn\u2019t reach the control plane {} at {}.",
                                   o.Name, o.URL)});
  }
}

Log Open(std::string_view home) {
  std::string path(home);
  // "/home/a" and "/home/a/" give the same path. An empty home gets no slash, which keeps the file
  // name relative and out of the root folder.
  if (!path.empty() && path.back() != '/') path += '/';
  path += fileName;
  auto [store, opened] = OpenStore(Options{.Path = std::move(path)});
  // The store comes back beside the outcome, so a failed read is only logged and the handle
  // returned below still has its store.
  if (!opened) {
    base::Logf("errors page: started an empty log, because {} could not be read: {}", fileName,
               opened.error().Text());
  }
  return Log(std::move(store));
}

}  // namespace qm::errorlog
