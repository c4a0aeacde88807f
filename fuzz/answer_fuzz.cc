// Feeds raw bytes to the daemon exchange as the daemon's answer: the HTTP
// head and body reader, the body bound and the reading of refusals. For any
// bytes the exchange must not crash or throw, must end either with an
// answer or with an error that says the answer was lost (the request always
// goes out whole here), and an answer must have something to show.
//
// The first input byte picks how many bytes each read of the connection
// hands over, so the parser also meets answers cut at every point.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/net/errors.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "desktop/internal/sockdial/conn.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// A connection whose peer answers with fixed bytes, piece by piece, and
// then closes; what is written to it is dropped.
class BytesConn final : public qm::sockdial::Conn {
 public:
  BytesConn(std::string_view bytes, std::size_t piece) : bytes_(bytes), piece_(piece) {}

  base::Expected<std::size_t> Read(std::span<std::byte> buffer) override {
    if (bytes_.empty()) return base::Fail(base::ErrEOF);
    const std::size_t n = std::min({buffer.size(), bytes_.size(), piece_});
    std::memcpy(buffer.data(), bytes_.data(), n);
    bytes_.remove_prefix(n);
    return n;
  }
  base::Expected<> Write(std::span<const std::byte>) override { return {}; }
  base::Expected<> SetDeadline(std::optional<base::SteadyTime>) override { return {}; }
  void Close() override {}

 private:
  std::string_view bytes_;
  const std::size_t piece_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = data[0] == 0 ? 1 << 16 : data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const qm::apiread::Dialer dial =
      [&](const base::Context&,
          const std::string&) -> base::Expected<std::unique_ptr<qm::sockdial::Conn>> {
    return std::make_unique<BytesConn>(bytes, piece);
  };
  const qm::localapi::Request req{.Method = "POST", .Target = "/apis/x/v1/things"};

  base::Expected<qm::apiread::answer> got =
      qm::apiread::exchange(base::Context(), "fuzz", req, R"({"a":1})", dial);
  if (!got) {
    Check(base::Is(got.error(), qm::apiread::ErrAnswerLost));
    Check(!base::Is(got.error(), qm::apiread::ErrNotSent));
    Check(!got.error().Text().empty());
    return 0;
  }
  Check(got->body.size() <= qm::apiread::maxBody);
  Check(got->body.size() < size);
  Check(!got->message().empty());
  (void)got->reason();
  (void)got->missingRoute();

  // Send reads the same bytes again and sorts a missing route as not sent.
  base::Expected<qm::apiread::Answer> sent =
      qm::apiread::Send(base::Context(), "fuzz", req, R"({"a":1})", dial);
  Check(sent.has_value() != got->missingRoute());
  if (sent) {
    Check(sent->Status == got->status && sent->Body == got->body);
  } else {
    Check(base::Is(sent.error(), qm::apiread::ErrNotSent));
  }
  return 0;
}
