/*
 * Builds a home's socket path and recognises a moved one from its address alone. movedSocketPath
 * uses movedDirName for the folder, and relocatedDir tests for that same form, so both rely on the
 * shared prefix and digit count; if they differed, moved folders would go unrecognised.
 */
#include "internal/ownersock/socket_path.h"

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"
#include "internal/sockpath/privatedir/privatedir.h"

namespace qm::ownersock {
namespace {

constexpr std::string_view kMovedPrefix = "qmd-";
constexpr std::size_t kMovedHexDigits = 12;

bool isLowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string movedDirName(std::string_view home) {
  std::string input("daemon", 6);
  // The zero byte is added apart because a C string literal would end at it.
  input.push_back('\0');
  input.append(home);
  // SHA-256 fails only when OpenSSL cannot run at all; a name of zeros then
  // still names a folder that the guarded dial will judge like any other.
  base::Expected<std::string> sum = base::Sha256(input);
  std::string hex = sum ? base::HexEncode(*sum) : std::string(kMovedHexDigits, '0');
  // The first 12 hex digits cover 6 bytes of the hash.
  return std::string(kMovedPrefix) + hex.substr(0, kMovedHexDigits);
}

std::string movedSocketPath(std::string_view home, std::string_view name,
                            const std::function<base::Expected<std::string>()>& relocationBase) {
  std::string file = std::string(name) + ".sock";
  std::string natural = std::string(home) + "/" + file;
  // A path of 100 bytes stays and one of 101 moves; relocationBase is not called for a path that
  // stays.
  if (natural.size() <= maxUnixSocketPath) return natural;
  base::Expected<std::string> base = relocationBase();
  if (!base) return natural;
  return *base + "/" + movedDirName(home) + "/" + file;
}

std::string SocketPath(std::string_view home, std::string_view name) {
  return movedSocketPath(home, name, [] { return privatedir::RelocationBase(); });
}

std::optional<std::string> relocatedDir(std::string_view addr) {
  std::string dir = privatedir::parentDir(addr);
  std::string last = privatedir::baseName(dir);
  // The whole name must be 4 + 12 = 16 characters.
  if (last.size() != kMovedPrefix.size() + kMovedHexDigits || !last.starts_with(kMovedPrefix)) {
    return std::nullopt;
  }
  for (char c : std::string_view(last).substr(kMovedPrefix.size())) {
    if (!isLowerHex(c)) return std::nullopt;
  }
  return dir;
}

}  // namespace qm::ownersock
