// The listing of a transcript window, as the daemon path renders it and the
// tool prints it, turned into the lines the page shows.
#include <map>
#include <nlohmann/json.hpp>

#include "base/json/one_value.h"
#include "base/json/parse.h"
#include "base/json/read.h"
#include "desktop/internal/qm/session_transcript_window.h"
#include "internal/agentsession/attachjsonl/frame_outline.h"

namespace qm {
namespace {

using Position = std::pair<std::uint64_t, std::uint64_t>;

// Gives a value for non-negative integers, whether the document stores them as signed or unsigned.
// A missing key and a value of the wrong type both give nullopt, so callers that must tell them
// apart also ask contains().
std::optional<std::uint64_t> unsignedAt(const nlohmann::json& v, std::string_view key) {
  auto it = v.find(key);
  if (it == v.end() || !it->is_number_unsigned()) {
    if (it != v.end() && it->is_number_integer() && it->get<std::int64_t>() >= 0) {
      return it->get<std::uint64_t>();
    }
    return std::nullopt;
  }
  return it->get<std::uint64_t>();
}

}  // namespace

// The length is checked before the JSON, so even an overlong line that is not JSON fails the
// window. Shorter lines that are not exactly one JSON value are dropped silently.
base::Expected<std::vector<std::string>> transcriptOutputLines(std::string_view output) {
  std::vector<std::string> lines;
  while (!output.empty()) {
    // Without a final newline nl is npos: substr then takes the rest and remove_prefix empties the
    // output, which ends the loop.
    std::size_t nl = output.find('\n');
    std::string_view line = output.substr(0, nl);
    output.remove_prefix(nl == std::string_view::npos ? output.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A cut window would read as complete: refuse it whole instead.
    if (line.size() > transcriptLineBudget) {
      return base::Fail("the transcript window holds a line longer than 12648448 bytes");
    }
    // Blank lines and two values on one line, such as {"b":2}{"c":3}, are not one value and go.
    if (base::CheckOneJSONValue(line)) lines.emplace_back(line);
  }
  return lines;
}

// The page record must be the last line. Every early return gives an empty page and leaves lines
// as they were, so a record that does not decode stays among them.
SessionHistoryPage splitTranscriptPage(std::vector<std::string>& lines) {
  if (lines.empty()) return {};
  // Only an object whose members include "page" is looked at closely, so
  // a long last frame is never built into a document.
  base::Expected<attachjsonl::FrameOutline> outline = attachjsonl::OutlineFrame(lines.back());
  if (!outline || !outline->Has("page")) return {};
  base::Expected<nlohmann::json> doc = base::ParseJSON(lines.back());
  if (!doc || !doc->is_object()) return {};
  const nlohmann::json& page = (*doc)["page"];
  if (!page.is_object()) return {};
  SessionHistoryPage out;
  if (auto prev = page.find("previous"); prev != page.end() && !prev->is_null()) {
    if (!prev->is_object()) return {};
    std::optional<std::uint64_t> run = unsignedAt(*prev, "run"), seq = unsignedAt(*prev, "seq");
    if ((prev->contains("run") && !run) || (prev->contains("seq") && !seq)) return {};
    // A missing part counts as 0, so {"run":2} gives the cursor 2, 0; a part of the wrong type has
    // already returned above.
    out.Previous = TranscriptCursor{run.value_or(0), seq.value_or(0)};
  }
  if (auto blocked = page.find("blocked"); blocked != page.end() && !blocked->is_null()) {
    if (!blocked->is_boolean()) return {};
    out.Blocked = blocked->get<bool>();
  }
  if (auto dir = page.find("direction"); dir != page.end() && !dir->is_null()) {
    if (!dir->is_string()) return {};
    out.Direction = dir->get<std::string>();
  }
  // The line is taken off only once all three members have been accepted.
  lines.pop_back();
  return out;
}

// Works in two passes because a turn may come after the event it belongs to. The first sorts the
// lines into inputs, turns and frames; the second emits the inputs, then the frames in their
// order, with each turn folded into the event at its position. A turn without such an event is not
// shown.
std::vector<std::string> joinTranscriptEvidence(const std::vector<std::string>& lines) {
  std::vector<std::string> inputs;
  // These point into lines, which must stay unchanged until the second pass is done.
  std::vector<const std::string*> frames;
  std::map<Position, nlohmann::json> turns;
  for (const std::string& line : lines) {
    base::Expected<attachjsonl::FrameOutline> o = attachjsonl::OutlineFrame(line);
    if (!o) continue;  // not a JSON object
    // Only an object whose sole member is "input" is moved to the front; one with further members
    // stays a frame in its place.
    if (o->Members.size() == 1 && o->Members[0].Name == "input") {
      inputs.push_back(line);
      continue;
    }
    if (o->Members.size() == 1 && o->Members[0].Name == "turn") {
      base::Expected<nlohmann::json> doc = base::ParseJSON(line);
      if (!doc) continue;
      const nlohmann::json& turn = (*doc)["turn"];
      if (!turn.is_object()) continue;
      std::optional<std::uint64_t> run = unsignedAt(turn, "run"), seq = unsignedAt(turn, "seq");
      if ((turn.contains("run") && !run) || (turn.contains("seq") && !seq)) continue;
      // A later turn at the same run and seq replaces the earlier one.
      turns[{run.value_or(0), seq.value_or(0)}] = turn;
      continue;
    }
    frames.push_back(&line);
  }
  std::vector<std::string> out = std::move(inputs);
  for (const std::string* frame : frames) {
    // Without turns there is nothing to fold in, so the frames are not outlined a second time.
    if (!turns.empty()) {
      base::Expected<attachjsonl::FrameOutline> o = attachjsonl::OutlineFrame(*frame);
      const attachjsonl::OutlineMember* ev = o ? o->Member("event") : nullptr;
      if (ev != nullptr && ev->IsObject()) {
        auto run = ev->Unsigned("run"), seq = ev->Unsigned("seq");
        // Both results must be usable, while an empty value inside one counts as 0. The turns are
        // keyed by the same rule, so the two sides meet at 0 as well.
        if (run && seq) {
          auto t = turns.find({run->value_or(0), seq->value_or(0)});
          if (t != turns.end()) {
            base::Expected<nlohmann::json> doc = base::ParseJSON(*frame);
            if (doc) {
              (*doc)["turn"] = t->second;
              // The replace handler puts a substitute for invalid UTF-8, where the default one
              // would throw. Rebuilding the line also sorts its keys, unlike the frames passed on
              // below as they came.
              out.push_back(doc->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
              continue;
            }
          }
        }
      }
    }
    out.push_back(*frame);
  }
  return out;
}

}  // namespace qm
