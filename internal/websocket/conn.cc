/*
 * Turns the client's masked frames into one stream of payload bytes and writes unmasked frames
 * back. Read calls nextFrame until a data frame has bytes to give, then hands them out piecewise,
 * with remaining, mask and maskPos holding the place between calls. Control frames are consumed
 * whole in nextFrame, which answers pings and closes itself, so a Read can also write. Outgoing
 * frames all pass through writeFrame, whose lock and closed flag keep them whole and stop them
 * after a close frame.
 */
#include "internal/websocket/conn.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/gotext/utf8.h"
#include "base/net/errors.h"

namespace qm::websocket {

// Used in both directions: WriteClose refuses a code outside these ranges, while nextFrame
// replaces a received one with 1000 in its answer.
bool closeCodeSendable(int code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) ||
         (code >= 3000 && code <= 4999);
}

namespace {

// XORs p with the masking key, whose cycle stands at pos for p's first byte,
// eight bytes at a time: a pasted block is unmasked at memory speed.
void unmask(std::span<char> p, const std::array<unsigned char, 4>& mask, std::size_t pos) {
  std::array<unsigned char, 8> turned;
  // Turns the mask so that turned[0] belongs to p[0]: pos 3 gives mask bytes 3, 0, 1, 2, 3, 0, 1,
  // 2. Eight is a multiple of four, so the same key fits every word.
  for (std::size_t i = 0; i < turned.size(); ++i) turned[i] = mask[(pos + i) % 4];
  std::uint64_t key;
  std::memcpy(&key, turned.data(), sizeof key);
  std::size_t i = 0;
  for (; i + sizeof key <= p.size(); i += sizeof key) {
    std::uint64_t word;
    std::memcpy(&word, p.data() + i, sizeof word);
    word ^= key;
    std::memcpy(p.data() + i, &word, sizeof word);
  }
  // i is a multiple of 8 here, so the tail starts again at turned[0]: of 11 bytes, the last three
  // use turned[0] to turned[2].
  for (; i < p.size(); ++i) p[i] ^= static_cast<char>(turned[i % 8]);
}

}  // namespace

Conn::Conn(base::BufferedReader& reader, WriteFunc writer) : r(reader), w(std::move(writer)) {}

base::Error Conn::fail(std::uint16_t code) {
  (void)writeClose(code);
  return ErrProtocol;
}

base::Expected<> Conn::nextFrame() {
  std::array<unsigned char, 8> head{};
  auto full = [&](std::size_t n) {
    return r.ReadFull(std::span<char>(reinterpret_cast<char*>(head.data()), n));
  };
  if (auto ok = full(2); !ok) return base::Fail(ok.error());
  // Taken out now, because an extended length is read over the same bytes of head.
  const bool final = (head[0] & 0x80) != 0;
  const std::uint8_t opcode = head[0] & 0x0f;
  if ((head[0] & 0x70) != 0 || (head[1] & 0x80) == 0) return base::Fail(fail(CloseProtocolError));

  std::uint64_t length = head[1] & 0x7f;
  if (length >= 126) {
    const std::size_t n = length == 126 ? 2 : 8;
    if (auto ok = full(n); !ok) return base::Fail(ok.error());
    length = 0;
    // Big-endian: the bytes 0x01 0x2c give 1 << 8 | 0x2c = 300.
    for (std::size_t i = 0; i < n; ++i) length = length << 8 | head[i];
    // head[0] is now the highest byte of the 64-bit length, whose top bit must be clear.
    if (n == 8 && (head[0] & 0x80) != 0) return base::Fail(fail(CloseProtocolError));
  }
  if (auto ok = r.ReadFull(std::span<char>(reinterpret_cast<char*>(mask.data()), mask.size()));
      !ok) {
    return base::Fail(ok.error());
  }
  maskPos = 0;

  switch (opcode) {
    case opContinuation:
    case opBinary:
      // One test for two rules: a continuation needs an open message, and a binary frame needs
      // that none is open. Control frames leave inMessage alone, so they may come between
      // fragments.
      if ((opcode == opContinuation) != inMessage) return base::Fail(fail(CloseProtocolError));
      inMessage = !final;
      remaining = length;
      return {};
    case opText:
      if (inMessage) return base::Fail(fail(CloseProtocolError));
      (void)writeClose(CloseUnsupported);
      return base::Fail(ErrTextMessage);
    case opClose:
    case opPing:
    case opPong:
      break;
    default:
      return base::Fail(fail(CloseProtocolError));
  }

  // Checked before the payload is allocated, so a client's length field cannot ask for more than
  // 125 bytes here.
  if (!final || length > maxControlPayload) return base::Fail(fail(CloseProtocolError));
  std::string payload(length, '\0');
  if (auto ok = r.ReadFull(payload); !ok) {
    // The stream ended inside a frame, which must not look like the orderly end that ErrEOF
    // reports.
    return base::Fail(base::Is(ok.error(), base::ErrEOF) ? base::ErrUnexpectedEOF : ok.error());
  }
  unmask(payload, mask, 0);

  if (opcode == opPing) {
    // errClosed is let pass: once our close frame is out no pong may follow, but reading goes on.
    if (auto ok = writeFrame(opPong, payload); !ok && !base::Is(ok.error(), errClosed)) {
      return base::Fail(ok.error());
    }
    return {};
  }
  if (opcode == opPong) return {};

  if (payload.size() == 1) return base::Fail(fail(CloseProtocolError));
  std::uint16_t code = CloseNormal;
  if (payload.size() >= closeCodeBytes) {
    // Without the unsigned casts a byte such as 0xe8 could be sign-extended and spoil the high
    // byte; 0x03 0xe8 must give 1000.
    code = static_cast<std::uint16_t>(static_cast<unsigned char>(payload[0]) << 8 |
                                      static_cast<unsigned char>(payload[1]));
    if (!closeCodeSendable(code)) code = CloseNormal;
  }
  (void)writeClose(code);
  return base::Fail(base::ErrEOF);
}

base::Expected<std::size_t> Conn::Read(std::span<char> buf) {
  // The first failure ends the stream even inside a payload: a reader told
  // of a failure must never get later bytes as if none were lost.
  if (err) return base::Fail(*err);
  // A loop, because nextFrame also succeeds with nothing to deliver after a ping, a pong or an
  // empty data frame.
  while (remaining == 0) {
    if (auto ok = nextFrame(); !ok) {
      err = ok.error();
      return base::Fail(*err);
    }
  }
  if (buf.empty()) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), remaining));
  auto n = r.Read(buf.first(want));
  if (!n) {
    err = base::Is(n.error(), base::ErrEOF) ? base::ErrUnexpectedEOF : n.error();
    return base::Fail(*err);
  }
  // A read may stop anywhere in the mask's cycle: after 3 bytes maskPos is 3, after 3 more it is 6
  // % 4 = 2.
  unmask(buf.first(*n), mask, maskPos);
  maskPos = (maskPos + *n) % mask.size();
  remaining -= *n;
  return *n;
}

base::Expected<> Conn::writeFrame(std::uint8_t opcode, std::string_view payload) {
  std::lock_guard lock(wmu);
  if (closed) return base::Fail(errClosed);
  // Set before the write, so no frame follows even when writing the close frame fails.
  if (opcode == opClose) closed = true;

  std::array<char, maxServerHeaderSize> head{};
  std::size_t n = 0;
  head[n++] = static_cast<char>(0x80 | opcode);
  const std::uint64_t length = payload.size();
  if (length <= 125) {
    head[n++] = static_cast<char>(length);
  } else if (length <= 0xffff) {
    head[n++] = 126;
    // A payload of 300 bytes gets the header bytes 0x82 (for binary), 126, 1, 44.
    head[n++] = static_cast<char>(length >> 8);
    head[n++] = static_cast<char>(length & 0xff);
  } else {
    head[n++] = 127;
    for (int shift = 56; shift >= 0; shift -= 8) head[n++] = static_cast<char>(length >> shift);
  }
  // One write per frame: a header written on its own leaves the payload
  // waiting for the peer's delayed acknowledgement, tens of milliseconds
  // on every keystroke's echo. Gathered, so the payload is not copied.
  const std::string_view pieces[] = {std::string_view(head.data(), n), payload};
  return w(pieces);
}

base::Expected<> Conn::writeClose(std::uint16_t code) {
  const char payload[2] = {static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  return writeFrame(opClose, std::string_view(payload, 2));
}

base::Expected<> Conn::WriteBinary(std::string_view data) { return writeFrame(opBinary, data); }

base::Expected<> Conn::WriteClose(std::uint16_t code, std::string_view reason) {
  // The checks all come before writeFrame, so a refusal leaves closed unset and a valid WriteClose
  // can still follow.
  if (!closeCodeSendable(code)) {
    return base::Fail(base::Error(fmt::format("{}: code {}", ErrUnsendableClose.Sentence(), code))
                          .Also(ErrUnsendableClose));
  }
  if (reason.size() > maxCloseReasonBytes) {
    return base::Fail(
        base::Error(fmt::format("{}: a reason of {} bytes, over {}", ErrUnsendableClose.Sentence(),
                                reason.size(), maxCloseReasonBytes))
            .Also(ErrUnsendableClose));
  }
  if (!base::ValidUTF8(reason)) {
    return base::Fail(base::Error(ErrUnsendableClose.Sentence() + ": a reason that is not UTF-8")
                          .Also(ErrUnsendableClose));
  }
  std::string payload{static_cast<char>(code >> 8), static_cast<char>(code & 0xff)};
  payload += reason;
  return writeFrame(opClose, payload);
}

}  // namespace qm::websocket
