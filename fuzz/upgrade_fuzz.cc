// Feeds raw bytes as an upgrade request head through ReadRequestHead and
// CheckUpgrade, and as a request line to RequestLinePresents. For any bytes
// they must not crash or loop; a key CheckUpgrade accepts decodes to 16
// bytes; a line that presents the ticket names it in its target.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/crypto/encoding.h"
#include "base/net/buffered_reader.h"
#include "base/net/dial.h"
#include "desktop/internal/bridge/relaysecurity/relaysecurity.h"
#include "internal/websocket/upgrade.h"

namespace {

bool feed(const std::string& bytes, auto&& check) {
  auto pair = base::SocketPair();
  if (!pair) return false;
  if (!pair->second.Write(base::Context(), bytes)) return false;
  pair->second.Close();
  base::BufferedReader in(pair->first, base::Context(), 1024);
  check(in);
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16 * 1024) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  feed(bytes, [](base::BufferedReader& in) {
    auto req = qm::websocket::ReadRequestHead(in);
    if (!req) return;
    auto key = qm::websocket::CheckUpgrade(*req);
    if (!key) return;
    auto raw = base::Base64Decode(*key);
    if (!raw || raw->size() != 16) std::abort();
  });
  feed(bytes, [&](base::BufferedReader& in) {
    const bool presents = qm::relaysecurity::RequestLinePresents(in, "t0ken");
    if (presents && bytes.find("t0ken") == std::string::npos &&
        bytes.find('%') == std::string::npos) {
      std::abort();
    }
  });
  return 0;
}
