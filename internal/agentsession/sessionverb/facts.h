// The facts every gate is built from, computed once per question on the
// session's spec and status at a time.
#ifndef INTERNAL_AGENTSESSION_SESSIONVERB_FACTS_H_
#define INTERNAL_AGENTSESSION_SESSIONVERB_FACTS_H_

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/gotext/rfc3339.h"
#include "internal/agentsession/sessionverb/sessionverb.h"
#include "pkg/api/object.h"

namespace qm::sessionverb {

struct ResumeWindow {
  bool Has = false;
  std::chrono::nanoseconds Length{};
  // The window as declared ("72h" for the default one).
  std::string Text{};
};

struct Facts {
  Status St{};
  std::string Name{};
  std::optional<base::NanoTime> Created{};
  base::NanoTime Now{};
  // spec `restartNonce`.
  std::string RestartNonce{};
  bool Done = false;
  bool Stopped = false;
  bool DeclaresNoTurns = false;
  bool NeitherRequested = false;
  bool OneCleared = false;
  bool RestedForGood = false;
  bool RestedOnRequest = false;
  bool Unmovable = false;
  bool NoTurns = false;
  bool FinishedWithoutTurns = false;
  bool Ended = false;
  ResumeWindow Window{};
  base::NanoTime Anchor{};
  bool WindowOpen = false;
  bool Resumable = false;
  bool WindowClosed = false;
  std::string Conversation{};
  bool DeclaredRestPending = false;
  bool DeclaredRestWaiting = false;
};

// carried is a resume window the caller writes along with a resume; it
// counts for Window, WindowOpen and Resumable only.
Facts Derive(const api::Object& session, base::NanoTime now, std::string_view carried = "");

// The sentence labels the gates share.
std::string StuckSentence(const Facts& f);
std::string RestartRefusalOf(const Facts& f);
std::string RestartPendingOf(const Facts& f);
// The refusal for a session whose resume window closed.
std::string ResumeWindowRefusal(const Facts& f);

base::NanoTime CurrentTime();

// to - from and a + b, held at the ends of the range instead of wrapping:
// times read from a status may lie centuries apart.
std::chrono::nanoseconds Elapsed(base::NanoTime from, base::NanoTime to);
std::chrono::nanoseconds SaturatingAdd(std::chrono::nanoseconds a, std::chrono::nanoseconds b);

}  // namespace qm::sessionverb

#endif  // INTERNAL_AGENTSESSION_SESSIONVERB_FACTS_H_
