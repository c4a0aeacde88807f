// Feeds arbitrary bytes to the terminal-session list parsers (as a list
// answer) and to the attach-end classifier (as the tool's standard error).
// For any bytes nothing may crash; a list either fails whole or gives one
// checked row per item; the classifier answers a known class and a sentence
// of at most 600 bytes (plus "…") that never ends inside a character of
// valid UTF-8 input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

#include "base/gotext/utf8.h"
#include "desktop/internal/qm/terminal_session.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  qm::Result r;
  r.Output = bytes;
  for (auto parse : {qm::ParseTerminalSessions, qm::ParseLocalTerminalSessions}) {
    auto rows = parse(r);
    if (!rows) continue;
    for (const qm::TerminalSession& s : *rows) {
      if (s.Namespace.empty() || s.Name.empty() || s.UID.empty()) std::abort();
      for (const qm::TerminalPane& p : s.Panes) {
        if (p.CanOpen == !p.OpenWhy.empty()) std::abort();
      }
    }
  }

  static const std::set<std::string> classes = {"lost",    "mismatch", "waiting",
                                                "refused", "stale",    "unknown"};
  r.Stderr = bytes;
  r.ExitCode = 1;
  const qm::TerminalAttachEnd end = qm::ClassifyTerminalAttachEnd(r);
  if (!classes.contains(end.Class)) std::abort();
  const std::string ellipsis = "…";
  std::string body = end.Sentence;
  if (body.size() > qm::terminalEndSentenceBytes) {
    if (!body.ends_with(ellipsis)) std::abort();
    body.resize(body.size() - ellipsis.size());
    if (body.size() > qm::terminalEndSentenceBytes) std::abort();
  }
  if (base::ValidUTF8(bytes) && !base::ValidUTF8(end.Sentence)) std::abort();
  return 0;
}
