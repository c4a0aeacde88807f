/*
 * Derives the message, the reason word and the missing-route verdict of a refusal from the same
 * two inputs, status and body. The methods of answer and Answer only forward to the free
 * functions, so both types read the same values alike. Nothing is cached: a function that needs
 * the status document decodes the body afresh.
 */
#include "desktop/internal/qm/apiread/answer.h"

#include <boost/beast/http/status.hpp>
#include <optional>

#include "base/gotext/space.h"
#include "base/json/record.h"
#include "pkg/api/status.h"

namespace qm::apiread {
namespace {

// The body read as a status document: keys it does not know are ignored, a
// value of the wrong type makes it no status document at all.
std::optional<api::Status> StatusDocument(std::string_view body) {
  base::Expected<api::Status> doc = base::DecodeJSON<api::Status>(body);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

}  // namespace

std::string_view statusText(int status) {
  namespace http = boost::beast::http;
  // Checked before the cast, which would turn -1 into a huge unsigned code.
  if (status < 0) return {};
  const http::status s = http::int_to_status(static_cast<unsigned>(status));
  // int_to_status gives unknown for a code outside its list, such as 432.
  if (s == http::status::unknown) return {};
  const auto text = http::obsolete_reason(s);
  return std::string_view(text.data(), text.size());
}

std::string answerMessage(int status, std::string_view body) {
  // Kind is not checked here, so {"kind":"Other","message":"m"} still yields m, although
  // answerReason gives nothing for it.
  if (std::optional<api::Status> doc = StatusDocument(body); doc && !doc->Message.empty()) {
    return doc->Message;
  }
  std::string_view text = base::TrimSpace(body);
  // Trimming came first, so this line is blank only when the whole body is. Without a newline find
  // gives npos and all the text stays.
  text = text.substr(0, text.find('\n'));
  if (!text.empty()) return std::string(text);
  return std::to_string(status) + " " + std::string(statusText(status));
}

std::string answerReason(std::string_view body) {
  std::optional<api::Status> doc = StatusDocument(body);
  if (doc && doc->Kind == "Status") return doc->Reason;
  return {};
}

bool answerMissingRoute(int status, std::string_view body) {
  if (status != 404 && status != 405) return false;
  std::optional<api::Status> doc = StatusDocument(body);
  return !doc || doc->Kind != "Status";
}

bool answer::ok() const { return status >= 200 && status <= 299; }
std::string answer::message() const { return answerMessage(status, body); }
std::string answer::reason() const { return answerReason(body); }
bool answer::missingRoute() const { return answerMissingRoute(status, body); }

bool Answer::OK() const { return Status >= 200 && Status <= 299; }
std::string Answer::Message() const { return answerMessage(Status, Body); }
std::string Answer::Reason() const { return answerReason(Body); }

}  // namespace qm::apiread
