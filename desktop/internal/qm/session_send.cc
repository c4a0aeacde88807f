/*
 * Interprets the text the companion tool prints for a send. Standard output yields the input ids
 * through parseSentInput, and standard error decides through SendRefused whether a failed send was
 * a definite refusal, whose words stderrRefusal then extracts. A failure without that closing
 * sentence leaves the outcome unknown, which sendUnknownError stands for.
 */
#include "desktop/internal/qm/session_send.h"

#include <charconv>
#include <vector>

#include "base/gotext/space.h"

namespace qm {
namespace {

// Both SendRefused and stderrRefusal compare whole trimmed lines with this text, so it must match
// the tool's wording exactly.
constexpr std::string_view kNotSent = "The message was not sent.";

// Text that ends in a line feed yields a last empty piece: "a\n" gives "a" and "". The views point
// into text, which must outlive them.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (true) {
    std::size_t nl = text.find('\n');
    lines.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) return lines;
    text.remove_prefix(nl + 1);
  }
}

}  // namespace

const base::Error& sendUnknownError() {
  static const base::Error err(
      "The app could not tell whether this message was sent. Check the conversation before you "
      "send it again.");
  return err;
}

std::string sendStatusReason(const base::Error& err) {
  return base::Is(err, sendUnknownError()) ? std::string(sessionSendUnknownReason) : std::string();
}

// The whole first word has to be a number: "7 (turn)" gives 7, but "x7" and "7," give 0.
std::int64_t leadingID(std::string_view text) {
  text = text.substr(0, text.find(' '));
  std::int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 0) return 0;
  return n;
}

std::pair<api::SessionInputResult, bool> parseSentInput(std::string_view output,
                                                        std::string_view ns,
                                                        std::string_view name) {
  const std::string prefix =
      "agentsession " + std::string(ns) + "/" + std::string(name) + ": wrote input ";
  constexpr std::string_view kJoined = " was joined into input ";
  api::SessionInputResult rec;
  // A later matching line overwrites the field even when its number does not read, which sets it
  // back to 0.
  for (std::string_view line : splitLines(output)) {
    if (line.starts_with(prefix)) rec.Input = leadingID(line.substr(prefix.size()));
    if (std::size_t at = line.find(kJoined); at != std::string_view::npos) {
      std::string_view before = line.substr(0, at);
      std::size_t space = before.find_last_of(' ');
      rec.Joined = leadingID(space == std::string_view::npos ? before : before.substr(space + 1));
    }
  }
  return {rec, rec.Input > 0};
}

bool SendRefused(const Result& r) {
  // Blank endings are cut first, so the text after the last line feed is the last line with
  // content.
  std::string_view text = r.Stderr;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                           text.back() == '\n')) {
    text.remove_suffix(1);
  }
  std::size_t nl = text.find_last_of('\n');
  std::string_view last = nl == std::string_view::npos ? text : text.substr(nl + 1);
  return base::TrimSpace(last) == kNotSent;
}

std::string stderrRefusal(const Result& r) {
  std::string out;
  for (std::string_view line : splitLines(r.Stderr)) {
    line = base::TrimSpace(line);
    if (line.empty() || line == kNotSent || line.find(": warning: ") != std::string_view::npos) {
      continue;
    }
    if (!out.empty()) out.push_back('\n');
    out.append(line);
  }
  return out.empty() ? r.Reason() : out;
}

}  // namespace qm
