// What the daemon answered to one request, and how its refusals read.
//
// `answer` is the package's own record of one complete HTTP answer; Answer
// is the same for callers outside, with two flags a sender may set:
//
//   base::Expected<qm::apiread::Answer> got = qm::apiread::Send(ctx, socket, req, body);
//   if (got && !got->OK()) ShowRefusal(got->Message(), got->Reason());
//
// A refusal carries a status document ({"kind":"Status","reason":...,
// "message":...}); Message falls back to the body's first line and then to
// the status line's words, so every answer has something to show.
//
// Thread-safety: value types.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_ANSWER_H_
#define DESKTOP_INTERNAL_QM_APIREAD_ANSWER_H_

#include <string>
#include <string_view>

#include "desktop/internal/qm/apiread/header.h"

namespace qm::apiread {

// One complete HTTP answer.
struct answer {
  int status = 0;
  std::string body{};
  apiread::Header header{};

  // Status 200 to 299.
  bool ok() const;
  // The status document's message, else the body's first line, else
  // "<status> <status text>".
  std::string message() const;
  // The status document's reason word; empty without a status document.
  std::string reason() const;
  // A 404 or 405 without a status document: the daemon lacks the route. A
  // 404 with one says that the object does not exist.
  bool missingRoute() const;
};

struct Answer {
  int Status = 0;
  std::string Body{};
  apiread::Header Header{};
  // Set by a sender that knows the request never left: the reader treats
  // the request as never sent.
  bool NotSent = false;
  bool DispatchFailed = false;

  bool OK() const;
  std::string Message() const;
  std::string Reason() const;
};

// The rules of answer's methods over a status and a body.
std::string answerMessage(int status, std::string_view body);
std::string answerReason(std::string_view body);
bool answerMissingRoute(int status, std::string_view body);

// The standard words of an HTTP status ("Service Unavailable" for 503);
// empty for a code without any.
std::string_view statusText(int status);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_ANSWER_H_
