// One request as the fake daemon received it.
//
// The fake keeps every request it took in, in arrival order; tests read them
// back to check what a client sent:
//
//   auto requests = daemon.WaitForRequests(1, std::chrono::seconds(2));
//   ASSERT_TRUE(requests.has_value());
//   const RecordedRequest& r = requests->front();
//   EXPECT_EQ(r.path, "/device/v1/status");
//   EXPECT_EQ(r.HeaderValue("x-quarrymint-device-fleet"), "1");
//   EXPECT_EQ(r.QueryValue("limit"), "500");
//
// Thread-safety: a value type; copies may be used from any thread.
#ifndef TESTING_FAKE_DAEMON_RECORDED_REQUEST_H_
#define TESTING_FAKE_DAEMON_RECORDED_REQUEST_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/fake_daemon/response.h"

namespace qmtest {

struct RecordedRequest {
  std::string method;
  // The request target as sent: the path and, after "?", the query.
  std::string target;
  // The target before "?", still escaped.
  std::string path;
  // The target after "?" (empty when there is none), still encoded.
  std::string query;
  // The header fields in the order they arrived.
  std::vector<HeaderField> headers;
  std::string body;
  // The body's length; for a body the fake dropped unread (discard_body)
  // the only trace of it.
  std::uint64_t body_length = 0;
  // True when the fake closed the connection without reading the request
  // (Failure::kCloseBeforeRequest): only the request line is known.
  bool unread = false;

  // The value of the first header field of that name (case-insensitive).
  std::optional<std::string> HeaderValue(std::string_view name) const;
  // The first value of a query parameter, form-decoded ("+" is a space).
  std::optional<std::string> QueryValue(std::string_view name) const;
  // Every value of a query parameter, in order.
  std::vector<std::string> QueryValues(std::string_view name) const;
};

// Form-decodes one query name or value: "+" becomes a space and "%XX" the
// byte it names; a malformed escape is kept as written.
std::string DecodeQueryComponent(std::string_view text);

}  // namespace qmtest

#endif  // TESTING_FAKE_DAEMON_RECORDED_REQUEST_H_
