/*
 * Exercises the simulated machine from a test thread while the machine itself lives on a serial
 * queue. The fixture posts work to that queue and blocks on promises the machine's completions
 * fulfil; EndRecorder passes the ending back the same way. Tests set up guest_ before calling
 * Start, and vm_ is touched only on the queue. The last test checks script parsing without a
 * machine.
 */
#include "platform/vzf/virtual_machine.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "testing/temp_dir.h"

namespace vzf {
namespace {

using namespace std::chrono_literals;
constexpr auto kNever = 20s;

// Records the machine's end.
class EndRecorder : public VirtualMachineDelegate {
 public:
  void guestDidStop(VirtualMachine&) override { end_.set_value("off"); }
  void didStopWithError(VirtualMachine&, const base::Error& err) override {
    end_.set_value("error: " + err.Text());
  }
  std::string Wait() {
    auto f = end_.get_future();
    // An ending that does not arrive becomes a failed comparison instead of a hang.
    if (f.wait_for(kNever) != std::future_status::ready) return "no end";
    return f.get();
  }

 private:
  // A promise takes one value and gives out one future, so a recorder covers one ending and one
  // call of Wait.
  std::promise<std::string> end_;
};

class VirtualMachineTest : public ::testing::Test {
 protected:
  VirtualMachineTest() : queue_(dispatch::Queue::Serial("test.vm")) {}

  // A machine for guest_, made and started on the queue; the start's result.
  std::optional<base::Error> Start() {
    EXPECT_TRUE(base::WriteFileAtomic(dir_.Join("disk.img"), std::string(4096, '\0')));
    VirtualMachineConfiguration c;
    c.cpuCount = 1;
    c.memorySize = 256 * kMiB;
    c.platform.emplace();
    c.bootLoader = EFIBootLoader{*EFIVariableStore::Create(dir_.Join("efi-vars"))};
    c.storageDevices.push_back({*DiskImageAttachment::Make(dir_.Join("disk.img"), false)});
    c.serialPorts.push_back({*FileSerialPortAttachment::Make(dir_.Join("serial.log"), true)});
    c.socketDevices.emplace_back();
    c.memoryBalloonDevices.emplace_back();
    EXPECT_TRUE(c.validate());
    std::promise<std::optional<base::Error>> started;
    // Capturing locals by reference works because Start blocks until the boot completion has run.
    // For the same reason Start must not be called on the queue, which would then wait for itself.
    queue_->async([&] {
      vm_ = std::make_unique<VirtualMachine>(std::move(c), *queue_, guest_);
      vm_->setDelegate(&end_);
      vm_->start([&](std::optional<base::Error> err) { started.set_value(err); });
    });
    return started.get_future().get();
  }

  base::Expected<std::shared_ptr<VirtioSocketConnection>> Connect(std::uint32_t port) {
    std::promise<base::Expected<std::shared_ptr<VirtioSocketConnection>>> got;
    queue_->async([&] {
      vm_->socketDevices()[0]->connect(port, [&](auto conn) { got.set_value(std::move(conn)); });
    });
    // Waits without a limit, so a port that is never answered would hang the test here.
    return got.get_future().get();
  }

  void TearDown() override {
    // end_ is declared after vm_ and so is destroyed before it; resetting the machine here ends it
    // while its delegate still exists.
    queue_->sync([&] { vm_.reset(); });
  }

  qmtest::TempDir dir_;
  std::unique_ptr<dispatch::Queue> queue_;
  std::shared_ptr<SimulatedGuest> guest_ = std::make_shared<SimulatedGuest>();
  std::unique_ptr<VirtualMachine> vm_;
  EndRecorder end_;
};

TEST_F(VirtualMachineTest, BootsConnectsToAnEchoServiceAndPowersOffWhenAsked) {
  guest_->serve(22, SimulatedGuest::Echo());
  ASSERT_EQ(Start(), std::nullopt);
  EXPECT_EQ(*base::ReadFile(dir_.Join("serial.log")), "simulated guest: booted\n");

  auto conn = Connect(22);
  ASSERT_TRUE(conn) << conn.error().Text();
  int fd = (*conn)->fileDescriptor();
  ASSERT_EQ(write(fd, "ping", 4), 4);
  // The echo goes on until end of stream; without this half-close the read loop below would not
  // finish.
  shutdown(fd, SHUT_WR);
  std::string got;
  char buf[16];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) got.append(buf, n);
  EXPECT_EQ(got, "ping") << "the echo answers and half-closes after the host's end of stream";

  auto refused = Connect(23);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrConnectionRefused));
  EXPECT_EQ(refused.error().Text(), "vsock port 23: connection refused");

  // Starts as a failure, so the check passes only if the queued call ran and succeeded.
  base::Expected<> stop = base::Fail("not run");
  queue_->sync([&] { stop = vm_->requestStop(); });
  EXPECT_TRUE(stop);
  EXPECT_EQ(end_.Wait(), "off");
  queue_->sync([&] { EXPECT_FALSE(vm_->canRequestStop()); });
}

TEST_F(VirtualMachineTest, CannotBeAskedToStopWhileBooting) {
  guest_->bootTime = 100ms;
  std::promise<bool> canStop;
  // Start blocks until the boot is over, so it runs on a second thread while this one looks in.
  std::thread t([&] { canStop.set_value(Start() == std::nullopt); });
  // Start() queues the machine first; this item runs after it, while booting.
  bool whileBooting = true;
  for (;;) {
    bool made = false;
    // The machine is made and started in one queue item, so a non-null vm_ seen here has already
    // left kStopped.
    queue_->sync([&] {
      made = vm_ != nullptr;
      if (made) whileBooting = vm_->canRequestStop();
    });
    if (made) break;
  }
  EXPECT_FALSE(whileBooting);
  EXPECT_TRUE(canStop.get_future().get());
  t.join();
  queue_->sync([&] { EXPECT_TRUE(vm_->canRequestStop()); });
}

TEST_F(VirtualMachineTest, StartErrorIsReported) {
  guest_->startError = "no bootable device";
  // A start error goes to the start completion alone; the delegate hears of no ending.
  auto err = Start();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "no bootable device");
}

TEST_F(VirtualMachineTest, ScriptedServicesEndTheMachine) {
  auto guest = SimulatedGuest::FromScript(
      R"({"services":[{"port":8,"kind":"crash","text":"kernel panic"},{"port":7,"kind":"poweroff"}]})");
  ASSERT_TRUE(guest) << guest.error().Text();
  guest_ = *guest;
  ASSERT_EQ(Start(), std::nullopt);
  // The connect still succeeds, because the crash is queued behind the task that completes it.
  ASSERT_TRUE(Connect(8));
  EXPECT_EQ(end_.Wait(), "error: kernel panic");
}

TEST_F(VirtualMachineTest, LateAnswerArrivesAfterItsDelayAndBalloonKeepsItsTarget) {
  guest_->serve(5, SimulatedGuest::Echo(), 50ms);
  ASSERT_EQ(Start(), std::nullopt);
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Connect(5));
  // Only a lower bound is checked, so a slow run cannot fail it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  queue_->sync([&] {
    auto* balloon = vm_->memoryBalloonDevices()[0];
    EXPECT_EQ(balloon->targetVirtualMachineMemorySize(), 256 * kMiB);
    balloon->setTargetVirtualMachineMemorySize(200 * kMiB);
    EXPECT_EQ(balloon->targetVirtualMachineMemorySize(), 200 * kMiB);
  });
}

TEST(SimulatedGuestScriptTest, RefusesMalformedScripts) {
  for (const char* bad : {
           "[]",
           R"({"bootMs":-1})",
           R"({"bootMs":"soon"})",
           R"({"services":[{"kind":"echo"}]})",
           R"({"services":[{"port":22,"kind":"telnet"}]})",
           R"({"ignoreStop":1})",
       }) {
    EXPECT_FALSE(SimulatedGuest::FromScript(bad)) << bad;
  }
  auto ok = SimulatedGuest::FromScript(
      R"({"bootMs":5,"shutdownMs":6,"ignoreStop":true,"runForMs":7,
          "services":[{"port":22,"kind":"echo","answerAfterMs":9},{"port":3,"kind":"silent"}]})");
  ASSERT_TRUE(ok) << ok.error().Text();
  EXPECT_EQ((*ok)->bootTime, 5ms);
  EXPECT_EQ((*ok)->shutdownTime, 6ms);
  EXPECT_TRUE((*ok)->ignoresStopRequests);
  EXPECT_EQ((*ok)->runFor, 7ms);
  ASSERT_NE((*ok)->port(22), nullptr);
  EXPECT_EQ((*ok)->port(22)->answerAfter, 9ms);
  ASSERT_NE((*ok)->port(3), nullptr);
  // A silent port is an entry with a null service, while port 4 has no entry: a connect to the
  // first is never answered, to the second refused.
  EXPECT_FALSE((*ok)->port(3)->service);
  EXPECT_EQ((*ok)->port(4), nullptr);
}

}  // namespace
}  // namespace vzf
