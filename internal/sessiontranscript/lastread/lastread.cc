/*
 * Collects transcript pages from newest to oldest, joins them into one window that reads oldest to
 * newest, and writes that window out as lines. ReadLast drives the walk: a page's Previous becomes
 * the next cursor, its frames and gaps are set aside per page, and its input record goes to a
 * merger. The pages are joined in reverse only once the walk has ended. Window::Render then works
 * from the finished window alone, using FramePosition to decide where each gap falls among the
 * frames.
 */
#include "internal/sessiontranscript/lastread/lastread.h"

#include <fmt/format.h>

#include <utility>

#include "base/json/record.h"

namespace qm::lastread {
namespace {

using Position = api::AgentSessionTranscriptPosition;

constexpr std::string_view kBackward = "backward";

// One page's part of the window, kept until the walk ends so that frames
// are put together once, oldest page first.
struct Held {
  std::vector<api::RawJSON> frames;
  std::vector<api::AgentSessionTranscriptGap> gaps;
};

// Moves the text out, so a held frame can be read only once. An empty text becomes null, which
// keeps its output line valid JSON.
std::string FrameText(api::RawJSON& frame) {
  return frame.Text.empty() ? std::string("null") : std::move(frame.Text);
}

// The key is written without escaping, so it must be a plain name.
template <class T>
std::string OneKeyLine(std::string_view key, const T& value) {
  std::string line = "{\"";
  line += key;
  line += "\":";
  base::JSONCodec<T>::Write(value, line);
  line += "}\n";
  return line;
}

}  // namespace

Writer StringWriter(std::string& out) {
  return [&out](std::string_view text) -> base::Expected<> {
    out.append(text);
    return {};
  };
}

const base::FieldSet<PageRecord>& PageRecord::JSONFields() {
  using T = PageRecord;
  static const base::FieldSet<T> fields{
      {"previous", &T::Previous, base::kOmitEmpty},
      {"blocked", &T::Blocked, base::kOmitEmpty},
      {"direction", &T::Direction},
  };
  return fields;
}

base::Expected<Window> ReadLast(const base::Context& ctx, const Fetch& fetch, Position before,
                                int n, std::string_view wantUID) {
  Window window;
  std::vector<Held> pages_read;  // newest first
  std::size_t held = 0;
  Position cursor = before;
  int pages = 0;
  std::string direction(kBackward);
  std::optional<Position> previous;
  bool reached_beginning = false;
  api::InputRecordMerger merger;

  // The cast keeps the comparison signed: against an unsigned held, a negative n would turn into a
  // huge count and start the walk.
  while (static_cast<long>(held) < n && pages < n + pageSlack) {
    // The limit shrinks by what is already held: with n of 10 and pages of four frames, the limits
    // are 10, 6 and 2.
    base::Expected<api::AgentSessionTranscript> page =
        fetch(ctx, cursor, n - static_cast<int>(held));
    if (!page) return base::Fail(page.error());
    if (!wantUID.empty() && page->Session.UID != wantUID) return base::Fail(ErrReplaced);
    if (page->Blocked) window.Blocked = true;
    direction = page->Direction;

    if (page->Direction != kBackward) {
      // An empty store name is the default store, named so in the notice.
      window.Forward =
          ForwardAnswer{api::AgentSessionTranscriptStoreOrDefault(page->Session.TranscriptStore),
                        static_cast<int>(page->Frames.size())};
      // A forward page holds the start of the record, which need not adjoin frames already held
      // from the end, so its frames are taken only when there are none yet.
      if (held == 0) {
        held += page->Frames.size();
        pages_read.push_back({std::move(page->Frames), std::move(page->Gaps)});
        merger.Add(page->InputRecord ? &*page->InputRecord : nullptr);
      }
      // Counts as the beginning, so a short forward answer is not marked blocked for its length.
      reached_beginning = true;
      previous.reset();
      break;
    }

    held += page->Frames.size();
    pages_read.push_back({std::move(page->Frames), std::move(page->Gaps)});
    merger.Add(page->InputRecord ? &*page->InputRecord : nullptr);
    previous = page->Previous;

    if (!previous) {
      reached_beginning = true;
      break;
    }
    // The zero position would ask for the end again, and a previous at or after the cursor would
    // never get further back. A zero cursor means the end, so there is nothing to compare with on
    // that first fetch. Neither case sets reached_beginning, so a short window is then marked
    // blocked.
    if (*previous == Position{} || (cursor != Position{} && !(*previous < cursor))) break;
    ++pages;
    cursor = *previous;
  }

  window.Frames.reserve(held);
  for (auto it = pages_read.rbegin(); it != pages_read.rend(); ++it) {
    for (api::RawJSON& frame : it->frames) window.Frames.push_back(FrameText(frame));
    for (api::AgentSessionTranscriptGap& gap : it->gaps) window.Gaps.push_back(gap);
  }
  window.InputRecord = merger.Record();
  // Page.Blocked is wider than Window.Blocked: it is also set when fewer than n frames came back
  // and the beginning was not reached.
  window.Page = PageRecord{
      .Previous = previous,
      .Blocked = window.Blocked ||
                 (static_cast<long>(window.Frames.size()) < n && !reached_beginning),
      .Direction = direction,
  };
  return window;
}

std::string GapSentence(const api::AgentSessionTranscriptGap& gap) {
  const std::string place =
      gap.From == gap.To
          ? fmt::format("at run {} seq {}", gap.From.Run, gap.From.Seq)
          : fmt::format("between run {} seq {} and {}", gap.From.Run, gap.From.Seq, gap.To.Seq);
  return fmt::format(
      "{} frame(s) missing from the record {}: the transcript declares them and does not carry "
      "them, so they will not arrive",
      gap.Frames, place);
}

// Two frames of 100 and 200 bytes with one gap give 256 + 96 + 101 + 201 = 654. Input and turn
// lines have no term of their own, so this is not an upper bound.
std::size_t Window::RenderedSizeHint() const {
  std::size_t size = 256 + 96 * Gaps.size();
  for (const std::string& frame : Frames) size += frame.size() + 1;
  return size;
}

base::Expected<> Window::Render(const Writer& out, const Writer& err, bool includeGaps,
                                bool includePage, bool includeInputs) const {
  if (includeInputs && InputRecord) {
    for (const api::AgentSessionTranscriptInput& input : InputRecord->Inputs) {
      if (auto wrote = out(OneKeyLine("input", input)); !wrote) return wrote;
    }
    for (const api::AgentSessionTranscriptTurn& turn : InputRecord->Turns) {
      if (auto wrote = out(OneKeyLine("turn", turn)); !wrote) return wrote;
    }
  }
  if (Forward) {
    (void)err(fmt::format(
        "agentsession transcript: this session's transcript store ({}) cannot be read from its "
        "end, so these are the FIRST {} frames rather than the last\n",
        Forward->Store, Forward->Frames));
  }
  const auto write_frame = [&](const std::string& frame) -> base::Expected<> {
    if (auto wrote = out(frame); !wrote) return wrote;
    return out("\n");
  };
  if (includeGaps) {
    // One index moves forward through both lists, so Gaps must be in position order. Frames are
    // parsed only in this branch; without includeGaps they are written unchecked.
    std::size_t next_gap = 0;
    for (const std::string& frame : Frames) {
      base::Expected<Position> at = FramePosition(frame);
      if (!at) return base::Fail(at.error());
      // A gap is written before the first frame that lies past its end. A frame with no position
      // reads as zero, which no gap precedes, so it releases none.
      for (; next_gap < Gaps.size() && Gaps[next_gap].To < *at; ++next_gap) {
        if (auto wrote = out(OneKeyLine("gap", Gaps[next_gap])); !wrote) return wrote;
      }
      if (auto wrote = write_frame(frame); !wrote) return wrote;
    }
    // Gaps after the last positioned frame, or all of them when there are no frames.
    for (; next_gap < Gaps.size(); ++next_gap) {
      if (auto wrote = out(OneKeyLine("gap", Gaps[next_gap])); !wrote) return wrote;
    }
  } else {
    for (const std::string& frame : Frames) {
      if (auto wrote = write_frame(frame); !wrote) return wrote;
    }
    for (const api::AgentSessionTranscriptGap& gap : Gaps) {
      (void)err("agentsession transcript: " + GapSentence(gap) + "\n");
    }
  }
  // A backward walk loses the older end of the record, a forward answer the newer one, so the
  // wording follows the direction.
  if (Blocked) {
    (void)err(std::string(
                  "agentsession transcript: part of this record could not be read, so what is "
                  "printed above this line ") +
              (Page.Direction == kBackward ? "is missing the start of the conversation"
                                           : "stops short of the end of the conversation") +
              "\n");
  }
  if (includePage) {
    if (auto wrote = out(OneKeyLine("page", Page)); !wrote) return wrote;
  }
  return {};
}

}  // namespace qm::lastread
