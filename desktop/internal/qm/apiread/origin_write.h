// Where a write to a control plane goes, and the reads that come before a
// write.
//
// An object lives at an origin: this device's own store ("self") or a
// control plane that the daemon is connected to. A write to a control plane
// names the daemon's current connection to it, so that a write meant for
// one sign-in never lands on another; when no connection is known, or the
// pinned request never reaches the daemon, the write is refused here with a
// sentence the user can act on (an answer of status 412):
//
//   Exchange send = socketExchange(socket);
//   OriginWrite write = ReadOriginWrite(ctx, send, "hub");
//   base::Expected<Answer> a = write.Send(ctx, send, localapi::UpdateAt("hub", ...), body);
//
// Every write that changes an object at a control plane goes through Send
// of OriginWrite; the power writes, deletes and licence acceptance also use
// the package-internal helpers below.
//
// Thread-safety: value types and functions that share nothing.
#ifndef DESKTOP_INTERNAL_QM_APIREAD_ORIGIN_WRITE_H_
#define DESKTOP_INTERNAL_QM_APIREAD_ORIGIN_WRITE_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/answer.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "internal/cli/localapi/devicestatus/status.h"
#include "internal/cli/localapi/request.h"
#include "pkg/api/object.h"

namespace qm::apiread {

// What the user reads when a write to a control plane cannot be pinned to
// the daemon's current connection.
inline constexpr std::string_view controlPlaneSentence =
    "The control plane connection could not be confirmed. Refresh and try again. If this keeps "
    "happening, sign in again.";

// This device's own store.
inline constexpr std::string_view selfOrigin = "self";

// An origin and the daemon's write connection to it (empty when none is
// known).
struct OriginWrite {
  std::string origin{};
  std::string connection{};

  // Sends req through send: unchanged for "self", else pinned to the
  // connection. When the request cannot be pinned, or the pinned request
  // never reached the daemon, the result is a 412 answer carrying
  // controlPlaneSentence with NotSent set (and DispatchFailed when a pinned
  // request was tried), never an error.
  base::Expected<Answer> Send(const base::Context& ctx, const Exchange& send,
                              const localapi::Request& req, std::string_view body) const;

  bool operator==(const OriginWrite&) const = default;
};

// origin with the write connection of the first status origin of that name.
OriginWrite OriginWriteFor(const devicestatus::Status& status, std::string_view origin);
OriginWrite OriginWriteFor(const std::optional<devicestatus::Status>& status,
                           std::string_view origin);

// The write for origin, with its connection read from the device status
// (nothing is read for "self"). A status that cannot be read leaves the
// connection empty, so the write is refused by Send.
OriginWrite ReadOriginWrite(const base::Context& ctx, const Exchange& send,
                            std::string_view origin);

// Send of write, as the package's answer record.
base::Expected<answer> sendOriginWrite(const base::Context& ctx, const Exchange& send,
                                       const OriginWrite& write, const localapi::Request& req,
                                       std::string_view body);

// One object read: the object when the answer was a 2xx that decoded; the
// answer always (for an undecodable 2xx, its status with the decoder's
// error text as body).
struct objectRead {
  std::optional<api::Object> obj{};
  answer a{};
};

// GET req; a transport failure is the error.
base::Expected<objectRead> readObject(const base::Context& ctx, const std::string& socket,
                                      const localapi::Request& req);

// The read that comes before a write: the object, or a failed Doc with no
// object. An origin other than "self" (empty included) turns a transport
// failure or a 404 into the control plane's refusal; for "self" they are
// errors matching ErrNotSent.
struct beforeWrite {
  std::optional<api::Object> obj{};
  apiread::Doc doc{};
};
base::Expected<beforeWrite> readBeforeWrite(const base::Context& ctx, const std::string& socket,
                                            const localapi::Request& req, std::string_view label,
                                            std::string_view origin);

// The object's origin, "self" when it names none.
std::string originOf(const api::Object& obj);
// spec.node when it is a string, else empty.
std::string boundNode(const api::Object& obj);
// A 409 whose status document has the reason "Conflict": another writer
// got there first, so the write may be made again on a fresh read.
bool conflict(const answer& a);
// Whether a delete's answer says the object is still being deleted (an
// empty body says it is gone).
base::Expected<bool> deletePending(const answer& a);

}  // namespace qm::apiread

#endif  // DESKTOP_INTERNAL_QM_APIREAD_ORIGIN_WRITE_H_
