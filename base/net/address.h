// Socket addresses from the forms callers write: a unix socket path, or a
// loopback host and a port.
//
//   auto unix = base::UnixAddress("/run/user/1000/qm/api.sock");
//   auto tcp = base::TcpAddress("127.0.0.1", 8080);
//   ::connect(fd, unix->get(), unix->length);
//
// A unix path that begins with "@" names a Linux abstract socket (the "@"
// stands for the leading zero byte and no file is made). Hosts are numeric
// IPv4 or IPv6 addresses (an IPv6 one may be bracketed) or "localhost"
// (127.0.0.1); names are never looked up, so no call here blocks.
//
// Thread-safety: values; free functions without shared state.
#ifndef BASE_NET_ADDRESS_H_
#define BASE_NET_ADDRESS_H_

#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace base {

// The longest path a unix socket address holds, without its terminating zero.
inline constexpr std::size_t kMaxUnixPath = 107;

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  int family() const { return storage.ss_family; }
  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
};

Expected<SocketAddress> UnixAddress(std::string_view path);
Expected<SocketAddress> TcpAddress(std::string_view host, std::uint16_t port);

// The path of a unix address as UnixAddress takes it ("@..." for abstract
// names, empty for an unnamed socket).
std::string UnixPath(const SocketAddress& address);
// The port of an IPv4 or IPv6 address, 0 for other families.
std::uint16_t PortOf(const SocketAddress& address);

}  // namespace base

#endif  // BASE_NET_ADDRESS_H_
