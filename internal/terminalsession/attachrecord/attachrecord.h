// The attach record stream: how one attach child multiplexes the pane
// connections (clients) of a terminal session over its standard input and
// output. Each record is a kind byte, the client number and the payload
// length as base-128 varints, then the payload:
//
//   std::string wire;
//   attachrecord::Append(wire, {.Kind = attachrecord::Data, .Client = 5, .Payload = "abc"});
//   // wire == "d\x05\x03abc"
//
//   attachrecord::Reader reader(ReadFromPipe);   // a 4096-byte buffer over it
//   auto record = reader.Next();
//   if (!record && base::Is(record.error(), base::ErrEOF)) ...   // ended between records
//   if (!record && base::Is(record.error(), attachrecord::ErrMalformed)) ...
//
// Thread-safety: Append and ParseEnd are pure. A Reader is used by one
// thread at a time.
#ifndef INTERNAL_TERMINALSESSION_ATTACHRECORD_ATTACHRECORD_H_
#define INTERNAL_TERMINALSESSION_ATTACHRECORD_ATTACHRECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qm::attachrecord {

using Kind = char;
// A new client with this number joins the session (empty payload).
inline constexpr Kind Open = 'o';
// Input of a client (to the child) or output for it (from the child).
inline constexpr Kind Data = 'd';
// The client leaves (empty payload).
inline constexpr Kind Close = 'c';
// The end of a client's attach: a status byte (0 ended, 1 failed) and a line.
inline constexpr Kind End = 'e';

// The largest payload one record may carry.
inline constexpr std::size_t MaxPayload = 65536;

// The serving end's limit on input it holds for one client.
inline constexpr std::size_t ClientInputBytes = 1 << 20;
extern const base::Error ErrClientOverran;

// Every decoding failure matches this and reads "malformed attach record: "
// followed by what was wrong.
inline const base::Error ErrMalformed{"malformed attach record"};

struct Record {
  attachrecord::Kind Kind = Data;
  std::uint64_t Client = 0;
  std::string Payload;

  friend bool operator==(const Record&, const Record&) = default;
};

// Appends the wire form of r to dst. The payload bound is the caller's to
// keep.
void Append(std::string& dst, const Record& r);

// The status and line of an End payload.
struct EndPayload {
  bool failed = false;
  std::string line;
};
base::Expected<EndPayload> ParseEnd(std::string_view payload);

// Reads what is there into buf, waiting for at least one byte; 0 at the end
// of the stream.
using ReadFunc = std::function<base::Expected<std::size_t>(std::span<char> buf)>;

class Reader {
 public:
  explicit Reader(ReadFunc read);

  // The next record. The end of the stream between two records is
  // base::ErrEOF; read errors come back unchanged; every other failure
  // matches ErrMalformed. Decoding does not resynchronise after a failure.
  base::Expected<Record> Next();

 private:
  enum class Got { kByte, kEnd, kError };
  // One byte into *b; kEnd at the end of the stream, kError with error_ set.
  Got ReadByte(unsigned char* b);
  base::Expected<std::uint64_t> ReadVarint();
  base::Expected<> ReadExactly(std::span<char> out);
  // Refills the buffer; false at the end of the stream or on an error
  // (error_ set).
  bool Fill();

  ReadFunc read_;
  std::array<char, 4096> buf_;
  std::size_t start_ = 0;
  std::size_t end_ = 0;
  std::optional<base::Error> error_;
};

}  // namespace qm::attachrecord

#endif  // INTERNAL_TERMINALSESSION_ATTACHRECORD_ATTACHRECORD_H_
