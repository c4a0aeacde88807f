/*
 * Encodes and decodes the attach record stream. Append writes kind, client number, length and
 * payload, and Reader::Next takes them back in that order through one buffer, where start_ to end_
 * marks the bytes read from the stream but not yet consumed. A failed refill is parked in error_,
 * and whoever reports it empties error_ with std::exchange, so that a later end of stream is not
 * taken for the old error.
 */
#include "internal/terminalsession/attachrecord/attachrecord.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/gotext/quote.h"
#include "base/net/errors.h"

namespace qm::attachrecord {

const base::Error ErrClientOverran{fmt::format(
    "the client sent over {} bytes its terminal server had not taken", ClientInputBytes)};

namespace {

// "malformed attach record: <detail>", matching ErrMalformed.
base::Error malformed(std::string_view detail) {
  return base::Error(fmt::format("{}: {}", ErrMalformed.Sentence(), detail)).Also(ErrMalformed);
}

base::Error endedInside() { return malformed("the stream ended inside a record"); }

// Seven bits go into each byte, lowest group first, and a set top bit says that more follow. 300
// is 2 * 128 + 44, so it becomes 0xac 0x02.
void appendVarint(std::string& dst, std::uint64_t v) {
  while (v >= 0x80) {
    dst.push_back(static_cast<char>((v & 0x7f) | 0x80));
    v >>= 7;
  }
  dst.push_back(static_cast<char>(v));
}

bool knownKind(unsigned char k) { return k == Open || k == Data || k == Close || k == End; }

}  // namespace

void Append(std::string& dst, const Record& r) {
  dst.push_back(r.Kind);
  appendVarint(dst, r.Client);
  appendVarint(dst, r.Payload.size());
  dst += r.Payload;
}

base::Expected<EndPayload> ParseEnd(std::string_view payload) {
  if (payload.empty() || (payload[0] != 0 && payload[0] != 1)) {
    return base::Fail(malformed("an end with no status"));
  }
  return EndPayload{.failed = payload[0] == 1, .line = std::string(payload.substr(1))};
}

Reader::Reader(ReadFunc read) : read_(std::move(read)) {}

bool Reader::Fill() {
  // Called only once the buffer is drained, since this drops whatever it still held. Resetting
  // before the read leaves the buffer empty if the read fails.
  start_ = end_ = 0;
  auto n = read_(std::span<char>(buf_));
  if (!n) {
    error_ = n.error();
    return false;
  }
  end_ = *n;
  return end_ > 0;
}

Reader::Got Reader::ReadByte(unsigned char* b) {
  // Fill returns false for the end and for a failure alike; error_ tells them apart.
  if (start_ == end_ && !Fill()) return error_ ? Got::kError : Got::kEnd;
  *b = static_cast<unsigned char>(buf_[start_++]);
  return Got::kByte;
}

base::Expected<std::uint64_t> Reader::ReadVarint() {
  std::uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    unsigned char b;
    switch (ReadByte(&b)) {
      case Got::kEnd:
        return base::Fail(endedInside());
      case Got::kError:
        return base::Fail(*std::exchange(error_, std::nullopt));
      case Got::kByte:
        break;
    }
    // The tenth byte holds the 64th bit alone.
    if (i == 9 && b > 1) return base::Fail(malformed("a number over 64 bits"));
    v |= static_cast<std::uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return v;
  }
  return base::Fail(malformed("a number over 64 bits"));
}

base::Expected<> Reader::ReadExactly(std::span<char> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // A payload longer than the buffer is read straight into its place:
    // one read for what the pipe holds instead of one per buffer.
    if (start_ == end_ && out.size() - done >= buf_.size()) {
      // The bypass needs an empty buffer, because buffered bytes come earlier in the stream. A
      // remainder under 4096 bytes goes through Fill, which may also pick up the start of the next
      // record.
      auto n = read_(out.subspan(done));
      if (!n) return base::Fail(n.error());
      if (*n == 0) return base::Fail(endedInside());
      done += *n;
      continue;
    }
    if (start_ == end_ && !Fill()) {
      if (error_) return base::Fail(*std::exchange(error_, std::nullopt));
      return base::Fail(endedInside());
    }
    const std::size_t n = std::min(end_ - start_, out.size() - done);
    std::memcpy(out.data() + done, buf_.data() + start_, n);
    start_ += n;
    done += n;
  }
  return {};
}

base::Expected<Record> Reader::Next() {
  unsigned char kind;
  switch (ReadByte(&kind)) {
    // Only before the kind byte is the end of the stream base::ErrEOF; after it, the record is cut
    // short and counts as malformed.
    case Got::kEnd:
      return base::Fail(base::ErrEOF);
    case Got::kError:
      return base::Fail(*std::exchange(error_, std::nullopt));
    case Got::kByte:
      break;
  }
  if (!knownKind(kind)) {
    return base::Fail(malformed("kind " + base::QuoteRune(static_cast<char32_t>(kind))));
  }
  auto client = ReadVarint();
  if (!client) return base::Fail(client.error());
  auto length = ReadVarint();
  if (!length) return base::Fail(length.error());
  // Checked before the resize, so that a length from the stream cannot make it allocate more than
  // MaxPayload bytes.
  if (*length > MaxPayload) {
    return base::Fail(
        malformed(fmt::format("a {}-byte payload, over the {}-byte bound", *length, MaxPayload)));
  }
  Record r{.Kind = static_cast<char>(kind), .Client = *client, .Payload = {}};
  r.Payload.resize(*length);
  if (auto ok = ReadExactly(r.Payload); !ok) return base::Fail(ok.error());
  return r;
}

}  // namespace qm::attachrecord
