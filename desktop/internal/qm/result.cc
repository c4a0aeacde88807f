/*
 * Reads short texts out of what a finished command left behind. Reason explains a failure, while
 * the notices, LastLine and UnreadOrigins speak only for a command that went well and are empty
 * otherwise. Nearly all of them work on trimmed lines.
 */
#include "desktop/internal/qm/result.h"

#include <utility>

#include "base/gotext/quote.h"
#include "base/gotext/quoted_prefix.h"
#include "base/gotext/space.h"
#include "desktop/internal/qm/lost_answer.h"

namespace qm {
namespace {

// The tail of the line a power change writes for a device that is away.
constexpr std::string_view kDeviceAwayEnding =
    " is not active. The change takes effect once that device is back.";
// Stops the build if an edit changes the length of the text, which is matched byte for byte.
static_assert(kDeviceAwayEnding.size() == 65);

// Both read paths, the tool's and the daemon's, warn this way about an
// origin they could not read.
constexpr std::string_view kOriginWarning = "warning: origin ";

// Calls f with each piece of text between "\n"s, the last one included.
template <class F>
void ForEachLine(std::string_view text, F&& f) {
  // Empty text still gives one call, and "a\n" gives two, "a" and "".
  for (;;) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) {
      f(text);
      return;
    }
    f(text.substr(0, nl));
    text.remove_prefix(nl + 1);
  }
}

std::optional<UnreadOrigin> ParseOriginWarning(std::string_view line) {
  if (!line.starts_with(kOriginWarning)) return std::nullopt;
  line.remove_prefix(kOriginWarning.size());
  base::Expected<std::string_view> quoted = base::QuotedPrefix(line);
  if (!quoted) return std::nullopt;
  base::Expected<std::string> name = base::Unquote(*quoted);
  if (!name || name->empty()) return std::nullopt;
  // Skips the length of the quoted form, not of the name, as quotes and escapes make it longer. A
  // rest of ": timed out" becomes "timed out".
  std::string_view rest = line.substr(quoted->size());
  if (rest.starts_with(':')) rest.remove_prefix(1);
  return UnreadOrigin{std::move(*name), std::string(base::TrimSpace(rest))};
}

}  // namespace

std::string firstLine(std::string_view text) {
  std::string_view found;
  bool done = false;
  ForEachLine(text, [&](std::string_view line) {
    // ForEachLine cannot be stopped early, so the flag keeps later lines from replacing the first
    // one found.
    if (done) return;
    line = base::TrimSpace(line);
    if (!line.empty()) {
      found = line;
      done = true;
    }
  });
  return std::string(found);
}

bool Result::OK() const { return !Err && ExitCode == 0; }

std::string Result::Reason() const {
  // A blank Stderr falls through to Err, then to Output, then to the fixed text.
  if (std::string line = firstLine(Stderr); !line.empty()) return line;
  if (Err) return Err->Text();
  if (std::string line = firstLine(Output); !line.empty()) return line;
  return "the command failed";
}

std::string Result::Notice() const {
  if (!OK()) return "";
  return firstLine(Stderr);
}

std::string Result::NoticeText() const {
  if (!OK()) return "";
  return std::string(base::TrimSpace(Stderr));
}

bool Result::NoticeSaysDeviceAway() const { return Notice().ends_with(kDeviceAwayEnding); }

std::string Result::LastLine() const {
  if (!OK()) return "";
  // Trimmed before the search, or a final newline would make the last line empty: "a\nb\n" gives
  // "b".
  const std::string_view out = base::TrimSpace(Output);
  const std::size_t nl = out.rfind('\n');
  return std::string(base::TrimSpace(nl == std::string_view::npos ? out : out.substr(nl + 1)));
}

std::vector<UnreadOrigin> Result::UnreadOrigins() const {
  std::vector<UnreadOrigin> origins;
  if (!OK()) return origins;
  ForEachLine(Stderr, [&](std::string_view line) {
    if (auto origin = ParseOriginWarning(base::TrimSpace(line))) {
      origins.push_back(std::move(*origin));
    }
  });
  return origins;
}

// Compares the whole of Stderr, so even one added newline makes this false.
bool Result::AnswerLost() const { return ViaAPI && ExitCode != 0 && Stderr == lostAnswerText; }

}  // namespace qm
