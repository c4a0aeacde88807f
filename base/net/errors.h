// The sentinels that socket operations of base/net fail with.
//
// Every failed operation returns an Error whose chain names the operation
// ("read", "connect", "accept" ...) and ends in either the system's own error
// (Errno() gives the number) or one of these sentinels, or the context's
// ErrCanceled / ErrDeadlineExceeded when the caller's context ended first:
//
//   auto n = socket.ReadSome(ctx, buf);
//   if (!n && base::Is(n.error(), base::ErrEOF)) return Done();
//   if (!n && base::Is(n.error(), base::ErrTimeout)) return RetryLater();
#ifndef BASE_NET_ERRORS_H_
#define BASE_NET_ERRORS_H_

#include "base/error.h"

namespace base {

// The socket's own deadline (SetDeadline and friends) passed. Distinct from
// ErrDeadlineExceeded, which is the caller's context running out.
inline const Error ErrTimeout{"i/o timeout"};
// The peer closed its side before any byte of this read arrived.
inline const Error ErrEOF{"end of stream"};
// The peer closed its side after part, but not all, of a full read arrived.
inline const Error ErrUnexpectedEOF{"unexpected end of stream"};
// The socket (or listener) was closed, possibly while the operation waited.
inline const Error ErrClosed{"use of closed socket"};
// Interrupt() was called on the socket.
inline const Error ErrInterrupted{"socket operation interrupted"};
// A datagram did not fit the buffer it was read into; its tail is lost.
inline const Error ErrTruncated{"datagram larger than the buffer"};

}  // namespace base

#endif  // BASE_NET_ERRORS_H_
