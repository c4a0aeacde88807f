// A buffered reader over a Socket whose buffered bytes can be looked at
// without consuming them: a server can peek at the first line of a request,
// hand the same bytes to an HTTP parser, and then read what followed the
// request head as a plain stream.
//
//   base::BufferedReader in(socket, ctx);        // a 4096-byte buffer
//   auto head = in.Peek(2);                       // waits for two bytes
//   if (!head) return head.error();
//   in.Discard(2);
//   std::array<char, 512> buf;
//   auto n = in.Read(buf);                        // buffered bytes first
//
// The buffer never grows: Peek of more than Size() bytes fails with
// ErrBufferFull, so the buffer size bounds what a peer can make us hold.
//
// Thread-safety: one thread at a time. The socket's deadlines, Interrupt and
// Close still break off a blocked read from any thread.
#ifndef BASE_NET_BUFFERED_READER_H_
#define BASE_NET_BUFFERED_READER_H_

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket.h"

namespace base {

// Peek asked for more bytes than the buffer holds.
inline const Error ErrBufferFull{"buffer full"};

class BufferedReader {
 public:
  static constexpr std::size_t kDefaultSize = 4096;

  // Reads socket, which must outlive the reader, under ctx.
  BufferedReader(Socket& socket, Context ctx, std::size_t size = kDefaultSize);
  BufferedReader(const BufferedReader&) = delete;
  BufferedReader& operator=(const BufferedReader&) = delete;

  Socket& socket() { return *socket_; }
  void SetContext(Context ctx) { ctx_ = std::move(ctx); }

  // The buffer's size: the most Peek can show.
  std::size_t Size() const { return buf_.size(); }
  // The bytes read from the socket and not yet consumed; never waits.
  std::string_view Buffered() const;

  // The next n bytes, not consumed; waits until they have arrived. Fewer
  // than n bytes before the end of the stream give ErrEOF; n over Size()
  // gives ErrBufferFull at once.
  Expected<std::string_view> Peek(std::size_t n);
  // Consumes n buffered bytes (at most what is buffered).
  void Discard(std::size_t n);

  // Reads at least one byte into out: buffered bytes first, else from the
  // socket (large reads go straight into out). ErrEOF at the end of the
  // stream.
  Expected<std::size_t> Read(std::span<char> out);
  // Fills out whole: ErrEOF when the stream ends before its first byte,
  // ErrUnexpectedEOF when it ends later.
  Expected<> ReadFull(std::span<char> out);

 private:
  // Moves the buffered bytes to the front and reads once more into the rest.
  Expected<> FillOnce();

  Socket* socket_;
  Context ctx_;
  std::vector<char> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

}  // namespace base

#endif  // BASE_NET_BUFFERED_READER_H_
