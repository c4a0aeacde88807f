// Two reads the page bridge makes for an open session, through the daemon
// first and through the companion tool when the daemon cannot be asked:
// the last frames of its transcript before a position (the history above
// the live stream, and each older window), and the agent, model and effort
// it runs with.
//
//   SessionTranscriptRead w = SessionTranscriptWindow(ctx, "team", "s1", 50, {}, uid);
//   if (!w.R.OK()) return Show(w.R.Reason());
//   for (const std::string& line : w.Lines) Append(line);   // inputs first, then frames
//   if (w.Page.Previous) olderFrom = *w.Page.Previous;
//
//   auto [caps, r] = SessionResolvedCapabilities(ctx, "team", "s1");
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_SESSION_TRANSCRIPT_WINDOW_H_
#define DESKTOP_INTERNAL_QM_SESSION_TRANSCRIPT_WINDOW_H_

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/launcher.h"
#include "desktop/internal/qm/result.h"

namespace qm {

// A transcript position; both 0: the newest end.
struct TranscriptCursor {
  std::uint64_t Run = 0;
  std::uint64_t Seq = 0;

  friend bool operator==(const TranscriptCursor&, const TranscriptCursor&) = default;
};

// How a window ends.
struct SessionHistoryPage {
  // Where the next older window ends; absent when there is nothing older.
  std::optional<TranscriptCursor> Previous{};
  // Part of the record could not be read.
  bool Blocked = false;
  // The page record's direction word ("backward").
  std::string Direction{};

  friend bool operator==(const SessionHistoryPage&, const SessionHistoryPage&) = default;
};

struct SessionTranscriptRead {
  Result R{};
  // Empty unless R is OK.
  std::vector<std::string> Lines{};
  SessionHistoryPage Page{};
};

struct SessionCapabilities {
  std::string Agent{};
  std::string Model{};
  std::string Effort{};
  std::optional<bool> InterruptsTurn{};

  friend bool operator==(const SessionCapabilities&, const SessionCapabilities&) = default;
};

inline constexpr std::chrono::seconds transcriptWindowBound{30};
inline constexpr std::chrono::seconds capabilitiesBound{15};
// The longest listing line a window takes.
inline constexpr std::size_t transcriptLineBudget = 12648448;

// The last `last` frames before `before` (zero: the newest window), with
// inputs, turns folded into their events, gaps and, for the newest window,
// notes. uid (when not empty) names the session incarnation expected.
SessionTranscriptRead SessionTranscriptWindow(const base::Context& ctx, std::string_view ns,
                                              std::string_view name, int last,
                                              TranscriptCursor before, std::string_view uid = {},
                                              const Launcher& launcher = Launcher::System());

// The agent, model, effort and interrupt capability the session runs with.
std::pair<SessionCapabilities, Result> SessionResolvedCapabilities(
    const base::Context& ctx, std::string_view ns, std::string_view name,
    const Launcher& launcher = Launcher::System());

// The pieces of a window read, shared with the fuzz target.

// Every line of output that is exactly one JSON value, in order; an error
// when a line is longer than transcriptLineBudget.
base::Expected<std::vector<std::string>> transcriptOutputLines(std::string_view output);
// Takes the page record off the end of lines, when the last line is one.
SessionHistoryPage splitTranscriptPage(std::vector<std::string>& lines);
// Input lines first, then the frames, with each turn folded into the event
// at its position; turn lines themselves are dropped.
std::vector<std::string> joinTranscriptEvidence(const std::vector<std::string>& lines);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_TRANSCRIPT_WINDOW_H_
