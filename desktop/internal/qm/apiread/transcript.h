// The last frames of an agent session's transcript read through the daemon,
// with every note of the session when asked, rendered as the lines the tool
// prints for a transcript window.
//
//   base::Expected<Doc> doc = Transcript(ctx, socket, 30s, "team", "s1", 50, {}, uid, true);
//   if (!doc) return RunToolInstead();   // transport failure
//   // doc->Stdout: {"note":...} lines, input and turn lines, frames with
//   // gap lines, the page record; doc->Stderr: notices
//
// One deadline covers every transcript page and note page. Nothing is
// written to Stdout when the read fails.
//
// Thread-safety: free functions; a call's state lives on its own stack.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_TRANSCRIPT_H_
#define DESKTOP_INTERNAL_QM_APIREAD_TRANSCRIPT_H_

#include <chrono>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "pkg/api/transcript.h"

namespace qm::apiread {

// The most note pages one read fetches after the first transcript page.
inline constexpr int maxNotePages = 5000;

// last: the frames wanted; before: where to read back from (zero: the end);
// sessionUID: the incarnation expected (empty: any); notes: read every note
// of the session too.
base::Expected<Doc> Transcript(const base::Context& ctx, const std::string& socket,
                               std::chrono::nanoseconds timeout, std::string_view ns,
                               std::string_view name, int last,
                               api::AgentSessionTranscriptPosition before,
                               std::string_view sessionUID, bool notes,
                               const Dialer& dial = DefaultDialer());

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_TRANSCRIPT_H_
