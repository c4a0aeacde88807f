// The resume-window refusal and the suggested command that resumes anyway.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/gotext/duration.h"
#include "base/gotext/rfc3339.h"
#include "internal/agentsession/sessionverb/facts.h"
#include "internal/agentsession/sessionverb/sessionverb.h"
#include "internal/duration/duration.h"

namespace qm::sessionverb {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;

// CountRuns keeps Resumed within Started, since more than one attempt is also at least one.
// Started decides whether a start deadline still matters, and both feed the estimate in
// SpentRunTime.
struct Runs {
  bool Started = false;
  bool Resumed = false;
};

// Runs on the steps, or on one step standing for the phase when the status
// lists none.
Runs CountRuns(const Status& st) {
  // With no steps, a phase that is neither empty nor "Pending" counts as started. Nothing here
  // tells a resume apart, so Resumed stays false.
  if (st.Steps.empty()) return {!st.Phase.empty() && st.Phase != "Pending", false};
  Runs r;
  for (const Step& s : st.Steps) {
    // Attempts of 0 and 1 on two steps give started but not resumed; a single step at 2 sets both.
    r.Started = r.Started || s.Attempts >= 1;
    r.Resumed = r.Resumed || s.Attempts > 1;
  }
  return r;
}

nanoseconds NotNegative(nanoseconds d) { return std::max(d, nanoseconds::zero()); }

// Gives nullopt when the time spent is unknown, which makes CeilingFlag pass over the duration
// ceiling. A recorded run time wins over any estimate from timestamps.
std::optional<nanoseconds> SpentRunTime(const Facts& f, Runs runs) {
  const Status& st = f.St;
  if (st.RunTime) {
    auto acc = duration::Parse(st.RunTime->Accumulated);
    // An unreadable or negative total counts as zero, so the stretch added below is still counted.
    nanoseconds spent = acc ? NotNegative(*acc) : nanoseconds::zero();
    // Since opens a stretch not yet in the total: 2h accumulated and a Since 30m ago give 2h30m. A
    // Since later than Now adds nothing.
    if (st.RunTime->Since && f.Now >= *st.RunTime->Since) {
      spent = SaturatingAdd(spent, Elapsed(*st.RunTime->Since, f.Now));
    }
    return spent;
  }
  if (!runs.Started) return std::nullopt;
  // Zero is a known value but lies below every positive limit, so a resumed session with no
  // recorded run time is never offered --max-duration. The timestamps below would also count the
  // gaps between its runs.
  if (runs.Resumed) return nanoseconds::zero();
  if (st.StartedAt) return NotNegative(Elapsed(*st.StartedAt, f.Now));
  if (f.Created) return NotNegative(Elapsed(*f.Created, f.Now));
  return std::nullopt;
}

// Twice the larger of a and b, held at the largest duration instead of
// overflowing.
nanoseconds Doubled(nanoseconds a, nanoseconds b) {
  nanoseconds m = std::max(a, b);
  // The comparison with half the maximum comes first because the multiplication itself would
  // overflow. Inputs of 3h and 5h give 10h.
  return m > nanoseconds::max() / 2 ? nanoseconds::max() : 2 * m;
}

// The first ceiling the session ran into, as a flag and its raised value.
std::vector<std::string> CeilingFlag(const Facts& f) {
  const Status& st = f.St;
  if (!st.Lifecycle) return {};
  const Lifecycle& lc = *st.Lifecycle;
  Runs runs = CountRuns(st);
  // The checks run in a fixed order and the first hit returns, so at most one ceiling is raised. A
  // limit of 2.30 with 2.40 spent doubles to 4.80 and is rounded up to 5, which clears both
  // figures.
  if (lc.MaxCost && st.Cost && st.Cost->USD >= *lc.MaxCost) {
    double raised = std::ceil(2 * std::max(*lc.MaxCost, st.Cost->USD));
    return {"--max-cost", fmt::format("{:.0f}", raised)};
  }
  auto max_duration = duration::Parse(lc.MaxDuration);
  // A limit that doesn't parse, or is zero or negative, is treated as no limit.
  if (max_duration && *max_duration > nanoseconds::zero()) {
    std::optional<nanoseconds> spent = SpentRunTime(f, runs);
    if (spent && *spent >= *max_duration) {
      return {"--max-duration", FormatWindow(Doubled(*max_duration, *spent))};
    }
  }
  auto deadline = base::ParseRFC3339(lc.StartDeadline);
  // The start deadline matters only while nothing has started. The new one is counted from Now,
  // not from the old deadline, so it lies ahead however long ago the old one passed.
  if (deadline && !runs.Started && *deadline <= f.Now) {
    return {"--start-deadline", base::FormatRFC3339(base::NanoTime(SaturatingAdd(f.Now.time_since_epoch(), hours(24))))};
  }
  std::int64_t limit = lc.MaxAutoResumes.value_or(DefaultMaxAutoResumes);
  // The count alone is not enough: the session must also have ended on this setting. A limit of
  // zero or less is never raised.
  if (st.EndedBy == "maxAutoResumes" && limit > 0 && st.AutoResume &&
      st.AutoResume->Count >= limit) {
    std::int64_t m = std::max(limit, st.AutoResume->Count);
    // Halving the maximum before comparing avoids overflow. A limit of 3 with a count of 5
    // suggests 10.
    return {"--max-auto-resumes", std::to_string(m > INT64_MAX / 2 ? INT64_MAX : 2 * m)};
  }
  return {};
}

std::string NameOrThisSession(std::string_view name) {
  return name.empty() ? "this session" : std::string(name);
}

}  // namespace

// Puts the raised ceiling, if there is one, and a longer window into one command, so that a
// session stopped by a limit doesn't need a second command to lift it.
std::string ResumeWindowRefusal(const Facts& f) {
  std::vector<std::string> flags = CeilingFlag(f);
  flags.push_back("--resume-window");
  flags.push_back(SuggestedResumeWindow(f.Anchor, f.Now));
  std::string command = ResumeCommand(f.Name, flags);
  if (f.Window.Has) return ResumeWindowClosedRefusal(f.Name, f.St.EndedBy, f.Window.Text, command);
  return ResumeWindowMissingRefusal(f.Name, f.St.EndedBy, command);
}

std::string ResumeCommand(std::string_view name, std::span<const std::string> flags_and_values) {
  // Parts are joined in the order given, with single spaces and no shell quoting, which suits the
  // plain numbers, durations and timestamps built in CeilingFlag.
  std::string s = "qm agentsession resume " + (name.empty() ? std::string("<name>") : std::string(name));
  for (const std::string& part : flags_and_values) s += " " + part;
  return s;
}

std::string ResumeWindowClosedRefusal(std::string_view name, std::string_view setting,
                                      std::string_view window, std::string_view command) {
  std::string s = fmt::format(
      "{} can't be resumed: it ended more than {} ago, on its {} setting, and a session that "
      "old is not resumed. Start a new session to carry the work on.",
      NameOrThisSession(name), window, setting);
  if (!command.empty()) s += fmt::format(" To resume it anyway, give it a longer window: {}.", command);
  return s;
}

std::string ResumeWindowMissingRefusal(std::string_view name, std::string_view setting,
                                       std::string_view command) {
  std::string cmd(command);
  if (cmd.empty()) {
    cmd = "qm agentsession resume " + NameOrThisSession(name) + " --resume-window 3d";
  }
  return fmt::format(
      "{} can't be resumed: it ended on its {} setting, and it declares no resume window. To "
      "resume it, give it one: {}.",
      NameOrThisSession(name), setting, cmd);
}

// Adds the time since the anchor to the default window, so the suggestion still leaves about a
// full default window from now. An anchor at the epoch counts as unset and, like one not in the
// past, gives the plain default.
std::string SuggestedResumeWindow(base::NanoTime anchor, base::NanoTime now) {
  nanoseconds d = DefaultResumeWindow;
  if (anchor != base::NanoTime{} && now > anchor) {
    // Held an hour short of the end so that rounding up cannot wrap.
    d = std::min(SaturatingAdd(d, Elapsed(anchor, now)), nanoseconds::max() - hours(1));
  }
  // Rounding up keeps the suggestion from falling short of the sum: 77h10m becomes 78h.
  return FormatWindow(std::chrono::ceil<hours>(d));
}

// Picks the largest unit that divides d exactly: 48h gives "2d", 36h gives "36h", and 90m goes to
// FormatDuration. The lower bounds keep zero from printing as "0d".
std::string FormatWindow(nanoseconds d) {
  if (d >= hours(24) && d % hours(24) == nanoseconds::zero()) {
    return std::to_string(d / hours(24)) + "d";
  }
  if (d >= hours(1) && d % hours(1) == nanoseconds::zero()) {
    return std::to_string(d / hours(1)) + "h";
  }
  return base::FormatDuration(std::chrono::round<std::chrono::seconds>(d));
}

}  // namespace qm::sessionverb
