// What the session writes share: the read of the session before and between
// writes, the decode of the daemon's answer, and the step after a conflict.
//
// Package-internal.
//
// Thread-safety: pure functions over their arguments.
#ifndef DESKTOP_INTERNAL_QM_SESSIONWRITE_SESSION_READ_H_
#define DESKTOP_INTERNAL_QM_SESSIONWRITE_SESSION_READ_H_

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "internal/backoff/backoff.h"
#include "pkg/api/object.h"

namespace qm::sessionwrite {

// The session as the daemon answered it, or why it could not be had.
base::Expected<api::Object> decodeSession(std::string_view body);

// The session, or the refusal Doc that ends the write.
struct sessionRead {
  std::optional<api::Object> obj{};
  apiread::Doc refusal{};
};

// A GET of the session. The first read's transport failure is a refusal
// with the control plane's sentence; a read after a write fails with
// errStoppedAnswering instead.
base::Expected<sessionRead> readSession(const base::Context& ctx, const apiread::Exchange& send,
                                        std::string_view ns, std::string_view name,
                                        std::string_view label, bool after_write);

// What follows a conflict: the session read afresh (try again), the
// sentence that ends the write, or the refusal of the read.
struct afterConflict {
  std::optional<api::Object> obj{};
  std::optional<std::string> failure{};
  apiread::Doc refusal{};
};

// Waits out the back-off (made at the first wait and kept in wait), then
// reads the session again. A context that ends, a daemon that stops
// answering and a session that moved to another origin end the write.
afterConflict retryAfterConflict(const base::Context& ctx, const apiread::Exchange& send,
                                 std::optional<backoff::Backoff>& wait, std::string_view ns,
                                 std::string_view name, std::string_view label,
                                 std::string_view origin, const std::string& conflict_message);

}  // namespace qm::sessionwrite

#endif  // DESKTOP_INTERNAL_QM_SESSIONWRITE_SESSION_READ_H_
