// The composer's attachment calls: files chosen in the open panel, files
// dropped (or pasted) onto the composer through the attachment drop table,
// and the discard of one attachment. The sweeper of that table runs here.
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/pagecall/args.h"
#include "desktop/internal/bridge/pagecall/calltable.h"

namespace qm::bridge {

namespace {

const base::Error errNoFilePicker{"this app cannot open a file picker"};
const base::Error errNoSuchDrop{"no such attachment drop"};
const base::Error errCopyFailed{"the app could not keep a copy of the attached files"};
const base::Error errDropIncomplete{"the app did not receive every attached file"};

CallResult failWith(const base::Error& err) { return std::unexpected(callreply::CallError(err)); }

// A drop onto the composer carries files only, each a bare name.
bool filesOnly(const terminaldrop::Manifest& m) {
  if (!m.Folders.empty() || !m.Unreadable.empty()) return false;
  for (const terminaldrop::File& f : m.Files) {
    // Checks for a bare name: "b.txt" passes, "a/b.txt" and an empty path do not. One bad entry
    // refuses the whole drop.
    if (f.Path.empty() || f.Path.find('/') != std::string::npos) return false;
  }
  return true;
}

}  // namespace

void App::registerSessionAttachmentCalls(CallTable& table) {
  table.Add("chooseSessionAttachments", [this](const Call& c) -> CallResult {
    std::vector<std::string> held;
    arg(c.args, 0, held);
    return chooseSessionAttachments(held);
  });
  table.Add("sessionAttachmentDropBegin", [this](const Call& c) -> CallResult {
    terminaldrop::Manifest m;
    std::vector<std::string> held;
    arg(c.args, 0, m);
    arg(c.args, 1, held);
    return sessionAttachmentDropBegin(m, held);
  });
  table.Add("sessionAttachmentDropChunk", [this](const Call& c) -> CallResult {
    // The index is read as 64 bits so that its range is checked before it is narrowed. Cast
    // directly to a 32-bit int, 4294967296 would become 0 and name the first file.
    std::int64_t index = argInt(c.args, 1);
    // An index no int holds names no file of the drop either.
    if (index < 0 || index > std::numeric_limits<int>::max()) index = -1;
    return sessionAttachmentDropChunk(argStr(c.args, 0), static_cast<int>(index), argInt(c.args, 2),
                                      argStr(c.args, 3));
  });
  table.Add("sessionAttachmentDropEnd", [this](const Call& c) -> CallResult {
    return sessionAttachmentDropEnd(argStr(c.args, 0));
  });
  table.Add("discardSessionAttachment", [this](const Call& c) -> CallResult {
    // The answer is true even for an id that is no longer held, so a repeated discard does no
    // harm.
    discardSessionAttachment(argStr(c.args, 0));
    return std::string(kAnswerTrue);
  });
}

CallResult App::chooseSessionAttachments(const std::vector<std::string>& heldIDs) {
  if (!host_.ChooseOpen) return failWith(errNoFilePicker);
  base::Expected<std::vector<std::string>> chosen = host_.ChooseOpen(false);
  if (!chosen) return failWith(chosen.error());
  // An empty choice answers JSON null rather than an empty list, and nothing is stored.
  if (chosen->empty()) return std::string("null");
  const sessionAttachmentsHeld held = heldSessionAttachments(heldIDs);
  std::int64_t total = held.bytes;
  // This pass only measures, so a selection over the limit is refused before anything is stored.
  // What the composer already holds counts too: 3 held files of 6 MiB together and 2 chosen ones
  // of 1 MiB each are checked as 5 files and 8 MiB.
  for (const std::string& path : *chosen) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      return failWith(base::Error::FromErrno("stat " + path, errno));
    }
    if (!S_ISREG(st.st_mode)) return failWith(errSessionAttachmentFolder);
    total = sessionAttachmentBytesAdd(total, static_cast<std::int64_t>(st.st_size));
  }
  if (base::Expected<> fits = sessionAttachmentLimit(chosen->size() + held.count, total); !fits) {
    return failWith(fits.error());
  }
  std::vector<sessionAttachmentReply> replies;
  for (const std::string& path : *chosen) {
    // The null drop marks the entry as the user's own file in its own place, so deleting the entry
    // later never removes that file.
    base::Expected<sessionAttachmentReply> added = storeSessionAttachment(path, nullptr);
    if (!added) {
      // A chosen file has no copy: discarding touches no file.
      std::vector<std::string> ids;
      for (const sessionAttachmentReply& r : replies) ids.push_back(r.ID);
      std::lock_guard lock(mu_);
      // Takes back the entries stored before the failure: if the third file fails, the first two
      // go. The page gets an error instead of their ids and could never discard them itself.
      deleteSessionAttachmentsLocked(ids);
      return failWith(added.error());
    }
    replies.push_back(std::move(*added));
  }
  return base::EncodeJSON(replies);
}

CallResult App::sessionAttachmentDropBegin(const terminaldrop::Manifest& m,
                                           const std::vector<std::string>& heldIDs) {
  if (!filesOnly(m)) return failWith(errSessionAttachmentFolder);
  const sessionAttachmentsHeld held = heldSessionAttachments(heldIDs);
  std::int64_t total = held.bytes;
  // These are the sizes the manifest states, since no bytes have arrived yet. The size on disk is
  // read when the end of the drop stores each file.
  for (const terminaldrop::File& f : m.Files) total = sessionAttachmentBytesAdd(total, f.Size);
  if (base::Expected<> fits = sessionAttachmentLimit(m.Files.size() + held.count, total); !fits) {
    return failWith(fits.error());
  }
  // The composer's drops have no pane and are never voided from outside:
  // only the sweeper, their end or shut-down removes them.
  base::Expected<terminaldrop::Table::Begun> begun =
      sessionAttachmentDrops_.Begin(base::Context::Background(), terminaldrop::Target{}, m);
  if (!begun) return failWith(base::Error("prepare the attached files", begun.error()));
  // The table asks for a sweeper through startSweep, and only then is one spawned. A refused spawn
  // fails the whole call, because a drop without a sweeper could stay behind if its end never
  // came.
  if (begun->startSweep && !spawn([this] { sweepSessionAttachmentDrops(); })) {
    sessionAttachmentDrops_.SweepRefused();
    // The page never learns this id, so nothing would ever end the drop
    // but shut-down: it goes now.
    removeSessionAttachmentDrop(sessionAttachmentDrops_.Take(begun->id));
    return failWith(ErrAppShuttingDown);
  }
  return base::EncodeJSON(sessionAttachmentDropReply{.ID = begun->id, .Status = "Uploading…"});
}

CallResult App::sessionAttachmentDropChunk(const std::string& id, int index, std::int64_t offset,
                                           std::string_view chunk) {
  dropRef drop = sessionAttachmentDrops_.Get(id);
  if (!drop) return failWith(errNoSuchDrop);
  // One failed write ends the whole drop, not just the file it was for, so later chunks cannot
  // complete it.
  base::Expected<> written = drop->Write(index, offset, chunk);
  if (written) return std::string(kAnswerTrue);
  sessionAttachmentDrops_.Drop(id, drop);
  // A drop that its end finished meanwhile belongs to its attachments now:
  // its copy must stay.
  if (base::Is(written.error(), terminaldrop::ErrGone)) return failWith(errNoSuchDrop);
  removeSessionAttachmentDrop(drop);
  return failWith(errCopyFailed);
}

CallResult App::sessionAttachmentDropEnd(const std::string& id) {
  // The end takes the drop out of the table, unlike a chunk, which only looks it up. From here
  // this call owns it and must either remove it or hand it to the attachments.
  dropRef drop = sessionAttachmentDrops_.Take(id);
  // An unknown id and an unfinished drop share this branch; the removal ignores a null drop.
  if (!drop || !drop->Finish()) {
    removeSessionAttachmentDrop(drop);
    return failWith(errDropIncomplete);
  }
  std::vector<sessionAttachmentReply> replies;
  for (const std::string& item : drop->Items()) {
    // Every item is stored with the same drop reference, so the temporary copy lasts until the
    // last attachment made from it is deleted.
    base::Expected<sessionAttachmentReply> added = storeSessionAttachment(item, drop);
    if (!added) {
      std::vector<std::string> ids;
      for (const sessionAttachmentReply& r : replies) ids.push_back(r.ID);
      {
        std::lock_guard lock(mu_);
        // The list of unheld drops is not needed here, since the drop is removed outright below.
        // That also covers a failure on the first item, when no entry refers to the drop yet. The
        // inner scope releases mu_ before files are touched.
        deleteSessionAttachmentsLocked(ids);
      }
      removeSessionAttachmentDrop(drop);
      return failWith(added.error());
    }
    replies.push_back(std::move(*added));
  }
  return base::EncodeJSON(replies);
}

bool App::sweepSessionAttachmentDropsOnce() {
  terminaldrop::Table::StaleDrops stale = sessionAttachmentDrops_.Stale();
  for (const dropRef& d : stale.drops) removeSessionAttachmentDrop(d);
  return stale.empty;
}

void App::sweepSessionAttachmentDrops() {
  const std::chrono::nanoseconds every = sessionAttachmentDrops_.SweepEvery();
  // The sweeper ends when the wait returns false or when a pass finds the table empty. It does not
  // idle on an empty table: a later begin asks for a new one through startSweep.
  while (stop_.Wait(every)) {
    if (sweepSessionAttachmentDropsOnce()) return;
  }
}

}  // namespace qm::bridge
