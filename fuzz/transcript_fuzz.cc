// Feeds raw bytes to the transcript readers: the page decoder, the window
// walk over a decoded page, and the rendering of arbitrary frames and gaps.
// What must hold for any input: no crash, pages that read back as written,
// and a rendering that either fails at a frame that is not JSON or writes
// one line per frame, gap and page record.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/json/record.h"
#include "internal/sessiontranscript/lastread/lastread.h"
#include "pkg/api/agent_session.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

std::size_t Lines(const std::string& text) {
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

void Page(std::string_view text) {
  auto page = base::DecodeJSON<qm::api::AgentSessionTranscript>(text);
  if (!page) return;
  const std::string written = base::EncodeJSON(*page);
  auto again = base::DecodeJSON<qm::api::AgentSessionTranscript>(written);
  Check(again.has_value() && base::EncodeJSON(*again) == written);

  int fetches = 0;
  auto window = qm::lastread::ReadLast(
      base::Context(),
      [&](const base::Context&, const qm::api::AgentSessionTranscriptPosition&, int limit)
          -> base::Expected<qm::api::AgentSessionTranscript> {
        Check(limit > 0);
        ++fetches;
        return *page;
      },
      {}, 3, "");
  Check(fetches <= 3 + qm::lastread::pageSlack);
  if (!window) return;
  std::string out, err;
  (void)window->Render(qm::lastread::StringWriter(out), qm::lastread::StringWriter(err), true,
                       true, true);
}

// Frames are the input's lines; the gaps come from the input's bytes.
void Render(std::string_view text) {
  qm::lastread::Window w;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    w.Frames.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (std::size_t i = 0; i + 3 < text.size() && w.Gaps.size() < 8; i += 4) {
    const auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(text[i + k]); };
    w.Gaps.push_back({{b(0) % 4u, b(1) % 16u}, {b(0) % 4u, b(2) % 16u}, b(3)});
  }
  w.Blocked = !text.empty() && text[0] == '{';
  w.Page.Direction = text.size() % 2 ? "backward" : "forward";

  std::string out, err;
  bool all_json = true;
  for (const std::string& f : w.Frames) all_json = all_json && qm::lastread::FramePosition(f).has_value();
  auto rendered = w.Render(qm::lastread::StringWriter(out), qm::lastread::StringWriter(err), true,
                           true, false);
  Check(rendered.has_value() == all_json);
  if (rendered) Check(Lines(out) == w.Frames.size() + w.Gaps.size() + 1);

  out.clear();
  err.clear();
  Check(w.Render(qm::lastread::StringWriter(out), qm::lastread::StringWriter(err), false, false,
                 false)
            .has_value());
  Check(Lines(out) == w.Frames.size());
}

// The frame scanner accepts the texts a full JSON parser accepts
// (nesting aside, which the scanner bounds, and a NUL byte, which the parser
// takes for the end of its input).
void FrameScanner(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return;
  std::size_t opens = 0;
  for (char c : text) opens += c == '[' || c == '{';
  if (opens >= 1000) return;
  const bool scanned = qm::lastread::FramePosition(text).has_value();
  const bool parsed = nlohmann::json::accept(text.begin(), text.end());
  if (parsed) Check(scanned);
  // The parser also refuses numbers beyond a double's range, which the JSON
  // grammar allows and the scanner takes.
  if (scanned && !parsed) {
    Check(text.find_first_of("eE") != std::string_view::npos ||
          text.find("0000000000000000") != std::string_view::npos ||
          text.size() > 300);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Page(text);
  Render(text);
  FrameScanner(text);
  return 0;
}
