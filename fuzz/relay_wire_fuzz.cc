// Feeds raw bytes to the relays' readers: as a page's request, read by
// PageRequest under small budgets with its body decoded (chunked or by
// length), and as a daemon's answer, read by DaemonAnswer with its body
// decoded. For any bytes they must not crash, loop or hand out more body
// than the bytes held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/net/dial.h"
#include "desktop/internal/relaywire/daemon_answer.h"
#include "desktop/internal/relaywire/page_request.h"
#include "desktop/internal/sockdial/conn.h"

namespace {

constexpr std::size_t kMax = 64 * 1024;

void asRequest(const std::string& bytes) {
  auto pair = base::SocketPair();
  if (!pair || !pair->second.Write(base::Context(), bytes)) return;
  pair->second.Close();
  auto req = qm::relaywire::PageRequest::ReadHead(pair->first, base::Context(), 4096);
  if (!req) return;
  (*req)->SetBudget(8192);
  std::vector<char> buf(512);
  std::size_t total = 0;
  while (true) {
    auto n = (*req)->ReadBody(buf);
    if (!n || *n == 0) break;
    total += *n;
    if (total > bytes.size()) std::abort();
  }
}

void asAnswer(const std::string& bytes) {
  auto pair = base::SocketPair();
  if (!pair || !pair->second.Write(base::Context(), bytes)) return;
  pair->second.Close();
  auto conn = qm::sockdial::ConnOver(std::move(pair->first));
  auto answer = qm::relaywire::DaemonAnswer::ReadHead(*conn, bytes.size() % 2 == 0);
  if (!answer) return;
  if (qm::relaywire::SanitizeValue(qm::relaywire::StatusLine((*answer)->Status()))
          .find_first_of("\r\n") != std::string::npos) {
    std::abort();
  }
  std::vector<char> buf(512);
  std::size_t total = 0;
  while (true) {
    auto n = (*answer)->ReadBody(buf);
    if (!n || *n == 0) break;
    total += *n;
    if (total > bytes.size()) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMax) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  asRequest(bytes);
  asAnswer(bytes);
  return 0;
}
