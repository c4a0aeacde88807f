// Doc: a daemon read in the shape of a tool run, so that one parser serves
// the daemon's answer and the tool's JSON output alike; and the errors of a
// read that walks the daemon's answers, sorted into a Doc or an error.
//
//   walkResult<api::ObjectList> page = getListWithScope(ctx, socket, req, "owner-self");
//   if (!page) return sortWalkError("get", page.error());
//   // a refusal or an unusable answer: a failed Doc (exit code 1, the
//   // reason on Stderr) the user sees; a transport failure: an error, so
//   // the caller may run the tool instead
//
// Thread-safety: value types and pure functions.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_DOC_H_
#define DESKTOP_INTERNAL_QM_APIREAD_DOC_H_

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/watch_cursor.h"

namespace qm::api {
struct Object;
}  // namespace qm::api

namespace qm::apiread {

struct Doc {
  std::string Stdout{};
  std::string Stderr{};
  // 0 for success; 1 for a failed read; 2 for a refusal that holds for one
  // agent session.
  int ExitCode = 0;
  // The daemon's status reason word.
  std::string Reason{};
  bool SessionAbsent = false;
  WatchCursor Cursor{};
  // A list read's objects, decoded already; Stdout is their text.
  std::shared_ptr<const std::vector<api::Object>> Objects{};

  friend bool operator==(const Doc&, const Doc&) = default;
};

// The daemon answered with a status outside 200 to 299.
struct answerError {
  answer a;
  // Its text: the answer's message.
  base::Error Err() const { return base::Error(a.message()); }
};

// An answer arrived but cannot be used.
struct decodeError {
  // Its text is this error's.
  base::Error err;
};

// The error of a read that walks the daemon's answers: a transport failure
// (matching ErrNotSent or ErrAnswerLost, or a page-count bound), a refusal
// (answerError) or an unusable answer (decodeError). Err() is what prints
// and matches; the refusal's answer rides along for sortWalkError and for
// callers that look at its status.
class walkError {
 public:
  walkError(base::Error err) : err_(std::move(err)) {}              // NOLINT: a transport failure
  walkError(answerError e) : err_(e.Err()), kind_(std::move(e)) {}  // NOLINT
  walkError(decodeError e) : err_(e.err), kind_(std::move(e)) {}    // NOLINT

  const base::Error& Err() const { return err_; }
  const answerError* AsAnswerError() const { return std::get_if<answerError>(&kind_); }
  const decodeError* AsDecodeError() const { return std::get_if<decodeError>(&kind_); }

 private:
  base::Error err_;
  std::variant<std::monostate, answerError, decodeError> kind_;
};

template <class T>
using walkResult = std::expected<T, walkError>;

// label ": " message "\n" on Stderr, exit code 1, the answer's reason.
Doc refusal(std::string_view label, const answer& a);
// label ": the daemon's answer did not decode: " err "\n" on Stderr, exit
// code 1.
Doc undecodable(std::string_view label, const base::Error& err);
// The body as the tool would print it: trimmed, one line end.
Doc bodyDoc(std::string_view body);
// A refusal or an unusable answer as its failed Doc; a transport failure as
// the error itself.
base::Expected<Doc> sortWalkError(std::string_view label, const walkError& err);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_DOC_H_
