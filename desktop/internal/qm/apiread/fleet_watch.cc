/*
 * Opens the daemon's event stream for one resource at a list read's cursor, and carries the HTTP
 * status of a refusal inside an ordinary error. Err writes the status into the sentence after
 * kRefusedPrefix and adds a mark; As walks the causes and parses it back, so the two must keep the
 * same format. OpenFleetWatch sorts out a failed exchange first, then an answer without a stream,
 * then a missing owner confirmation.
 */
#include "desktop/internal/qm/apiread/fleet_watch.h"

#include <charconv>
#include <utility>

#include "internal/cli/localapi/lists.h"
#include "pkg/api/list.h"

namespace qm::apiread {
namespace {

constexpr std::string_view kRefusedPrefix = "fleet watch answered HTTP ";

// Marks the errors that FleetWatchError::Err made, so that As reads the
// status back only from a sentence of its own writing.
const base::Error& RefusedMark() {
  static const base::Error mark("fleet watch refused");
  return mark;
}

}  // namespace

std::string FleetWatchError::Error() const {
  return std::string(kRefusedPrefix) + std::to_string(Status);
}

base::Error FleetWatchError::Err() const { return base::Error(Error()).Also(RefusedMark()); }

std::optional<FleetWatchError> FleetWatchError::As(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    std::string_view sentence = e->Sentence();
    if (!sentence.starts_with(kRefusedPrefix) || !e->Is(RefusedMark())) continue;
    sentence.remove_prefix(kRefusedPrefix.size());
    int status = 0;
    const auto [end, ec] =
        std::from_chars(sentence.data(), sentence.data() + sentence.size(), status);
    // The number must reach the end: "HTTP 410" gives 410, while "HTTP 410 x" is passed over and
    // the next cause is tried.
    if (ec == std::errc() && end == sentence.data() + sentence.size()) {
      return FleetWatchError{.Status = status};
    }
  }
  return std::nullopt;
}

base::Expected<std::unique_ptr<Stream>> OpenFleetWatch(const base::Context& ctx,
                                                       const std::string& socket,
                                                       std::string_view resource, bool mine,
                                                       const WatchCursor& cursor,
                                                       const Dialer& dial) {
  const localapi::Request req = localapi::FleetWatch(resource, cursor.Revision, cursor.Heads, mine);
  base::Expected<Followed> opened =
      Follow(ctx, socket, req, fleetWatchOpenBound, fleetWatchLiveness, fleetWatchLineBudget, dial);
  if (!opened) return base::Fail(opened.error());
  if (!opened->stream) return base::Fail(FleetWatchError{.Status = opened->answer.Status}.Err());
  if (mine && !api::HasListScope(opened->stream->WatchScopes(), "owner-self")) {
    // Closed before failing, so that an unfiltered stream does not stay open.
    opened->stream->Close();
    return base::Fail(ErrFleetWatchScope);
  }
  // The stream is a member of opened, so it would not be moved out without being asked.
  return std::move(opened->stream);
}

}  // namespace qm::apiread
