/*
 * Reads the last frames of a session through the daemon's local API and turns them, with the
 * session's notes if asked, into one Doc. Transcript hands ReadLast a callback that sends the page
 * requests; the callback leaves the first page's notes, the next note cursor and the classified
 * error in locals of Transcript. After the window is complete, restOfNotes follows that cursor to
 * the end. Output is put together only then, notes before frames, so a failed walk prints none of
 * them.
 */
#include "desktop/internal/qm/apiread/transcript.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "base/json/record.h"
#include "base/large_buffer.h"
#include "desktop/internal/qm/apiread/route_read.h"
#include "internal/cli/localapi/objects.h"
#include "internal/sessiontranscript/lastread/lastread.h"
#include "pkg/api/agent_session.h"

namespace qm::apiread {
namespace {

constexpr std::string_view kLabel = "agentsession transcript";

// The note walk is stuck or too long.
struct noteWalkError {
  std::string msg;
};

// An exchange that failed, an answer with a failing status and a body that does not decode each go
// into walkError in their own form, so sortWalkError can still tell them apart.
walkResult<api::AgentSessionTranscript> fetchTranscript(const base::Context& ctx,
                                                        const std::string& socket,
                                                        const localapi::Request& req,
                                                        const Dialer& dial) {
  base::Expected<answer> got = get(ctx, socket, req, dial);
  if (!got) return std::unexpected(walkError(got.error()));
  // The answer is moved out only on this returning path; the decoding below still finds its body
  // in place.
  if (!got->ok()) return std::unexpected(walkError(answerError{std::move(*got)}));
  base::Expected<api::AgentSessionTranscript> page =
      base::DecodeJSON<api::AgentSessionTranscript>(got->body);
  if (!page) return std::unexpected(walkError(decodeError{page.error()}));
  return std::move(*page);
}

// Every note after the first page's: pages of notes from next on, each
// asked with one frame that is not read.
std::expected<std::vector<api::AgentSessionNote>, std::variant<noteWalkError, walkError>>
restOfNotes(const base::Context& ctx, const std::string& socket, std::string_view ns,
            std::string_view name, std::vector<api::AgentSessionNote> held,
            std::optional<std::int64_t> next, const Dialer& dial) {
  // Starting at 0 means a first cursor of 0 or less is refused before a request is made for it.
  std::int64_t last = 0;
  for (int pages = 0; next; ++pages) {
    // Tested before the request, so exactly maxNotePages pages may be fetched and a cursor left
    // after the last of them is the error.
    if (pages >= maxNotePages) {
      return std::unexpected(
          noteWalkError{fmt::format("this note record did not end after {} pages", maxNotePages)});
    }
    // Cursors must strictly grow: 7 then 12 goes on, 7 then 7 stops. Without this the same page
    // would be read again and its notes held twice.
    if (*next <= last) {
      return std::unexpected(
          noteWalkError{fmt::format("the note record did not advance after note {}", last)});
    }
    walkResult<api::AgentSessionTranscript> page = fetchTranscript(
        ctx, socket, localapi::AgentSessionTranscriptWithNotes(ns, name, 0, 0, 1, *next), dial);
    if (!page) return std::unexpected(page.error());
    // A page without notes does not end the walk; only a missing cursor does.
    for (api::AgentSessionNote& note : page->Notes) held.push_back(std::move(note));
    last = *next;
    next = page->NotesNext;
  }
  return held;
}

// The failure is a Doc with exit code 1 and empty Stdout, not an error of the Expected, which is
// kept for reads that got no usable exchange.
Doc failedWith(const std::string& sentence) {
  return Doc{.Stderr = std::string(kLabel) + ": " + sentence + "\n", .ExitCode = 1};
}

}  // namespace

base::Expected<Doc> Transcript(const base::Context& ctx, const std::string& socket,
                               std::chrono::nanoseconds timeout, std::string_view ns,
                               std::string_view name, int last,
                               api::AgentSessionTranscriptPosition before,
                               std::string_view sessionUID, bool notes, const Dialer& dial) {
  // Checked before the deadline and the first request: a name such as ".." ends here and the
  // daemon is not contacted.
  if (auto refused = pathStepRefusal({{"namespace", ns}, {"name", name}})) {
    return refusedBeforeSending(kLabel, *refused);
  }
  auto [read_ctx, release] = base::WithTimeout(ctx, timeout);
  // Frees the deadline on every return below. Window and note walk share read_ctx, so time spent
  // on frames is no longer there for notes.
  base::Defer released(release);

  // The page reader's state for this call.
  bool asked = false;
  // The first page's notes, kept until restOfNotes appends the later ones.
  std::vector<api::AgentSessionNote> held;
  // Stays empty when notes are not wanted, no page was read or the first page named no cursor;
  // restOfNotes then sends nothing.
  std::optional<std::int64_t> next;
  // ReadLast passes back a plain error, so the callback keeps the classified one here.
  std::optional<walkError> failed;

  // Captures the locals above by reference, so it must not be kept beyond this call.
  const lastread::Fetch fetch = [&](const base::Context& page_ctx,
                                    const api::AgentSessionTranscriptPosition& at,
                                    int limit) -> base::Expected<api::AgentSessionTranscript> {
    // Only the first page of a read asks for the notes.
    const bool with_notes = notes && !asked;
    // Set before the request goes out, so later pages never ask for notes, whatever became of the
    // first.
    asked = asked || with_notes;
    const localapi::Request req =
        with_notes ? localapi::AgentSessionTranscriptWithNotes(ns, name, at.Run, at.Seq, limit, 0)
                   : localapi::AgentSessionTranscript(ns, name, at.Run, at.Seq, limit);
    walkResult<api::AgentSessionTranscript> page = fetchTranscript(page_ctx, socket, req, dial);
    if (!page) {
      failed = page.error();
      return base::Fail(page.error().Err());
    }
    if (with_notes) {
      // ReadLast gets the page without its notes. The clear is needed because a moved-from vector
      // has no specified content.
      held = std::move(page->Notes);
      page->Notes.clear();
      next = page->NotesNext;
    }
    return std::move(*page);
  };

  base::Expected<lastread::Window> window =
      lastread::ReadLast(read_ctx, fetch, before, last, sessionUID);
  if (!window) {
    // ReadLast reports this one about an answer that arrived, so it becomes a printed failure and
    // is tested before the transport and status errors.
    if (base::Is(window.error(), lastread::ErrReplaced)) return failedWith(window.error().Text());
    // The callback's error keeps its kind; window.error() serves when ReadLast failed for a reason
    // of its own.
    return sortWalkError(kLabel, failed ? *failed : walkError(window.error()));
  }

  std::string out;
  base::ReserveLarge(out, window->RenderedSizeHint());
  if (notes) {
    // The whole walk ends before the first note is written, so a failure on its last page still
    // returns a Doc with no output.
    auto all = restOfNotes(read_ctx, socket, ns, name, std::move(held), next, dial);
    if (!all) {
      if (const auto* stuck = std::get_if<noteWalkError>(&all.error())) {
        return failedWith(stuck->msg);
      }
      return sortWalkError(kLabel, std::get<walkError>(all.error()));
    }
    for (const api::AgentSessionNote& note : *all) {
      out += "{\"note\":";
      base::JSONCodec<api::AgentSessionNote>::Write(note, out);
      out += "}\n";
    }
  }
  std::string notices;
  // Appends the window behind the notes already in out. On failure both strings are dropped and
  // only the error sentence is returned.
  if (auto rendered = window->Render(lastread::StringWriter(out), lastread::StringWriter(notices),
                                     true, true, true);
      !rendered) {
    return failedWith(rendered.error().Text());
  }
  return Doc{.Stdout = std::move(out), .Stderr = std::move(notices)};
}

}  // namespace qm::apiread
