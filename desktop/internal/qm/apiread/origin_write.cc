/*
 * Sends writes to the origin that holds an object and sorts out the reads around them. A caller
 * first gets an OriginWrite, which ties an origin to a connection from the device status, then
 * reads the object, then sends through that OriginWrite. Failures are sorted by whether the daemon
 * could have acted: an unsent control plane write becomes a local 412, while a lost answer stays
 * an error. The helpers at the end read the answers, so that callers can decide on a retry or a
 * wait.
 */
#include "desktop/internal/qm/apiread/origin_write.h"

#include <chrono>
#include <utility>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "desktop/internal/qm/apiread/device_reads.h"
#include "desktop/internal/qm/apiread/errors.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;

// Makes an answer that no daemon gave. NotSent tells it from a real 412, and dispatch_failed says
// whether a pinned request was tried.
Answer refusedLocally(bool dispatch_failed) {
  return Answer{.Status = 412,
                .Body = std::string(controlPlaneSentence),
                .Header = {},
                .NotSent = true,
                .DispatchFailed = dispatch_failed};
}

}  // namespace

base::Expected<Answer> OriginWrite::Send(const base::Context& ctx, const Exchange& send,
                                         const localapi::Request& req,
                                         std::string_view body) const {
  if (origin == selfOrigin) return send(ctx, req, body);
  // An empty connection cannot be pinned, so the request stops here instead of going out unpinned.
  std::optional<localapi::Request> pinned = req.WithOriginConnection(origin, connection);
  if (!pinned) return refusedLocally(false);
  base::Expected<Answer> got = send(ctx, *pinned, body);
  // Only ErrNotSent proves that nothing happened. Other errors, such as ErrAnswerLost, pass
  // through because the write may have been made.
  if (got || !base::Is(got.error(), ErrNotSent)) return got;
  return refusedLocally(true);
}

OriginWrite OriginWriteFor(const devicestatus::Status& status, std::string_view origin) {
  for (const devicestatus::Origin& o : status.Origins) {
    if (o.Name == origin) return {.origin = std::string(origin), .connection = o.WriteConnection};
  }
  return {.origin = std::string(origin), .connection = ""};
}

OriginWrite OriginWriteFor(const std::optional<devicestatus::Status>& status,
                           std::string_view origin) {
  // An unreadable status is treated like an unknown origin: Send refuses later, so no error is
  // needed here.
  if (!status) return {.origin = std::string(origin), .connection = ""};
  return OriginWriteFor(*status, origin);
}

OriginWrite ReadOriginWrite(const base::Context& ctx, const Exchange& send,
                            std::string_view origin) {
  // Send ignores the connection for "self", so the status request is saved.
  if (origin == selfOrigin) return {.origin = std::string(selfOrigin), .connection = ""};
  return OriginWriteFor(ReadDeviceStatus(ctx, send, 5s), origin);
}

base::Expected<answer> sendOriginWrite(const base::Context& ctx, const Exchange& send,
                                       const OriginWrite& write, const localapi::Request& req,
                                       std::string_view body) {
  base::Expected<Answer> got = write.Send(ctx, send, req, body);
  if (!got) return base::Fail(got.error());
  // NotSent and DispatchFailed are dropped here, so package callers see a local refusal as an
  // ordinary 412 answer.
  return answer{.status = got->Status, .body = std::move(got->Body), .header = got->Header};
}

base::Expected<objectRead> readObject(const base::Context& ctx, const std::string& socket,
                                      const localapi::Request& req) {
  base::Expected<answer> got = exchange(ctx, socket, req, "");
  if (!got) return base::Fail(got.error());
  if (!got->ok()) return objectRead{.obj = std::nullopt, .a = std::move(*got)};
  api::Object obj;
  if (base::Expected<> decoded = api::DecodeObject(got->body, &obj); !decoded) {
    // The 2xx status is kept while obj stays empty. That pair is how readBeforeWrite recognises an
    // object that did not decode.
    return objectRead{
        .obj = std::nullopt,
        .a = answer{.status = got->status, .body = decoded.error().Text(), .header = {}}};
  }
  return objectRead{.obj = std::move(obj), .a = std::move(*got)};
}

base::Expected<beforeWrite> readBeforeWrite(const base::Context& ctx, const std::string& socket,
                                            const localapi::Request& req, std::string_view label,
                                            std::string_view origin) {
  base::Expected<objectRead> read = readObject(ctx, socket, req);
  // A failed read has no answer to look at, so it is tested before the status.
  const bool missing = !read || read->a.status == 404;
  if (missing && origin != selfOrigin) {
    // Without the object we cannot tell which control plane holds it, and
    // running the tool instead could write through a connection the user
    // did not confirm.
    return beforeWrite{
        .obj = std::nullopt,
        .doc = refusal(
            label, answer{.status = 0, .body = std::string(controlPlaneSentence), .header = {}})};
  }
  if (!read) {
    // Nothing has been written yet, so marking the failure ErrNotSent lets the caller fall back to
    // the tool.
    return base::Fail(joinedTo(ErrNotSent, base::Error("the read before the write", read.error())));
  }
  if (read->a.status == 404) {
    return base::Fail(
        joinedTo(ErrNotSent, base::Error(req.Method + " " + req.Target + " found no row")));
  }
  // Must come before the final refusal, which would otherwise treat a 2xx answer as a failed one.
  if (read->a.ok() && !read->obj) {
    return beforeWrite{.obj = std::nullopt, .doc = undecodable(label, base::Error(read->a.body))};
  }
  if (read->obj) return beforeWrite{.obj = std::move(read->obj), .doc = {}};
  // What remains is a status outside 2xx other than 404, such as 403, and the daemon's own message
  // is shown for it.
  return beforeWrite{.obj = std::nullopt, .doc = refusal(label, read->a)};
}

std::string originOf(const api::Object& obj) {
  return obj.Metadata.Origin.empty() ? std::string(selfOrigin) : obj.Metadata.Origin;
}

std::string boundNode(const api::Object& obj) {
  return base::FindString(obj.Spec, "node").value_or("");
}

bool conflict(const answer& a) {
  if (a.status != 409) return false;
  base::Expected<nlohmann::json> doc = base::ParseJSON(a.body);
  // A body that is not JSON gives no reason, so the 409 is final and is not retried.
  if (!doc) return false;
  return base::FindString(*doc, "reason").value_or("") == "Conflict";
}

base::Expected<bool> deletePending(const answer& a) {
  // Checked before decoding, since a blank body is a valid answer here but would fail to decode as
  // an object.
  if (a.body.find_first_not_of(" \t\r\n") == std::string::npos) return false;
  api::Object obj;
  if (base::Expected<> decoded = api::DecodeObject(a.body, &obj); !decoded) {
    return base::Fail(decoded.error());
  }
  // A returned object without a deletion timestamp also counts as not pending; only the timestamp
  // makes this true.
  return obj.Metadata.DeletionTimestamp.has_value();
}

}  // namespace qm::apiread
