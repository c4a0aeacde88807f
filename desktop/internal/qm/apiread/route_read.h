// How a typed daemon read tells its caller what happened besides the
// document: a route the daemon (or the origin behind it) lacks, a refusal,
// or a transport failure; and the check that keeps path steps out of the
// routes.
//
//   std::expected<api::TerminalTree, RouteError> tree = TerminalTree(ctx, socket, 15s, "terminals");
//   if (!tree && base::Is(tree.error().Err(), ErrNoRoute)) ShowDaemonTooOld();
//   else if (!tree && tree.error().AsRefusal()) Show(tree.error().AsRefusal()->Message);
//   else if (!tree) ShowNoAnswer();
//
// Thread-safety: value types and pure functions.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_ROUTE_READ_H_
#define DESKTOP_INTERNAL_QM_APIREAD_ROUTE_READ_H_

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/doc.h"

namespace qm::apiread {

// Every Refusal's error matches this.
inline const base::Error ErrRefused{"the daemon refused the request"};

// The daemon answered, but refused or sent an unusable answer.
struct Refusal {
  int Status = 0;
  std::string Reason{};
  std::string Message{};

  // An error whose text is Message and that matches ErrRefused.
  base::Error Err() const;
  bool operator==(const Refusal&) const = default;
};

// From the answer's status, reason and message.
Refusal refusalOf(const answer& a);

// What a typed read found besides its document: neither field is set when
// the document was read; never both.
struct RouteRead {
  // The daemon, or the origin behind it, has no such route.
  bool Missing = false;
  // The daemon refused, or its answer did not decode.
  std::optional<Refusal> Refused{};
  bool operator==(const RouteRead&) const = default;
};

// The error of a typed read: ErrNoRoute, a Refusal, or a transport failure
// (matching ErrNotSent or ErrAnswerLost).
class RouteError {
 public:
  RouteError(base::Error err) : err_(std::move(err)) {}  // NOLINT: a transport failure
  RouteError(Refusal r) : err_(r.Err()), refusal_(std::move(r)) {}  // NOLINT

  const base::Error& Err() const { return err_; }
  const Refusal* AsRefusal() const { return refusal_ ? &*refusal_ : nullptr; }

 private:
  base::Error err_;
  std::optional<Refusal> refusal_;
};

template <class T>
using RouteResult = std::expected<T, RouteError>;

// One value bound for a path segment, and what it names ("namespace").
using segmentValue = std::pair<std::string_view, std::string_view>;

// The sentence refusing the first value that would fill its path segment
// with "", "." or "..": escaping leaves those as they are, and a server may
// read them as steps of the path. nullopt when every value is usable.
std::optional<std::string> pathStepRefusal(std::initializer_list<segmentValue> values);

// A Doc refusing the request with sentence, labelled: nothing was sent.
Doc refusedBeforeSending(std::string_view label, const std::string& sentence);
// The same refusal inside a walk of the daemon's answers, so that it sorts
// as a refusal (never as a transport failure a tool run could follow).
walkError refusedWalk(const std::string& sentence);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_ROUTE_READ_H_
