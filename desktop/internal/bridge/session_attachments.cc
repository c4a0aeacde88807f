// The attachments the composer holds, and the claim by which a session
// write reserves them, sends them and then deletes them or hands them back.
#include "desktop/internal/bridge/session_attachments.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>
#include <limits>
#include <mutex>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/crypto/random.h"
#include "base/json/record.h"
#include "base/log/log.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/session_send.h"

namespace qm::bridge {

namespace {

const base::Error errSelectedTwice{"an attachment was selected twice"};
const base::Error errNoLongerAvailable{"an attachment is no longer available"};
const base::Error errAlreadySending{"these files are already being sent"};

// The size of the file at path, following links; only a regular file is
// an attachment.
base::Expected<std::int64_t> regularFileSize(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::Error::FromErrno("stat " + path, errno));
  if (!S_ISREG(st.st_mode)) return base::Fail(errSessionAttachmentFolder);
  return static_cast<std::int64_t>(st.st_size);
}

}  // namespace

const base::FieldSet<sessionAttachmentReply>& sessionAttachmentReply::JSONFields() {
  // Built once, on the first call, and kept for the life of the process, so the returned reference
  // stays valid.
  static const base::FieldSet<sessionAttachmentReply> fields{
      {"id", &sessionAttachmentReply::ID},
      {"name", &sessionAttachmentReply::Name},
      {"size", &sessionAttachmentReply::Size},
      {"status", &sessionAttachmentReply::Status},
  };
  return fields;
}

const base::FieldSet<sessionAttachmentDropReply>& sessionAttachmentDropReply::JSONFields() {
  static const base::FieldSet<sessionAttachmentDropReply> fields{
      {"id", &sessionAttachmentDropReply::ID},
      {"status", &sessionAttachmentDropReply::Status},
  };
  return fields;
}

// Both bounds are inclusive: exactly the maximum number of files or bytes still passes. A caller
// that knows only the count passes 0 bytes.
base::Expected<> sessionAttachmentLimit(std::size_t files, std::int64_t bytes) {
  if (files > sessionAttachmentMaxFiles) {
    return base::Fail(
        base::Error(fmt::format("a prompt or turn may carry at most {} files", sessionAttachmentMaxFiles)));
  }
  if (bytes > sessionAttachmentMaxBytes) {
    return base::Fail(base::Error(fmt::format("the attached files together are larger than {} MiB",
                                              sessionAttachmentMaxBytes / (1024 * 1024))));
  }
  return {};
}

base::Expected<std::string> sessionAttachmentID() { return base::RandomHex(16); }

std::int64_t sessionAttachmentBytesAdd(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  // The sum saturates instead of wrapping. The largest value less 1, plus 5, gives the largest
  // value, which still fails the size limit; a wrapped sum would be negative and pass it. An
  // overflow needs two operands of the same sign, so the sign of b alone picks the end.
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return sum;
}

bool isSessionAttachmentsKey(std::string_view key) {
  constexpr std::string_view kKey = "attachments";
  // The four-iterator form also compares lengths, so "Attachments" and "ATTACHMENTS" match but
  // "attachment" does not. Only ASCII capitals are folded, whatever the locale.
  return std::equal(key.begin(), key.end(), kKey.begin(), kKey.end(), [](char a, char b) {
    return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
  });
}

sessionAttachmentsHeld App::heldSessionAttachments(const std::vector<std::string>& ids) {
  sessionAttachmentsHeld held;
  std::set<std::string_view> seen;
  std::lock_guard lock(mu_);
  for (const std::string& id : ids) {
    // A repeated id counts once: {a, a, b} gives a count of 2.
    if (!seen.insert(id).second) continue;
    auto it = sessionAttachments_.find(id);
    // Unknown, discarded and sent entries are skipped without an error. A claimed entry that is
    // not yet sent still counts, because its claim may hand it back.
    if (it == sessionAttachments_.end() || it->second.discarded || it->second.sent) continue;
    ++held.count;
    held.bytes = sessionAttachmentBytesAdd(held.bytes, it->second.size);
  }
  return held;
}

base::Expected<sessionAttachmentReply> App::storeSessionAttachment(const std::string& path,
                                                                   dropRef drop) {
  // The file is measured before mu_ is taken, so a slow disk does not hold up other users of the
  // App's state.
  base::Expected<std::int64_t> size = regularFileSize(path);
  if (!size) return base::Fail(size.error());
  base::Expected<std::string> id = sessionAttachmentID();
  if (!id) return base::Fail(id.error());
  {
    std::lock_guard lock(mu_);
    sessionAttachments_[*id] = sessionAttachment{.path = path, .drop = std::move(drop), .size = *size};
  }
  return sessionAttachmentReply{.ID = *id,
                                .Name = std::filesystem::path(path).filename().string(),
                                .Size = *size,
                                .Status = "Ready"};
}

// Erases the entries and returns the drops nobody holds any more. The caller removes those copies
// after it has released mu_. Unknown ids are skipped, so deleting twice is harmless.
std::vector<App::dropRef> App::deleteSessionAttachmentsLocked(const std::vector<std::string>& ids) {
  std::vector<dropRef> deleted;
  for (const std::string& id : ids) {
    auto it = sessionAttachments_.find(id);
    if (it == sessionAttachments_.end()) continue;
    if (it->second.drop) deleted.push_back(it->second.drop);
    sessionAttachments_.erase(it);
  }
  // Asked only after every erase: a drop shared by two of the ids would still look held if it were
  // checked in between.
  return unheldDropsLocked(deleted);
}

// Suppose one drop backs attachments x and y. Deleting x alone returns nothing, because y still
// holds the drop; deleting y later returns it. Deleting both at once lists the drop twice in
// deleted but once in the result, so its copy is removed once.
std::vector<App::dropRef> App::unheldDropsLocked(const std::vector<dropRef>& deleted) {
  std::set<const terminaldrop::Drop*> held;
  for (const auto& [id, a] : sessionAttachments_) {
    if (a.drop) held.insert(a.drop.get());
  }
  std::vector<dropRef> unheld;
  for (const dropRef& d : deleted) {
    if (held.contains(d.get())) continue;
    if (std::find(unheld.begin(), unheld.end(), d) != unheld.end()) continue;
    unheld.push_back(d);
  }
  return unheld;
}

void App::removeSessionAttachmentDrop(const dropRef& drop) {
  if (!drop) return;
  // A failed removal is only logged, since the callers have no further use for the copy and their
  // own outcome should not change.
  if (base::Expected<> removed = drop->Remove(); !removed) {
    base::Logf("session attachment: could not remove its temporary copy: {}",
               removed.error().Text());
  }
}

void App::discardSessionAttachment(const std::string& id) {
  std::vector<dropRef> unheld;
  {
    std::lock_guard lock(mu_);
    auto it = sessionAttachments_.find(id);
    if (it == sessionAttachments_.end()) return;
    // A claimed one goes when its claim ends.
    if (it->second.claimed) {
      // The running send still needs the file, so the entry is only marked. The mark hides it from
      // heldSessionAttachments and from new claims at once.
      it->second.discarded = true;
      return;
    }
    unheld = deleteSessionAttachmentsLocked({id});
  }
  for (const dropRef& d : unheld) removeSessionAttachmentDrop(d);
}

void App::removeSessionAttachments() {
  std::vector<dropRef> drops;
  {
    std::lock_guard lock(mu_);
    for (const auto& [id, a] : sessionAttachments_) {
      // Attachments from one drop share it, so each drop is collected once.
      if (a.drop && std::find(drops.begin(), drops.end(), a.drop) == drops.end()) {
        drops.push_back(a.drop);
      }
    }
    sessionAttachments_.clear();
  }
  for (const dropRef& d : drops) removeSessionAttachmentDrop(d);
  // The loop above covers drops that became attachments; this covers those still in the table,
  // whose end has not come.
  if (base::Expected<> all = sessionAttachmentDrops_.RemoveAll(); !all) {
    base::Logf("session attachment: could not remove a temporary copy: {}", all.error().Text());
  }
}

base::Expected<sessionAttachmentClaim> App::claimSessionAttachments(
    const std::vector<std::string>& ids) {
  // An empty claim carries no App, which is why the claim's methods return early on empty() before
  // they touch app.
  if (ids.empty()) return sessionAttachmentClaim{};
  if (base::Expected<> fits = sessionAttachmentLimit(ids.size(), 0); !fits) {
    return base::Fail(fits.error());
  }
  sessionAttachmentClaim claim{.app = this, .ids = ids};
  std::vector<std::string> paths;
  {
    std::lock_guard lock(mu_);
    std::set<std::string_view> named;
    // The first loop only checks and the second only marks, both under one lock. With ids {a, b}
    // and b in another claim, the call fails with a still unclaimed, so these early returns need
    // no abort.
    for (const std::string& id : ids) {
      if (id.empty() || !named.insert(id).second) return base::Fail(errSelectedTwice);
      auto it = sessionAttachments_.find(id);
      if (it == sessionAttachments_.end() || it->second.sent || it->second.discarded) {
        return base::Fail(errNoLongerAvailable);
      }
      if (it->second.claimed) return base::Fail(errAlreadySending);
    }
    for (const std::string& id : ids) {
      sessionAttachment& a = sessionAttachments_.at(id);
      a.claimed = true;
      paths.push_back(a.path);
    }
  }
  // The sizes are read again now: a chosen file may have grown since it
  // was added.
  std::int64_t total = 0;
  for (const std::string& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // The entries are marked by now, so every failure from here on has to abort the claim.
      // Otherwise they would be refused as already being sent for good.
      claim.abort();
      return base::Fail(base::Error::FromErrno("stat " + path, errno));
    }
    claim.paths.push_back(path);
    total = sessionAttachmentBytesAdd(total, static_cast<std::int64_t>(st.st_size));
  }
  if (base::Expected<> fits = sessionAttachmentLimit(ids.size(), total); !fits) {
    claim.abort();
    return base::Fail(fits.error());
  }
  return claim;
}

void sessionAttachmentClaim::abort() const {
  if (empty()) return;
  std::vector<App::dropRef> unheld;
  {
    std::lock_guard lock(app->mu_);
    std::vector<std::string> gone;
    for (const std::string& id : ids) {
      auto it = app->sessionAttachments_.find(id);
      if (it == app->sessionAttachments_.end()) continue;
      // A discard that came during the claim is carried out here; the other entries become free to
      // claim again. Entries that have vanished meanwhile are skipped.
      if (it->second.discarded) {
        gone.push_back(id);
      } else {
        it->second.claimed = false;
      }
    }
    unheld = app->deleteSessionAttachmentsLocked(gone);
  }
  for (const App::dropRef& d : unheld) app->removeSessionAttachmentDrop(d);
}

// Marks the entries sent but keeps them until the returned release says how it went: refused hands
// them back, anything else deletes them and their unheld copies.
qm::SessionRelease sessionAttachmentClaim::commit() const {
  if (empty()) return [](bool) {};
  {
    std::lock_guard lock(app->mu_);
    for (const std::string& id : ids) {
      if (auto it = app->sessionAttachments_.find(id); it != app->sessionAttachments_.end()) {
        it->second.sent = true;
      }
    }
  }
  // The flag is shared because copies of the release must count as one. After release(true), a
  // release(false) from another copy does nothing, so files handed back are not deleted.
  auto once = std::make_shared<std::atomic<bool>>(false);
  // The claim is captured by value, so the release may outlive the claim it came from. It still
  // reaches into the App, which has to be alive when it runs.
  return [claim = *this, once](bool refused) {
    if (once->exchange(true)) return;
    if (refused) {
      claim.handBack();
      return;
    }
    std::vector<App::dropRef> unheld;
    {
      std::lock_guard lock(claim.app->mu_);
      unheld = claim.app->deleteSessionAttachmentsLocked(claim.ids);
    }
    for (const App::dropRef& d : unheld) claim.app->removeSessionAttachmentDrop(d);
  };
}

void sessionAttachmentClaim::handBack() const {
  if (empty()) return;
  {
    std::lock_guard lock(app->mu_);
    for (const std::string& id : ids) {
      if (auto it = app->sessionAttachments_.find(id); it != app->sessionAttachments_.end()) {
        // claimed stays set until the abort below, so no other claim can take the files between
        // the two locks.
        it->second.sent = false;
      }
    }
  }
  abort();
}

base::Expected<> sessionAttachmentClaim::send(
    const std::function<base::Expected<>(qm::SessionRelease)>& write) const {
  // With nothing attached, the write gets an empty release and there is nothing to settle
  // afterwards.
  if (empty()) return write({});
  // A release may come while the write still runs (the daemon path answers
  // at once); it is kept until the claim is committed.
  struct early {
    std::mutex mu;
    bool called = false;
    bool refused = false;
    qm::SessionRelease committed;
  };
  // Shared with the release, which may be called after send has returned.
  auto rec = std::make_shared<early>();
  qm::SessionRelease release = [rec](bool refused) {
    qm::SessionRelease committed;
    {
      std::lock_guard lock(rec->mu);
      if (!rec->committed) {
        rec->called = true;
        rec->refused = refused;
        return;
      }
      // Copied out so that it runs without rec->mu: the committed release takes the App's lock and
      // may remove files.
      committed = rec->committed;
    }
    committed(refused);
  };
  base::Expected<> sent = write(release);
  // Only a definite failure frees the files at once. An error that matches sendUnknownError is
  // committed like a success, though still returned, and the release decides what becomes of the
  // files.
  if (!sent && !base::Is(sent.error(), qm::sendUnknownError())) {
    abort();
    return sent;
  }
  qm::SessionRelease committed = commit();
  bool called = false;
  bool refused = false;
  {
    std::lock_guard lock(rec->mu);
    // Storing the committed release and reading called under one lock means no release is lost.
    // One that came earlier left called set and is run below; a later one finds committed and runs
    // it itself. For example, release(true) during the write is recorded, and committed(true) then
    // hands the files back.
    rec->committed = committed;
    called = rec->called;
    refused = rec->refused;
  }
  if (called) committed(refused);
  return sent;
}

}  // namespace qm::bridge
