// Feeds raw bytes as a client's frames to the websocket server connection,
// over a socket pair, and reads with buffers of changing sizes. For any bytes
// it must not crash or loop; it never hands over more payload than the
// frames carried, and the first failure sticks: every later read returns it.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/net/buffered_reader.h"
#include "base/net/dial.h"
#include "internal/websocket/conn.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A socket pair holds this much without a reader on the other side.
  if (size == 0 || size > 64 * 1024) return 0;
  auto pair = base::SocketPair();
  if (!pair) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!pair->second.Write(base::Context(), bytes)) return 0;
  pair->second.Close();

  base::BufferedReader in(pair->first, base::Context());
  qm::websocket::Conn conn(
      in, [](std::span<const std::string_view>) -> base::Expected<> { return {}; });
  std::array<char, 300> buf;
  std::size_t got = 0;
  const std::size_t step = 1 + data[0] % buf.size();
  while (true) {
    auto n = conn.Read(std::span<char>(buf.data(), step));
    if (!n) {
      auto again = conn.Read(buf);
      if (again || again.error().Text() != n.error().Text()) std::abort();
      break;
    }
    got += *n;
    if (got > bytes.size()) std::abort();
  }
  return 0;
}
