/*
 * Builds the Docs that stand for a daemon's answer, good or failed; sortWalkError picks the
 * builder by the kind its walkError carries.
 */
#include "desktop/internal/qm/apiread/doc.h"

#include "base/gotext/space.h"

namespace qm::apiread {

Doc refusal(std::string_view label, const answer& a) {
  return Doc{.Stderr = std::string(label) + ": " + a.message() + "\n",
             .ExitCode = 1,
             .Reason = a.reason()};
}

Doc undecodable(std::string_view label, const base::Error& err) {
  return Doc{
      .Stderr = std::string(label) + ": the daemon's answer did not decode: " + err.Text() + "\n",
      .ExitCode = 1};
}

Doc bodyDoc(std::string_view body) {
  // Trimming first leaves one line end: "{}\n\n" and "{}" both become "{}\n", and an empty body a
  // lone "\n".
  return Doc{.Stdout = std::string(base::TrimSpace(body)) + "\n"};
}

base::Expected<Doc> sortWalkError(std::string_view label, const walkError& err) {
  if (const answerError* refused = err.AsAnswerError()) return refusal(label, refused->a);
  if (const decodeError* bad = err.AsDecodeError()) return undecodable(label, bad->err);
  return base::Fail(err.Err());
}

}  // namespace qm::apiread
