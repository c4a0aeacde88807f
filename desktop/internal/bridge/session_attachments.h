// Files attached to a prompt that starts an agent session, or to a turn sent
// to a running one. The page knows an attachment only by a random id; the
// App keeps its local path (the user's own file when chosen in the open
// panel, the temporary copy when dropped) until the prompt or turn that
// names it went out and its outcome is known, or until the user discards it.
//
// A session write reserves its attachments with a claim and ends every claim
// in exactly one of abort, or commit followed by one call of the release
// function commit returns:
//
//   base::Expected<sessionAttachmentClaim> claim = app.claimSessionAttachments(ids);
//   if (!claim) return Fail(claim.error());
//   base::Expected<> sent = claim->send([&](qm::SessionRelease release) {
//     return attach->SendRetainedObserved(line, std::move(release));
//   });
//
// Thread-safety: the App's lock guards the attachments and their marks; a
// claim takes it itself, so its methods must be called without it. A
// commit's release function may be called from any task, any number of
// times; its work runs once.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSION_ATTACHMENTS_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSION_ATTACHMENTS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json/fwd.h"
#include "desktop/internal/qm/session_attach.h"

namespace qm::terminaldrop {
class Drop;
}  // namespace qm::terminaldrop

namespace qm::bridge {

class App;

// The most files one prompt or turn may carry, and the most their sizes may
// total.
inline constexpr std::size_t sessionAttachmentMaxFiles = 10;
inline constexpr std::int64_t sessionAttachmentMaxBytes = 33554432;

inline const base::Error errSessionAttachmentFolder{"choose files, not folders"};
// An input whose attachments are anything but ids the App gave out: a path
// the page wrote itself must never reach the tool.
inline const base::Error errSessionAttachmentNotByID{
    "an attached file must be added through the app"};

// One attachment. Guarded by the App's lock.
struct sessionAttachment {
  std::string path{};
  // The drop whose temporary copy holds the file; none for a chosen file,
  // which is never copied and never deleted.
  std::shared_ptr<terminaldrop::Drop> drop{};
  std::int64_t size = 0;
  // A prompt or turn being sent names it.
  bool claimed = false;
  // The user discarded it while it was claimed.
  bool discarded = false;
  // Its prompt or turn went out; its outcome is awaited.
  bool sent = false;
};

// One added attachment as the page sees it.
struct sessionAttachmentReply {
  std::string ID{};
  std::string Name{};
  std::int64_t Size = 0;
  std::string Status{};
  static const base::FieldSet<sessionAttachmentReply>& JSONFields();
};

// The answer to the start of a drop onto the composer.
struct sessionAttachmentDropReply {
  std::string ID{};
  std::string Status{};
  static const base::FieldSet<sessionAttachmentDropReply>& JSONFields();
};

// How many of the composer's ids count against the limits, and their size.
struct sessionAttachmentsHeld {
  std::size_t count = 0;
  std::int64_t bytes = 0;
};

// Fails with the file-count sentence above 10 files, else with the size
// sentence above 32 MiB in total.
base::Expected<> sessionAttachmentLimit(std::size_t files, std::int64_t bytes);

// 16 random bytes as 32 lower-case hex digits.
base::Expected<std::string> sessionAttachmentID();

// a + b, held at the largest int64 instead of overflowing. Sizes come from
// the page, so their sum must not wrap below a limit.
std::int64_t sessionAttachmentBytesAdd(std::int64_t a, std::int64_t b);

// Whether key names the attachments of a session input or a new session:
// "attachments" in any ASCII case, as the tool reads keys.
bool isSessionAttachmentsKey(std::string_view key);

// The reservation of attachments for one send. A claim without ids (none
// were named) holds nothing: abort does nothing, commit answers a release
// that does nothing, send runs the write with no release function.
struct sessionAttachmentClaim {
  App* app = nullptr;
  // The ids as the caller named them, and their paths, in the same order.
  std::vector<std::string> ids{};
  std::vector<std::string> paths{};

  bool empty() const { return app == nullptr || ids.empty(); }
  // Gives the attachments back as they were; those discarded meanwhile go.
  void abort() const;
  // Marks the attachments sent; the answer, called with refused false,
  // deletes them, with true hands them back. It acts once.
  qm::SessionRelease commit() const;
  // Clears the sent mark, then aborts.
  void handBack() const;
  // Runs write with a release function and commits or aborts by its
  // outcome: a failure other than the unknown-send error aborts; success
  // or an unknown outcome commits, and a release that came during the
  // write is applied once committed.
  base::Expected<> send(const std::function<base::Expected<>(qm::SessionRelease)>& write) const;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSION_ATTACHMENTS_H_
