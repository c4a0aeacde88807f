/*
 * Turns socket path and IP address texts into the address structures the socket calls take, and
 * reads the path or port back out. Both directions view one generic storage through the structure
 * for its family, so family and length must agree with the bytes written. No names are looked up.
 */
#include "base/net/address.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>

namespace base {
namespace {

// The bytes before the path count towards an address's length, so lengths are built from this
// offset and taken apart with it.
constexpr std::size_t kPathOffset = offsetof(sockaddr_un, sun_path);

}  // namespace

Expected<SocketAddress> UnixAddress(std::string_view path) {
  if (path.empty()) return Fail("empty unix socket path");
  if (path.size() > kMaxUnixPath) {
    return Fail(fmt::format("unix socket path is {} bytes, more than the {} an address holds",
                            path.size(), kMaxUnixPath));
  }
  SocketAddress address;
  auto* un = reinterpret_cast<sockaddr_un*>(&address.storage);
  un->sun_family = AF_UNIX;
  if (path.front() == '@') {
    // Abstract names are counted, not terminated: the length says where they end.
    un->sun_path[0] = '\0';
    // The leading zero takes the place of the "@", so the size stays the same: "@app" becomes a
    // zero and "app", with a length of kPathOffset + 4.
    std::memcpy(un->sun_path + 1, path.data() + 1, path.size() - 1);
    address.length = static_cast<socklen_t>(kPathOffset + path.size());
  } else {
    // A file path ends at its first zero byte, so one inside would name a different, shorter path.
    if (path.find('\0') != std::string_view::npos) {
      return Fail("unix socket path holds a zero byte");
    }
    std::memcpy(un->sun_path, path.data(), path.size());
    // The extra one counts the terminating zero: "/a" gives kPathOffset + 3.
    address.length = static_cast<socklen_t>(kPathOffset + path.size() + 1);
  }
  return address;
}

Expected<SocketAddress> TcpAddress(std::string_view host, std::uint16_t port) {
  if (host == "localhost") host = "127.0.0.1";
  // Brackets are dropped, as in "[::1]". The size check comes first because front and back need a
  // character to look at.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  // inet_pton needs a terminated string, which a view doesn't promise.
  const std::string text(host);
  SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  // IPv4 is tried first, and the family is set only once the text has parsed. Ports are stored in
  // network byte order.
  if (::inet_pton(AF_INET, text.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
  if (::inet_pton(AF_INET6, text.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return Fail(fmt::format("{:?} is not an IP address", text));
}

std::string UnixPath(const SocketAddress& address) {
  // An unnamed unix socket has an address that ends at the family, with no path bytes to read.
  if (address.family() != AF_UNIX || address.length <= kPathOffset) return "";
  const auto* un = reinterpret_cast<const sockaddr_un*>(&address.storage);
  const std::size_t size = address.length - kPathOffset;
  // The length alone ends an abstract name, so zero bytes inside it are kept. This is the reverse
  // of UnixAddress.
  if (un->sun_path[0] == '\0') return "@" + std::string(un->sun_path + 1, size - 1);
  // The length may include the terminator; strnlen leaves it out and never reads past the size.
  return std::string(un->sun_path, ::strnlen(un->sun_path, size));
}

std::uint16_t PortOf(const SocketAddress& address) {
  switch (address.family()) {
    case AF_INET:
      return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
    case AF_INET6:
      return ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
    default:
      return 0;
  }
}

}  // namespace base
