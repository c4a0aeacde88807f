// One request of the page, read from a relay's connection: the head parsed by
// Beast within a byte budget, then the body, decoded from its framing, read
// piece by piece under the budget that remains.
//
//   auto req = PageRequest::ReadHead(page, ctx, 64 * 1024);
//   if (!req) return writeBare(400);
//   (*req)->SetBudget(2 * 1024 * 1024);
//   std::array<char, 32768> buf;
//   while (auto n = (*req)->ReadBody(buf); n && *n > 0) ...
//
// A head is refused (as unreadable) when it folds a header line over the
// next, when it frames its body two ways (Content-Length and
// Transfer-Encoding), repeats Content-Length, or names a transfer coding
// other than chunked alone: such a head could be read differently by the
// daemon, and the relays re-frame every body anyway.
//
// Thread-safety: one thread at a time; the socket may be closed from any.
#ifndef DESKTOP_INTERNAL_RELAYWIRE_PAGE_REQUEST_H_
#define DESKTOP_INTERNAL_RELAYWIRE_PAGE_REQUEST_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/net/socket.h"

namespace qm::relaywire {

// A header field as sent: name and value.
using Field = std::pair<std::string, std::string>;

// "content-type" and "CONTENT-TYPE" both give "Content-Type".
std::string Canonical(std::string_view name);

// ReadHead's error when the peer sent not one byte before it left or its
// time ran out.
inline const base::Error ErrNothingSent{"the connection sent nothing"};
// ReadHead's error when atRequestLine refused the request.
inline const base::Error ErrRequestLineRefused{"the request line was refused"};

// Asked with the request target as soon as the request line is in, before
// the rest of the head is read; false ends the read.
using RequestLineCheck = std::function<bool(std::string_view target)>;

class PageRequest {
 public:
  // Reads and parses one request head, reading at most headBudget bytes.
  // REQUIRES: page outlives the request.
  static base::Expected<std::unique_ptr<PageRequest>> ReadHead(
      base::Socket& page, const base::Context& ctx, std::size_t headBudget,
      const RequestLineCheck& atRequestLine = {});
  ~PageRequest();

  const std::string& Method() const { return method_; }
  const std::string& Target() const { return target_; }
  const std::vector<Field>& Fields() const { return fields_; }
  // Every value of the field named name (compared in canonical form).
  std::vector<std::string> Values(std::string_view name) const;
  // The first value, or empty.
  std::string Value(std::string_view name) const;
  bool Has(std::string_view name) const;

  // The declared length, when the body is framed by one.
  std::optional<std::uint64_t> ContentLength() const;
  bool Chunked() const;
  // Whether a body follows at all.
  bool HasBody() const;

  // The bytes that may be read from the socket from now on (head bytes
  // already read count against the earlier budget only).
  void SetBudget(std::uint64_t bytes);
  // Reads decoded body bytes into out: 0 at the end of the body.
  base::Expected<std::size_t> ReadBody(std::span<char> out);

  struct Impl;

 private:
  explicit PageRequest(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string method_;
  std::string target_;
  std::vector<Field> fields_;
};

}  // namespace qm::relaywire

#endif  // DESKTOP_INTERNAL_RELAYWIRE_PAGE_REQUEST_H_
