// Result: the one record in which every run of the companion tool, and
// every answer of the daemon given in its stead, reaches the rest of the
// application.
//
//   qm::Result r = qm::RunContext(ctx, std::chrono::seconds(15), {"workstation", "start", name});
//   if (!r.OK()) return ShowError(r.Reason());
//   if (r.NoticeSaysDeviceAway()) ShowHint(r.Notice());
//   for (const qm::UnreadOrigin& o : r.UnreadOrigins()) MarkUnread(o.Name, o.Message);
//
// A tool run fills Output, Stderr, ExitCode and Err; the daemon path fills
// the rest as well. None of the methods changes the record.
//
// Thread-safety: a plain value.
#ifndef DESKTOP_INTERNAL_QM_RESULT_H_
#define DESKTOP_INTERNAL_QM_RESULT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "desktop/internal/qm/apiread/watch_cursor.h"

namespace qm::api {
struct Object;
}  // namespace qm::api

namespace qm {

// A control plane that a successful read failed to reach.
struct UnreadOrigin {
  std::string Name;
  std::string Message;

  friend bool operator==(const UnreadOrigin&, const UnreadOrigin&) = default;
};

struct Result {
  // The child's whole standard output (for a daemon answer: the document).
  std::string Output;
  // The child's whole standard error; "timed out after 15s" or "cancelled"
  // when the run's context ended.
  std::string Stderr;
  // The exit status; -1 when the child did not start, a signal ended it
  // (a deadline kill included) or the wait failed.
  int ExitCode = 0;
  // Empty for a plain exit, zero or not; else the start or wait error, or
  // the context's own error when the run's context ended.
  std::optional<base::Error> Err;
  // The outcome came from the daemon's API.
  bool ViaAPI = false;
  // The daemon's status reason word of a refusal.
  std::string StatusReason;
  // The daemon answered that the agent session is gone.
  bool SessionAbsent = false;
  // Where a watch resumes after this read.
  apiread::WatchCursor Cursor;
  // A list read's objects when they were decoded already (from the
  // daemon's pages, or by ReadFleet); Output is their text. Lists are read
  // from here rather than decoded from Output again.
  std::shared_ptr<const std::vector<api::Object>> Objects;

  // Err empty and ExitCode 0.
  bool OK() const;
  // The sentence shown to the user for a failure: the first line of
  // Stderr, else Err's text, else the first line of Output, else "the
  // command failed".
  std::string Reason() const;
  // After success, the first line of Stderr (a hint the tool printed);
  // otherwise empty.
  std::string Notice() const;
  // After success, all of Stderr, trimmed; otherwise empty.
  std::string NoticeText() const;
  // The notice is the line a power change writes for a device that is away.
  bool NoticeSaysDeviceAway() const;
  // After success, the last line of the trimmed Output, itself trimmed;
  // otherwise empty.
  std::string LastLine() const;
  // After success, the origins named by "warning: origin %q: message" lines
  // on Stderr, in line order; otherwise none.
  std::vector<UnreadOrigin> UnreadOrigins() const;
  // The result is the daemon path's lost answer (see lost_answer.h): the
  // request reached the daemon, whether it took effect is unknown.
  bool AnswerLost() const;
};

// The first line of text (split at "\n") that is not blank, trimmed; empty
// when there is none.
std::string firstLine(std::string_view text);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_RESULT_H_
