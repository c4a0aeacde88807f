// The check every line of a live session stream passes before it reaches
// the page, whichever writer produced it (the daemon follow path or the
// companion tool's "-o jsonl").
//
//   base::Expected<qm::SessionLine> line = qm::ParseSessionLine(text);
//   if (!line) return EndStream(line.error().Text());  // "invalid session hello" ...
//   if (line->Kind == "hello") canSend = line->CanSend;
//
// The line is read in one streaming pass: a frame of many megabytes is
// checked without being held as a document. Members are matched to fields
// as a record decoder matches them (exact, else ignoring ASCII case), but
// which keys a kind allows is judged by their exact spelling.
//
// Thread-safety: a pure function.
#ifndef DESKTOP_INTERNAL_QM_SESSION_LINE_H_
#define DESKTOP_INTERNAL_QM_SESSION_LINE_H_

#include <string>
#include <string_view>

#include "base/error.h"

namespace qm {

// The stream version this reader takes.
inline constexpr int sessionProtocolVersion = 1;

// What a checked line says.
struct SessionLine {
  std::string Kind{};
  std::string Namespace{};
  std::string Session{};
  std::string UID{};
  // A hello that carries inputKinds: input may be sent.
  bool CanSend = false;

  friend bool operator==(const SessionLine&, const SessionLine&) = default;
};

base::Expected<SessionLine> ParseSessionLine(std::string_view line);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_SESSION_LINE_H_
