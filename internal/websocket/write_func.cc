/*
 * Sends the pieces in batches of up to eight, resuming after each partial send until every byte is
 * out; an error ends the call, and bytes sent before it stay sent.
 */
#include "internal/websocket/write_func.h"

#include <sys/uio.h>

#include <array>
#include <utility>

namespace qm::websocket {

namespace {

// Pieces gathered at a time; a frame has two.
constexpr std::size_t kGathered = 8;

}  // namespace

WriteFunc SocketWriter(base::Socket& socket, base::Context ctx) {
  return [&socket,
          ctx = std::move(ctx)](std::span<const std::string_view> pieces) -> base::Expected<> {
    while (!pieces.empty()) {
      std::array<iovec, kGathered> iov;
      std::size_t count = 0;
      for (; count < pieces.size() && count < kGathered; ++count) {
        iov[count] = {.iov_base = const_cast<char*>(pieces[count].data()),
                      .iov_len = pieces[count].size()};
      }
      std::span<iovec> left(iov.data(), count);
      while (!left.empty()) {
        auto n = socket.WriteSome(ctx, left);
        if (!n) return base::Fail(n.error());
        // Drop what was sent: whole pieces, then the front of the next.
        std::size_t sent = *n;
        // With pieces of 4 and 10 bytes and 9 sent, the first is dropped, sent becomes 5, and the
        // second resumes at its sixth byte with 5 left. An empty piece is dropped too, even when
        // sent is 0.
        while (!left.empty() && sent >= left.front().iov_len) {
          sent -= left.front().iov_len;
          left = left.subspan(1);
        }
        if (!left.empty()) {
          left.front().iov_base = static_cast<char*>(left.front().iov_base) + sent;
          left.front().iov_len -= sent;
        }
      }
      pieces = pieces.subspan(count);
    }
    return {};
  };
}

}  // namespace qm::websocket
