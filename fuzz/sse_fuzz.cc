// Feeds raw bytes to the event-stream reader as the body of a stream the
// daemon opened: the answer reader in both framings, the line scanner with
// its budget, and the event parser. For any bytes it must not crash, throw
// or loop, every event must be well formed, and with a budget larger than
// the input the events must be exactly those of a plain reading of the
// event-stream format, done here line by line without any buffering.
//
// The first input byte picks the framing (close-delimited or chunked), the
// size of the chunks, how many bytes each read hands over, and the budget.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/net/errors.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/qm/apiread/line_scanner.h"
#include "desktop/internal/qm/apiread/stream.h"
#include "desktop/internal/sockdial/conn.h"

namespace {

using qm::apiread::Event;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

class BytesConn final : public qm::sockdial::Conn {
 public:
  BytesConn(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}

  base::Expected<std::size_t> Read(std::span<std::byte> buffer) override {
    if (at_ == bytes_.size()) return base::Fail(base::ErrEOF);
    const std::size_t n = std::min({buffer.size(), bytes_.size() - at_, piece_});
    std::memcpy(buffer.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
  }
  base::Expected<> Write(std::span<const std::byte>) override { return {}; }
  base::Expected<> SetDeadline(std::optional<base::SteadyTime>) override { return {}; }
  void Close() override {}

 private:
  const std::string bytes_;
  std::size_t at_ = 0;
  const std::size_t piece_;
};

std::string Hex(std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[n % 16]);
    n /= 16;
  } while (n > 0);
  return out;
}

// The events of body read the plain way; `ended` tells whether the body
// ended (the reader then reports the end of the stream), which it always
// does here.
std::vector<Event> Reference(std::string_view body) {
  std::vector<std::string> lines;
  while (!body.empty()) {
    const std::size_t nl = body.find('\n');
    std::string_view line = body.substr(0, nl);
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.emplace_back(line);
  }
  std::vector<Event> events;
  std::string name;
  std::optional<std::string> data;
  for (const std::string& l : lines) {
    const std::string_view line = l;
    if (line.empty()) {
      if (data) events.push_back(Event{.Name = name, .Data = data});
      name.clear();
      data.reset();
      continue;
    }
    if (line[0] == ':') {
      if (name.empty() && !data) events.push_back(Event{});
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::string_view field = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
    if (field == "data") {
      data = data ? *data + "\n" + std::string(value) : std::string(value);
    } else if (field == "event") {
      name = value;
    }
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t knobs = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool chunked = knobs & 1;
  const std::size_t chunk = 1 + ((knobs >> 1) & 7) * 5;
  const std::size_t piece = (knobs & 0x30) == 0 ? 1 << 16 : 1 + ((knobs >> 4) & 3) * 3;
  const bool small_budget = knobs & 0x40;
  const std::size_t budget = small_budget ? 16 : size + 16;

  std::string wire = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
  if (chunked) {
    wire += "Transfer-Encoding: chunked\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      const std::string_view part = body.substr(at, chunk);
      wire += Hex(part.size()) + "\r\n" + std::string(part) + "\r\n";
    }
    wire += "0\r\n\r\n";
  } else {
    wire += "\r\n" + std::string(body);
  }
  const qm::apiread::Dialer dial =
      [&](const base::Context&,
          const std::string&) -> base::Expected<std::unique_ptr<qm::sockdial::Conn>> {
    return std::make_unique<BytesConn>(wire, piece);
  };

  base::Expected<qm::apiread::Followed> opened =
      qm::apiread::Follow(base::Context(), "fuzz", {.Method = "GET", .Target = "/watch"},
                          std::chrono::seconds(1), std::chrono::seconds(1), budget, dial);
  Check(opened.has_value() && opened->stream != nullptr);
  qm::apiread::Stream& stream = *opened->stream;

  std::vector<Event> events;
  base::Expected<Event> e;
  // Every event takes at least one line, so the stream ends within this.
  for (std::size_t rounds = 0; (e = stream.Next()); ++rounds) {
    Check(rounds <= body.size());
    Check(e->Name.find('\n') == std::string::npos);
    Check(!e->KeepAlive() || e->Name.empty());
    events.push_back(std::move(*e));
  }
  if (small_budget) {
    Check(base::Is(e.error(), base::ErrEOF) || base::Is(e.error(), qm::apiread::ErrTooLong));
  } else {
    Check(base::Is(e.error(), base::ErrEOF));
    Check(events == Reference(body));
  }
  stream.Close();
  stream.Close();
  return 0;
}
