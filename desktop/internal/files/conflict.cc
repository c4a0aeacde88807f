// Upload conflicts: the commit that found its destination taken, and the
// user's choice of replace, keep both or skip, for rows or a whole batch.
#include <nlohmann/json.hpp>

#include "desktop/internal/files/transfer.h"

namespace qm::files {

namespace {

// Settle drops any other word before it can reach batches_ or applyChoice, which treats whatever
// is neither "skip" nor "keep-both" as a replace.
bool knownChoice(std::string_view choice) {
  return choice == "replace" || choice == "keep-both" || choice == "skip";
}

}  // namespace

// Uses the batch's standing choice at once, inside the running upload task, or else settles the
// row as a conflict to wait for the user. The etag and folder flag are stored first, because a
// later choice reads them from the transfer.
base::Expected<> Engine::noteConflict(const std::shared_ptr<transfer>& t, const base::Context& ctx,
                                      const std::string& id, const commitResult& result) {
  const bool folder = result.kind == "folder";
  std::string choice;
  std::string destination;
  {
    std::lock_guard lock(mu_);
    t->etag = result.etag;
    t->conflictFolder = folder;
    auto it = batches_.find(t->rec.batch);
    if (it != batches_.end()) choice = it->second;
    destination = t->destination();
  }
  // A standing "replace" is not carried over to a folder; that row still asks.
  if (!choice.empty() && !(choice == "replace" && folder)) return applyChoice(t, ctx, id, choice);
  settle(t, "conflict", "", Conflict{destination, folder});
  return {};
}

// Starts one task for each listed row that is waiting in conflict. With applyToAll the batch is
// taken from the first id alone and the choice is kept for conflicts that noteConflict meets
// later; rows of the batch already in conflict but not listed are not started here.
void Engine::Settle(const std::vector<std::string>& ids, std::string_view choice,
                    bool applyToAll) {
  if (!knownChoice(choice)) return;
  {
    std::lock_guard lock(mu_);
    if (closed_) return;
    if (applyToAll && !ids.empty()) {
      if (auto it = byID_.find(ids.front()); it != byID_.end()) {
        batches_[it->second->rec.batch] = std::string(choice);
      }
    }
    for (const std::string& id : ids) {
      auto it = byID_.find(id);
      if (it == byID_.end()) continue;
      std::shared_ptr<transfer> t = it->second;
      // A row keeps the state "conflict" until its choice task reaches the commit, so the running
      // flag is what stops a second click from starting a second task.
      if (t->rec.state != "conflict" || t->running) continue;
      // The choice takes none of the transfer slots, so it can proceed while four transfers run. A
      // refused start leaves the row in conflict, to be chosen again.
      startLocked(t, false,
                  [this, t, upload = t->uploadID, c = std::string(choice)](const base::Context& ctx) {
                    auto applied = applyChoice(t, ctx, upload, c);
                    if (!applied && !ctx.Done()) afterChoiceError(t, applied.error());
                  });
    }
  }
  change();
}

// "skip" deletes the upload and settles the row; "replace" and "keep-both" both end in a commit
// request and differ only in the destination and etag they send. An error goes back to the caller,
// and only some paths settle the row here.
base::Expected<> Engine::applyChoice(const std::shared_ptr<transfer>& t, const base::Context& ctx,
                                     const std::string& id, const std::string& choice) {
  Target target;
  std::string destination, etag;
  {
    // Copied under the lock, since the requests below run without it.
    std::lock_guard lock(mu_);
    target = t->rec.target;
    destination = t->destination();
    etag = t->etag;
  }
  if (choice == "skip") {
    auto ex = doRequest(ctx, target, "DELETE", "/uploads/" + id, {{"Tus-Resumable", "1.0.0"}});
    if (!ex) return base::Fail(ex.error());
    const int status = (*ex)->Status();
    // 404 and 410 mean the upload is already gone, which is what a skip wants.
    if ((status >= 200 && status <= 299) || status == 404 || status == 410) {
      settle(t, "skipped", "");
      return {};
    }
    // The workstation had already put the file in place.
    if (status == 409) {
      settle(t, "complete", "");
      return {};
    }
    return base::Fail(refusedError((*ex)->sentence()));
  }
  if (choice == "keep-both") {
    // For "/home/u/a.txt" the folder is "/home/u" and the name "a.txt"; if that is taken, the
    // destination becomes "/home/u/a (2).txt". For "/a.txt" the folder is empty and the slash is
    // put back by substr(0, slash + 1).
    const auto slash = destination.rfind('/');
    const std::string folder = slash == 0 ? "" : destination.substr(0, slash);
    auto names = namesIn(ctx, target, folder);
    if (!names) return base::Fail(refusedError(kNoFreeName));
    destination = destination.substr(0, slash + 1) + FreeName(destination.substr(slash + 1), *names);
    // The stored etag belongs to the entry at the old destination, not to the new name.
    etag.clear();
  }
  nlohmann::ordered_json doc;
  doc["destination"] = destination;
  doc["etag"] = etag;
  auto body = std::make_shared<std::string>(doc.dump(-1, ' ', false,
                                                     nlohmann::json::error_handler_t::replace));
  set(t, "committing", "");
  // Body and position are shared so that they live as long as any copy of the reader.
  auto sent = std::make_shared<std::size_t>(0);
  BodyReader reader = [body, sent](std::span<char> out) -> base::Expected<std::size_t> {
    const std::size_t n = std::min(out.size(), body->size() - *sent);
    std::copy_n(body->data() + *sent, n, out.data());
    *sent += n;
    return n;
  };
  auto ex = doRequest(ctx, target, "POST", "/uploads/" + id + "/commit",
                      {{"Content-Type", "application/json"}}, std::move(reader), body->size());
  // Without an answer the commit may or may not have been carried out, so settleCommit takes over
  // instead of the request being sent again.
  if (!ex) {
    if (ctx.Done()) return base::Fail(ex.error());
    return settleCommit(t, ctx, id);
  }
  const int status = (*ex)->Status();
  if (status == 200) {
    std::string text;
    std::vector<char> buf(8192);
    bool readOK = true;
    while (text.size() < commitBytes) {
      // The last read is shortened so that the text never exceeds commitBytes, however the answer
      // is split.
      auto n = (*ex)->Read(std::span(buf.data(), std::min(buf.size(), commitBytes - text.size())));
      if (!n) {
        readOK = false;
        break;
      }
      if (*n == 0) break;
      text.append(buf.data(), *n);
    }
    (*ex)->Close();
    if (readOK) {
      if (auto result = parseCommit(text)) {
        auto decided = applyCommit(t, ctx, id, *result);
        if (!decided) return base::Fail(decided.error());
        // An answer that decides nothing falls through to settleCommit, as does one that cannot be
        // read or parsed.
        if (*decided) return {};
      }
    }
    return settleCommit(t, ctx, id);
  }
  if (status == 404 || status == 410) return base::Fail(gone(t));
  return base::Fail(refusedError((*ex)->sentence()));
}

// Fails the row for good on an ended error; any other error puts it back in conflict with a
// message, so the user can choose again.
void Engine::afterChoiceError(const std::shared_ptr<transfer>& t, const base::Error& err) {
  if (err.Is(errEndedKind)) {
    settle(t, "failed", err.Sentence());
    return;
  }
  std::string message = interruptedSentence(err);
  // kDropped promises that the upload continues on its own, but nothing repeats a choice.
  if (message == kDropped) message = kChoiceUnanswered;
  Conflict c;
  {
    std::lock_guard lock(mu_);
    // Built anew because set() cleared the row's conflict when the commit began.
    c = Conflict{t->destination(), t->conflictFolder};
  }
  settle(t, "conflict", message, c);
}

}  // namespace qm::files
