// The last frames of a coding-agent session's transcript: the pages are
// walked backwards from a position until enough frames are held, and the
// result is printed as the JSON lines the companion tool prints for its
// transcript command.
//
//   auto window = qm::lastread::ReadLast(ctx, fetch, {}, 50, session_uid);
//   if (!window) return Fail(window.error());  // a fetch error as it came, or ErrReplaced
//   std::string out, notices;
//   window->Render(qm::lastread::StringWriter(out), qm::lastread::StringWriter(notices),
//                  /*includeGaps=*/true, /*includePage=*/true, /*includeInputs=*/true);
//
// At most n + pageSlack pages are fetched. A page whose store can only be
// read from its start (its direction is not "backward") ends the walk with
// those first frames and a note that says so.
//
// Thread-safety: ReadLast calls fetch on the caller's thread, one page at a
// time; a Window is a value.
#ifndef INTERNAL_SESSIONTRANSCRIPT_LASTREAD_LASTREAD_H_
#define INTERNAL_SESSIONTRANSCRIPT_LASTREAD_LASTREAD_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json/fwd.h"
#include "pkg/api/agent_session.h"
#include "pkg/api/transcript.h"

namespace qm::lastread {

inline const base::Error ErrReplaced{
    "this session was replaced before its transcript was read; reopen it from the session list"};

// Pages read beyond n before giving up.
inline constexpr int pageSlack = 16;

// The page ending just before `before` (at the end for the zero position),
// with at most limit frames.
using Fetch = std::function<base::Expected<api::AgentSessionTranscript>(
    const base::Context& ctx, const api::AgentSessionTranscriptPosition& before, int limit)>;

// Takes one piece of output; an error stops the rendering.
using Writer = std::function<base::Expected<>(std::string_view)>;

// A Writer that appends to out and never fails.
// REQUIRES: out outlives the writer.
Writer StringWriter(std::string& out);

// Where the window ends and how it was read, printed as the last line.
// Omitted when empty: Previous, Blocked.
struct PageRecord {
  std::optional<api::AgentSessionTranscriptPosition> Previous{};
  bool Blocked = false;
  std::string Direction{};
  bool operator==(const PageRecord&) const = default;
  static const base::FieldSet<PageRecord>& JSONFields();
};

// The store answered forwards: these are its first frames.
struct ForwardAnswer {
  std::string Store{};
  int Frames = 0;
  bool operator==(const ForwardAnswer&) const = default;
};

struct Window {
  // Raw JSON frames, oldest first.
  std::vector<std::string> Frames{};
  std::vector<api::AgentSessionTranscriptGap> Gaps{};
  std::optional<api::AgentSessionTranscriptInputRecord> InputRecord{};
  // Some page said part of the record is unreadable.
  bool Blocked = false;
  PageRecord Page{};
  std::optional<ForwardAnswer> Forward{};

  // Writes the window's lines to out and its notices to err: the input
  // record's lines (with includeInputs), the frames with their gaps
  // interleaved (with includeGaps; else the gaps are told on err), the
  // blocked notice, and the page record (with includePage). Returns the
  // first frame that is not JSON, or the first failed write to out;
  // failures of err are ignored.
  base::Expected<> Render(const Writer& out, const Writer& err, bool includeGaps,
                          bool includePage, bool includeInputs) const;

  // About the bytes Render writes to out, to reserve them at once: a window
  // can hold megabytes.
  std::size_t RenderedSizeHint() const;

  bool operator==(const Window&) const = default;
};

// The last n frames before `before`. wantUID, when not empty, is the
// session incarnation the caller expects: a page of another one fails the
// read with ErrReplaced. A fetch error is returned unchanged. n of 0 or less
// fetches nothing.
base::Expected<Window> ReadLast(const base::Context& ctx, const Fetch& fetch,
                                api::AgentSessionTranscriptPosition before, int n,
                                std::string_view wantUID);

// The sentence telling one gap.
std::string GapSentence(const api::AgentSessionTranscriptGap& gap);

// The position a frame's JSON carries: event {run, seq}, else transition
// {run} at seq 0, a run of 0 counting as 1; the zero position when it has
// neither. Fails when frame is not JSON.
base::Expected<api::AgentSessionTranscriptPosition> FramePosition(std::string_view frame);

}  // namespace qm::lastread

#endif  // INTERNAL_SESSIONTRANSCRIPT_LASTREAD_LASTREAD_H_
