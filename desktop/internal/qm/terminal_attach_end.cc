// The class and sentence of an attach run's end, read from the tool's
// standard error.
#include <re2/re2.h>

#include <array>
#include <string>
#include <string_view>

#include "base/gotext/space.h"
#include "desktop/internal/qm/terminal_session.h"

namespace qm {
namespace {

// Not anchored, so words ahead of the sentence do no harm. The fixed part is quoted and matches
// only as itself.
const RE2& terminalEndMismatchRE() {
  static const RE2 re(RE2::QuoteMeta("this session's terminal server speaks protocol version ") +
                      R"((\d+) and this qm speaks version (\d+))");
  return re;
}

// Anchored at the start, so it relies on terminalAttachSentence having cut off the "terminal
// attach ...: " lead.
const RE2& terminalEndNotRunningRE() {
  static const RE2 re(R"(^this session is (\w+))" +
                      RE2::QuoteMeta(", and attaching needs it Running"));
  return re;
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

template <std::size_t N>
bool containsAny(std::string_view s, const std::array<std::string_view, N>& parts) {
  for (std::string_view p : parts) {
    if (contains(s, p)) return true;
  }
  return false;
}

template <std::size_t N>
bool startsWithAny(std::string_view s, const std::array<std::string_view, N>& prefixes) {
  for (std::string_view p : prefixes) {
    if (s.starts_with(p)) return true;
  }
  return false;
}

// A decimal number that does not fit is 0.
int version(const std::string& digits) {
  int v = 0;
  // FullMatch also fails when the digits overflow an int, which is how 99999999999 becomes 0.
  return RE2::FullMatch(digits, R"((\d+))", &v) ? v : 0;
}

// Back from a cut at n to the first byte of the character it falls in.
std::size_t characterStart(std::string_view s, std::size_t n) {
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  // In "aé" (three bytes) a cut at 2 falls on the second byte of the é and moves back to 1,
  // leaving "a".
  return n;
}

// The first rule that fits wins, so the order is part of the result. A sentence that starts with
// "opening the session's terminal socket on workstation " and contains "host key does not match
// the pinned key" is refused, not lost, because the refusals are tried before the lost prefixes.
std::string className(std::string_view s) {
  static constexpr std::array<std::string_view, 5> refusedContains{
      ", or you do not hold the attach right on it", "refused this device's key",
      "host key does not match the pinned key", "names a socket that is not its own",
      "was replaced after this session was created on it"};
  static constexpr std::array<std::string_view, 2> refusedContains2{
      "'s process has exited, and a session does not restart it",
      "socket folder is not yours alone"};
  static constexpr std::array<std::string_view, 3> refusedPrefixes{
      "this session has no pane named ", "none of this session's panes has a running process",
      "localterminalsession \""};
  static constexpr std::array<std::string_view, 5> waitingPrefixes{
      "the workstation has not reported this session's socket yet",
      "the workstation has not reported pane ",
      "this computer's daemon has not reported this session's socket yet",
      "this computer's daemon has not reported pane ",
      "this session is not bound to a workstation yet"};
  static constexpr std::array<std::string_view, 4> lostPrefixes{
      "opening the session's terminal socket on workstation ",
      "opening the session's terminal socket on this computer",
      "copying the terminal server's output", "qm could not read this session from origin "};

  if (contains(s, ", which is not one of this session's panes")) return "stale";
  if (s.starts_with("attaching needs ")) return "refused";
  if (containsAny(s, refusedContains) ||
      s.ends_with(", so this session has no panes to attach to")) {
    return "refused";
  }
  if (containsAny(s, refusedContains2) || startsWithAny(s, refusedPrefixes)) return "refused";
  // Tried before the "connect " rule, so a connect error that says the address is not there yet
  // counts as waiting.
  if (startsWithAny(s, waitingPrefixes) || contains(s, " has no address yet (is it Running?)")) {
    return "waiting";
  }
  if (s.starts_with("connect ")) return "lost";
  if (startsWithAny(s, lostPrefixes)) return "lost";
  return "unknown";
}

}  // namespace

// Prefers the last line that starts with "terminal attach ", even when other lines follow it, and
// falls back to the last non-empty line. Text with neither gives an empty sentence.
std::string terminalAttachSentence(std::string_view stderrText) {
  std::string_view lastLine;
  std::string_view lastAttach;
  bool haveAttach = false;
  std::size_t pos = 0;
  // The <= lets the text after the last newline, or a text without one, count as a line; pos then
  // passes the size and the loop ends.
  while (pos <= stderrText.size()) {
    std::size_t end = stderrText.find('\n', pos);
    if (end == std::string_view::npos) end = stderrText.size();
    const std::string_view line = base::TrimSpace(stderrText.substr(pos, end - pos));
    if (!line.empty()) lastLine = line;
    if (line.starts_with("terminal attach ")) {
      lastAttach = line;
      haveAttach = true;
    }
    pos = end + 1;
  }
  std::string_view sentence = lastLine;
  if (haveAttach) {
    sentence = lastAttach;
    // Cuts at the first ": " only, so "terminal attach x: this session is Stopped" becomes "this
    // session is Stopped" and later colons stay.
    if (std::size_t cut = sentence.find(": "); cut != std::string_view::npos) {
      sentence = sentence.substr(cut + 2);
    }
  }
  if (sentence.size() <= terminalEndSentenceBytes) return std::string(sentence);
  // The limit covers the kept bytes; the ellipsis comes on top of it.
  std::string out(sentence.substr(0, characterStart(sentence, terminalEndSentenceBytes)));
  out += "…";
  return out;
}

TerminalAttachEnd ClassifyTerminalAttachEnd(const Result& res) {
  TerminalAttachEnd end{.Sentence = terminalAttachSentence(res.Stderr)};
  const std::string& s = end.Sentence;
  // Decided before the text is read: a run error or an exit code of 0 is lost whatever standard
  // error says.
  if (res.Err || res.ExitCode == 0) {
    end.Class = "lost";
    return end;
  }
  std::string server;
  std::string ours;
  if (RE2::PartialMatch(s, terminalEndMismatchRE(), &server, &ours)) {
    end.Class = "mismatch";
    end.ServerVersion = version(server);
    end.QMVersion = version(ours);
    return end;
  }
  std::string word;
  if (RE2::PartialMatch(s, terminalEndNotRunningRE(), &word)) {
    // A Pending session can still reach Running, so trying again makes sense; any other state,
    // such as Stopped, is a refusal.
    end.Class = word == "Pending" ? "waiting" : "refused";
    return end;
  }
  end.Class = className(s);
  return end;
}

}  // namespace qm
