// One server-side websocket connection after the upgrade: the client sends
// binary messages, the server sends binary messages and close frames.
//
//   websocket::Conn conn(in, websocket::SocketWriter(socket, ctx));
//   std::array<char, 32 << 10> buf;
//   auto n = conn.Read(buf);             // payload bytes, boundaries not kept
//   if (!n && base::Is(n.error(), base::ErrEOF)) ...  // the client closed
//   conn.WriteBinary(output);
//   conn.WriteClose(websocket::CloseInternalError, "the attach did not start");
//
// Departures from the full protocol that the relay wants: text messages are
// refused (close 1003); fragmented, oversized or unknown control frames are
// protocol errors (close 1002); length fields longer than needed are
// accepted; a received close code that may not be sent is answered with
// 1000; unsolicited pongs are dropped; there is no limit on message size
// (the caller's buffer bounds each read). Server frames are final and
// unmasked. The socket itself is the caller's to close.
//
// Thread-safety: one thread reads; writes may come from any thread, each
// frame's bytes stay together, and the first close frame is the last frame
// written.
#ifndef INTERNAL_WEBSOCKET_CONN_H_
#define INTERNAL_WEBSOCKET_CONN_H_

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>

#include "base/error.h"
#include "base/net/buffered_reader.h"
#include "internal/websocket/write_func.h"

namespace qm::websocket {

inline constexpr std::uint8_t opContinuation = 0;
inline constexpr std::uint8_t opText = 1;
inline constexpr std::uint8_t opBinary = 2;
inline constexpr std::uint8_t opClose = 8;
inline constexpr std::uint8_t opPing = 9;
inline constexpr std::uint8_t opPong = 10;

inline constexpr std::uint16_t CloseNormal = 1000;
inline constexpr std::uint16_t CloseProtocolError = 1002;
inline constexpr std::uint16_t CloseUnsupported = 1003;
inline constexpr std::uint16_t CloseInternalError = 1011;

inline constexpr std::size_t maxControlPayload = 125;
inline constexpr std::size_t closeCodeBytes = 2;
inline constexpr std::size_t maxServerHeaderSize = 10;
inline constexpr std::size_t maxCloseReasonBytes = 123;

inline const base::Error ErrTextMessage{"websocket: a text message on a binary connection"};
inline const base::Error ErrProtocol{"websocket: protocol error"};
inline const base::Error ErrUnsendableClose{"websocket: a close frame may not carry this"};
inline const base::Error errClosed{"websocket: the close frame has been sent"};

// Whether a server may send code in a close frame: 1000-1003, 1007-1011 and
// 3000-4999.
bool closeCodeSendable(int code);

class Conn {
 public:
  // r holds the client's bytes (those that came with the upgrade request
  // first) and must outlive the Conn.
  Conn(base::BufferedReader& r, WriteFunc w);
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Payload bytes of the client's binary messages as one stream. The first
  // failure is kept and returned by every later call: base::ErrEOF after the
  // client's close frame has been answered, ErrProtocol, ErrTextMessage, or
  // a read error (base::ErrUnexpectedEOF inside a payload).
  // REQUIRES: one reading thread.
  base::Expected<std::size_t> Read(std::span<char> buf);

  // One unfragmented binary message. errClosed once a close frame was sent.
  base::Expected<> WriteBinary(std::string_view data);

  // A close frame with code and reason; a code that may not be sent, a
  // reason over 123 bytes or not UTF-8 is refused with ErrUnsendableClose
  // and nothing is written.
  base::Expected<> WriteClose(std::uint16_t code, std::string_view reason);

 private:
  base::Expected<> nextFrame();
  base::Expected<> writeFrame(std::uint8_t opcode, std::string_view payload);
  base::Expected<> writeClose(std::uint16_t code);
  // Sends a close frame with code (its failure ignored) and gives ErrProtocol.
  base::Error fail(std::uint16_t code);

  base::BufferedReader& r;
  WriteFunc w;
  std::uint64_t remaining = 0;
  std::array<unsigned char, 4> mask{};
  std::size_t maskPos = 0;
  bool inMessage = false;
  std::optional<base::Error> err;
  std::mutex wmu;
  bool closed = false;  // guarded by wmu
};

}  // namespace qm::websocket

#endif  // INTERNAL_WEBSOCKET_CONN_H_
