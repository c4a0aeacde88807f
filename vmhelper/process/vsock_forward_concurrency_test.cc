#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <system_error>
#include <vector>

#include "platform/dispatch/queue.h"
#include "testing/descriptor_shortage.h"
#include "vmhelper/common/log.h"
#include "vmhelper/common/vm_folder_test_util.h"
#include "vmhelper/process/apple_machine.h"
#include "vmhelper/process/machine_test_util.h"
#include "vmhelper/process/vsock_forward.h"

namespace vz::test {
namespace {

using namespace std::chrono_literals;

TEST(SpliceTest, HalfClosesEachDirectionAndClosesBothEndsOnceAtTheEnd) {
  int tcpPair[2], guestPair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, tcpPair), 0);
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, guestPair), 0);
  base::UniqueFd client(tcpPair[0]), guest(guestPair[0]);
  std::promise<void> closed;
  std::atomic<int> closes{0};
  auto conn = std::make_shared<GuestConnection>(guestPair[1], [&, fd = guestPair[1]] {
    close(fd);
    if (closes++ == 0) closed.set_value();
  });
  Splice::run(std::make_shared<Splice>(conn, tcpPair[1]));

  ASSERT_TRUE(base::WriteAll(client.get(), "question"));
  shutdown(client.get(), SHUT_WR);
  EXPECT_EQ(ReadAll(guest.get()), "question") << "the guest sees the client's end of stream";
  // The other direction still flows after the half-close.
  ASSERT_TRUE(base::WriteAll(guest.get(), "answer"));
  auto f = closed.get_future();
  EXPECT_EQ(f.wait_for(100ms), std::future_status::timeout) << "closed before the guest ended";
  shutdown(guest.get(), SHUT_WR);
  EXPECT_EQ(ReadAll(client.get()), "answer");
  ASSERT_EQ(f.wait_for(kNever), std::future_status::ready);
  EXPECT_EQ(closes, 1);
}

// The forwarder against the machine on the simulated framework, served on a
// queue standing in for the main queue.
class ForwardTest : public MachineTest {
 protected:
  std::uint16_t Serve(std::uint32_t guestPort, std::chrono::milliseconds timeout = 10s) {
    auto port = serveVsock({.label = "test",
                            .hostPort = 0,
                            .guestPort = guestPort,
                            .main = main_.get(),
                            .machine = [this]() -> GuestMachine& { return *machine_; },
                            .connectTimeout = timeout});
    EXPECT_TRUE(port) << port.error().Text();
    return port.value_or(0);
  }
};

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Sends text and reads the answer to the end: the echo, or "" when the
// forwarder closed the connection without a guest stream.
std::string EchoThrough(std::uint16_t port, const std::string& text) {
  base::UniqueFd client = Dial(port);
  if (!client.valid() || !base::WriteAll(client.get(), text)) return "";
  shutdown(client.get(), SHUT_WR);
  return ReadAll(client.get());
}

TEST_F(ForwardTest, ConnectionsBeyondTheLimitAreRefusedAndLoggedOnce) {
  signal(SIGPIPE, SIG_IGN);  // as the helper does: refused clients are written to
  guest_->serve(22, vzf::SimulatedGuest::Echo());
  StartMachine();
  auto port = serveVsock({.label = "test",
                          .hostPort = 0,
                          .guestPort = 22,
                          .main = main_.get(),
                          .machine = [this]() -> GuestMachine& { return *machine_; },
                          .maxConnections = 2});
  ASSERT_TRUE(port) << port.error().Text();
  // Two held open, spliced: each has echoed before the next one comes.
  std::vector<base::UniqueFd> held;
  for (int i = 0; i < 2; ++i) {
    held.push_back(Dial(*port));
    ASSERT_TRUE(base::WriteAll(held.back().get(), "x"));
    char c = 0;
    ASSERT_EQ(read(held.back().get(), &c, 1), 1);
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(EchoThrough(*port, "refused"), "");
  std::string log = vm_.Read("helper.log");
  EXPECT_EQ(Count(log, " test: 2 connections at once; refusing more\n"), 1u) << log;
  // A closed connection frees its place (once both of its ends have closed).
  held.pop_back();
  std::string answer;
  for (auto deadline = std::chrono::steady_clock::now() + kNever;
       answer.empty() && std::chrono::steady_clock::now() < deadline;) {
    answer = EchoThrough(*port, "served");
  }
  EXPECT_EQ(answer, "served");
}

// A copy thread that cannot start closes its own connection only; the
// listener and the next connection go on.
TEST_F(ForwardTest, ACopyThreadThatCannotStartClosesOnlyItsConnection) {
  // The started direction then writes to a shut end: that must end the copy,
  // not the process, whoever set SIGPIPE's disposition.
  signal(SIGPIPE, SIG_DFL);
  guest_->serve(22, vzf::SimulatedGuest::Echo());
  StartMachine();
  for (int failing : {0, 1}) {
    std::atomic<int> calls{0};
    std::atomic<bool> failed{false};
    auto port = serveVsock({.label = "test",
                            .hostPort = 0,
                            .guestPort = 22,
                            .main = main_.get(),
                            .machine = [this]() -> GuestMachine& { return *machine_; },
                            .startThread =
                                [&](std::function<void()> body) {
                                  if (calls++ == failing) {
                                    failed = true;
                                    throw std::system_error(EAGAIN, std::generic_category());
                                  }
                                  startDetached(std::move(body));
                                }});
    ASSERT_TRUE(port) << port.error().Text();
    EXPECT_EQ(EchoThrough(*port, "lost"), "") << failing;
    EXPECT_TRUE(failed) << failing;
    EXPECT_EQ(EchoThrough(*port, "next"), "next") << failing;
  }
  std::string log = vm_.Read("helper.log");
  EXPECT_EQ(Count(log, " test: a copy thread could not start; that connection is closed\n"), 2u)
      << log;
}

TEST_F(ForwardTest, StreamArrivingAfterTheTimeOutIsClosedAtOnce) {
  std::promise<std::string> guestSaw;
  guest_->serve(
      22, [&](base::UniqueFd fd) { guestSaw.set_value(ReadAll(fd.get())); }, 300ms);
  StartMachine();
  base::UniqueFd client = Dial(Serve(22, 100ms));
  ASSERT_TRUE(client.valid());
  EXPECT_EQ(ReadAll(client.get()), "") << "the time-out closes the client";
  auto f = guestSaw.get_future();
  ASSERT_EQ(f.wait_for(kNever), std::future_status::ready);
  EXPECT_EQ(f.get(), "") << "the late stream was closed without a byte";
  EXPECT_TRUE(
      Contains(vm_.Read("helper.log"), " test: vsock connect to port 22 not answered in time\n"));
}

TEST_F(ForwardTest, ConnectFailingFirstLeavesTheTimeOutNothingToDo) {
  StartMachine();
  base::UniqueFd client = Dial(Serve(9, 50ms));
  ASSERT_TRUE(client.valid());
  EXPECT_EQ(ReadAll(client.get()), "");
  // Let the time-out run, then look: only the connect's line is there.
  std::promise<void> passed;
  main_->asyncAfter(100ms, [&] { passed.set_value(); });
  passed.get_future().wait();
  std::string log = vm_.Read("helper.log");
  EXPECT_TRUE(Contains(log, " test: vsock connect: vsock port 9: connection refused\n")) << log;
  EXPECT_FALSE(Contains(log, "not answered")) << log;
}

TEST_F(ForwardTest, KeepsAcceptingAfterRunningOutOfDescriptors) {
  if (!qmtest::kDescriptorShortageTestable) GTEST_SKIP() << qmtest::kNoShortageUnderSanitizers;
  guest_->serve(22, vzf::SimulatedGuest::Echo());
  StartMachine();
  std::uint16_t port = Serve(22);
  // The client's socket is made first: with the limit lowered, only the
  // helper's accept needs a new descriptor.
  base::UniqueFd client(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  qmtest::DescriptorShortage shortage;  // no new descriptor at all
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int rc = connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  // While accept fails, the accept thread waits between attempts instead of
  // spinning: the process uses little of the time on a CPU.
  auto cpu = [] {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return std::chrono::seconds(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           std::chrono::microseconds(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
  };
  auto before = cpu();
  std::this_thread::sleep_for(300ms);
  auto used = cpu() - before;
  shortage.Release();
  EXPECT_LT(used, 150ms) << "the accept loop spins while out of descriptors";
  ASSERT_EQ(rc, 0);
  // The kernel may have handed the waiting accept its descriptor before the
  // limit fell, so that client may have been taken while the guest stream
  // could not be made (and closed): only a client after the shortage must be
  // served.
  base::UniqueFd after = Dial(port);
  ASSERT_TRUE(after.valid());
  ASSERT_TRUE(base::WriteAll(after.get(), "still here"));
  shutdown(after.get(), SHUT_WR);
  EXPECT_EQ(ReadAll(after.get()), "still here") << vm_.Read("helper.log");
}

}  // namespace
}  // namespace vz::test
