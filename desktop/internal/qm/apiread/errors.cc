/*
 * Joins causes to the sentinels, and names a failed exchange by what it matches, not by its text.
 */
#include "desktop/internal/qm/apiread/errors.h"

#include <optional>
#include <utility>

#include "base/net/errors.h"

namespace qm::apiread {

// ErrNotSent is defined earlier in this unit, through the header, so it is initialized before it
// is read here.
const base::Error ErrNoRoute =
    base::Error(ErrNotSent.Sentence() + ": the daemon does not serve this route").Also(ErrNotSent);

base::Error joinedTo(const base::Error& sentinel, base::Error cause) {
  return base::Error(sentinel.Sentence(), std::move(cause)).Also(sentinel);
}

base::Error answerLost(const base::Context& ctx, base::Error cause) {
  base::Error err = joinedTo(ErrAnswerLost, std::move(cause));
  if (std::optional<base::Error> ended = ctx.Err()) err = err.Also(*ended);
  return err;
}

std::string ExchangeFailure(const base::Error& err) {
  // The sentinels come first because a joined cause still matches: ErrNotSent over ErrCanceled
  // must not read "cancelled".
  if (base::Is(err, ErrNotSent)) return "nothing was sent";
  if (base::Is(err, ErrAnswerLost)) return "the answer was lost";
  if (base::Is(err, base::ErrDeadlineExceeded) || base::Is(err, base::ErrTimeout)) {
    return "timed out";
  }
  if (base::Is(err, base::ErrCanceled)) return "cancelled";
  return "transport error";
}

}  // namespace qm::apiread
