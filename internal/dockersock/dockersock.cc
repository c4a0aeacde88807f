#include "internal/dockersock/dockersock.h"

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "internal/sockpath/privatedir/relocation.h"

namespace qm::dockersock {

std::string HostSocketPath(std::string_view home, std::string_view /*goos*/) {
  std::string natural = std::string(home) + "/docker.sock";
  if (natural.size() <= MaxUnixSocketPath) return natural;
  base::Expected<std::string> base = privatedir::RelocationBase();
  if (!base) return natural;
  return RelocatedSocketPath(home, *base);
}

std::string RelocatedSocketPath(std::string_view home, std::string_view base) {
  return std::string(base) + "/" + relocatedTag(home) + "/docker.sock";
}

std::string relocatedTag(std::string_view home) {
  // SHA-256 fails only when OpenSSL cannot run at all; zeros still name a
  // folder, the same one every time.
  base::Expected<std::string> sum = base::Sha256(home);
  return "qm-" + (sum ? base::HexEncode(sum->substr(0, 6)) : std::string(12, '0'));
}

}  // namespace qm::dockersock
