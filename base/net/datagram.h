// Unix datagram sockets: each Send is one message and each Receive takes one
// whole message, as network frames between a machine and its device want.
//
//   auto [host, device] = *base::DatagramPair();  // device's Fd() goes to the NIC
//   host.Send(ctx, frame);
//   std::array<std::byte, 65536> buf;
//   auto n = device.Receive(ctx, buf);             // one frame
//
//   auto server = base::BindUnixDatagram(dir + "/nic.sock");
//   auto client = base::DialUnixDatagram(dir + "/nic.sock");
//   client->Send(ctx, hello);
//   auto from = server->ReceiveFrom(ctx, buf);     // from->sender answers back
//   server->SendTo(ctx, reply, from->sender);
//
// A message longer than the buffer fails with ErrTruncated (and is gone).
// Closing (or destroying) a bound socket removes its file if it is still ours.
// Blocking, deadlines and the errors of cut-off calls are those of Socket.
//
// Thread-safety: as BasicSocket.
#ifndef BASE_NET_DATAGRAM_H_
#define BASE_NET_DATAGRAM_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/net/basic_socket.h"
#include "base/net/errors.h"

namespace base {

class DatagramSocket : public BasicSocket {
 public:
  // What ReceiveFrom took: the message's size and who sent it ("@..." for an
  // abstract or automatically bound sender, empty for an unnamed one).
  struct Received {
    std::size_t size = 0;
    std::string sender;
  };

  DatagramSocket();
  DatagramSocket(DatagramSocket&&) noexcept;
  DatagramSocket& operator=(DatagramSocket&&) noexcept;
  ~DatagramSocket();

  // Takes ownership of a unix datagram socket from elsewhere; makes it
  // non-blocking. On failure fd is closed.
  static Expected<DatagramSocket> Adopt(int fd);

  // One message to the connected peer, waiting while the peer's queue is full.
  Expected<> Send(const Context& ctx, std::span<const std::byte> message);
  // One message to the socket bound at path.
  Expected<> SendTo(const Context& ctx, std::span<const std::byte> message, std::string_view path);
  // One message, waiting until one arrives; its size.
  Expected<std::size_t> Receive(const Context& ctx, std::span<std::byte> buffer);
  Expected<Received> ReceiveFrom(const Context& ctx, std::span<std::byte> buffer);

  // Sets SO_SNDBUF and SO_RCVBUF (the kernel doubles what it is given).
  Expected<> SetBufferSizes(int send, int receive);

  // For the factories of base/net.
  DatagramSocket(std::unique_ptr<net_internal::FdCore> core, SocketFile file);
};

// Two connected unix datagram sockets.
Expected<std::pair<DatagramSocket, DatagramSocket>> DatagramPair();
// A datagram socket bound at path ("@name" for an abstract one), unconnected:
// it receives from anyone and answers with SendTo.
Expected<DatagramSocket> BindUnixDatagram(std::string_view path);
// A datagram socket connected to the one bound at path, itself bound to an
// automatic abstract name so that the other side can answer.
Expected<DatagramSocket> DialUnixDatagram(std::string_view path);

}  // namespace base

#endif  // BASE_NET_DATAGRAM_H_
