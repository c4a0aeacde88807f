#include "internal/cli/localapi/socket_path.h"

#include <vector>

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "internal/ownersock/socket_path.h"
#include "internal/sockpath/privatedir/relocation.h"

namespace qm::localapi {
namespace {

// The first eight lower-case hex digits of SHA-256 over "api", a zero byte
// and home as given: the daemon names its pipe the same way.
std::string pipeDigest(std::string_view home) {
  std::string input("api");
  input.push_back('\0');
  input.append(home);
  // SHA-256 fails only when OpenSSL cannot run at all; zeros then still name
  // a pipe, which the dial judges like any other.
  base::Expected<std::string> sum = base::Sha256(input);
  return sum ? base::HexEncode(*sum).substr(0, 8) : std::string(8, '0');
}

}  // namespace

std::string socketPath(std::string_view goos, std::string_view home) {
  if (goos == "windows") return "\\\\.\\pipe\\quarrymint-api-" + pipeDigest(home);
  std::string natural = std::string(home) + "/api.sock";
  if (natural.size() <= maxUnixSocketPath) return natural;
  // The base is not judged here; the guarded dial judges it.
  const std::vector<std::string> bases = privatedir::RelocationBases();
  if (bases.empty()) return natural;
  return bases.front() + "/" + ownersock::movedDirName(home) + "/api.sock";
}

}  // namespace qm::localapi
