// Desktop notifications of the real GTK shell, against a notification server
// of the test's own on a private session bus: what reaches the server, what
// comes back to the core when the person chooses a notice, and how a post
// fails (at once or within a bound) when no server is there to take it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "desktop/internal/shell/demo_test_util.h"
#include "testing/notify_server/notify_server.h"
#include "testing/notify_server/private_bus.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"
#include "testing/xvfb/xvfb.h"

namespace qm::shell {
namespace {

using namespace std::chrono_literals;
using demotest::DemoProcess;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr char kNoService[] =
    "this session has no notification service, so the notice shows only in the window";

base::Context Within(std::chrono::milliseconds timeout, base::CancelFunc& cancel) {
  auto [ctx, c] = base::WithTimeout(base::Context::Background(), timeout);
  cancel = c;
  return ctx;
}

class NoticeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!qmtest::Xvfb::Installed())
      GTEST_SKIP() << "Xvfb is not installed, so the GTK shell cannot run";
    if (!qmtest::PrivateBus::DaemonPath()) {
      GTEST_SKIP() << "dbus-daemon is not installed, so there is no bus for notifications";
    }
    auto x = qmtest::Xvfb::Start();
    ASSERT_TRUE(x.has_value()) << x.error().Text();
    x_ = std::move(*x);
  }

  std::unique_ptr<qmtest::PrivateBus> StartBus() {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10s);
    base::Defer end(cancel);
    auto bus = qmtest::PrivateBus::Start(ctx);
    EXPECT_TRUE(bus) << bus.error().Text();
    return bus ? std::move(*bus) : nullptr;
  }

  std::unique_ptr<qmtest::NotifyServer> StartServer(const qmtest::PrivateBus& bus,
                                                    qmtest::NotifyServer::Options options = {}) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10s);
    base::Defer end(cancel);
    auto server = qmtest::NotifyServer::Start(ctx, bus.Address(), options);
    EXPECT_TRUE(server) << server.error().Text();
    return server ? std::move(*server) : nullptr;
  }

  // A GTK shell that posts what the test writes, on the session bus at
  // address; ready once its page has loaded.
  std::optional<DemoProcess> StartShell(const std::string& bus_address) {
    std::vector<std::string> env = demotest::GtkEnv(x_->Display(), xdg_.Path());
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address);
    auto demo = DemoProcess::Start({"-notices", "-background"}, env);
    EXPECT_TRUE(demo) << demo.error().Text();
    if (!demo) return std::nullopt;
    EXPECT_TRUE(demo->out->WaitFor("ready", 30s)) << demo->err->Text();
    return std::move(*demo);
  }

  // Posts one notice and waits for the shell's answer line.
  std::string Post(DemoProcess& demo, const std::string& id, const std::string& title,
                   const std::string& body, const std::string& action) {
    std::string prefix = "notice " + id + ": ";
    std::size_t before = demo.out->Count(prefix);
    auto wrote = demo.Write(id + "\t" + title + "\t" + body + "\t" + action + "\n");
    EXPECT_TRUE(wrote) << wrote.error().Text();
    EXPECT_TRUE(demo.out->WaitForCount(prefix, before + 1, 10s)) << demo.err->Text();
    std::string last;
    std::string text = demo.out->Text();
    for (std::size_t at = text.find(prefix); at != std::string::npos;
         at = text.find(prefix, at + 1)) {
      last = text.substr(at + prefix.size(), text.find('\n', at) - at - prefix.size());
    }
    return last;
  }

  void Quit(DemoProcess& demo) {
    ASSERT_TRUE(demo.process->Signal(SIGTERM));
    EXPECT_EQ(demo.Wait(), 0) << demo.err->Text();
  }

  std::unique_ptr<qmtest::Xvfb> x_;
  qmtest::TempHome home_;
  qmtest::TempDir xdg_;
};

TEST_F(NoticeTest, PostReachesTheServerAndTheSameIdReplacesIt) {
  auto bus = StartBus();
  ASSERT_TRUE(bus);
  auto server = StartServer(*bus);
  ASSERT_TRUE(server);
  auto demo = StartShell(bus->Address());
  ASSERT_TRUE(demo);

  ASSERT_EQ(Post(*demo, "box-ready", "Box is ready", "dev-1 finished starting", "Open"), "posted");
  base::CancelFunc cancel;
  auto first = server->WaitForNotice(Within(10s, cancel), 1);
  cancel();
  ASSERT_TRUE(first) << demo->err->Text();
  EXPECT_EQ(first->app_name, "Quarrymint");
  EXPECT_EQ(first->summary, "Box is ready");
  EXPECT_EQ(first->body, "dev-1 finished starting");
  EXPECT_EQ(first->replaces_id, 0u);
  // The body click and one button, both labelled with the action.
  EXPECT_THAT(first->actions, ElementsAre("default", "Open", "qm.notice.action", "Open"));
  EXPECT_EQ(first->hints["desktop-entry"], "'quarrymint-desktop'");

  // Another id is a notification of its own; the first id again replaces
  // the first one in place.
  ASSERT_EQ(Post(*demo, "other", "Other", "second", "Show"), "posted");
  ASSERT_EQ(Post(*demo, "box-ready", "Box is ready again", "dev-1 restarted", "Open"), "posted");
  auto again = server->WaitForNotice(Within(10s, cancel), 3);
  cancel();
  ASSERT_TRUE(again);
  auto notices = server->Notices();
  EXPECT_EQ(notices[1].replaces_id, 0u);
  EXPECT_NE(notices[1].id, first->id);
  EXPECT_EQ(again->replaces_id, first->id);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->summary, "Box is ready again");
  EXPECT_EQ(again->body, "dev-1 restarted");
  EXPECT_THAT(again->actions, ElementsAre("default", "Open", "qm.notice.action", "Open"))
      << "a replaced notice must not pile up actions";

  // Text that is not UTF-8 is refused before anything is sent.
  EXPECT_EQ(Post(*demo, "bad", "caf\xe9", "body", "Open"), "the notice's text is not UTF-8");
  EXPECT_EQ(server->Notices().size(), 3u);
  Quit(*demo);
}

TEST_F(NoticeTest, ChoosingANoticeSendsItsIdToTheCore) {
  struct Case {
    std::string name;
    std::string id;
    std::string action;
    // The key the person invokes; empty: they dismiss it instead.
    std::string key;
    std::string envelope;
  };
  const std::vector<Case> cases = {
      {"the button", "box-ready", "Open", "qm.notice.action",
       R"({"fn":"noticeChosen","args":["box-ready"]})"},
      {"a click on the notification", "sync-done", "Show", "default",
       R"({"fn":"noticeChosen","args":["sync-done"]})"},
      {"an id that needs escaping", R"(say "hi")", "Open", "qm.notice.action",
       R"({"fn":"noticeChosen","args":["say \"hi\""]})"},
      {"dismissed", "ignored", "Open", "", ""},
      // The last one chosen also shows that the dismissal sent nothing
      // before it: signals from the server are handled in order.
      {"after a dismissal", "later", "Open", "qm.notice.action",
       R"({"fn":"noticeChosen","args":["later"]})"},
  };
  auto bus = StartBus();
  ASSERT_TRUE(bus);
  auto server = StartServer(*bus);
  ASSERT_TRUE(server);
  auto demo = StartShell(bus->Address());
  ASSERT_TRUE(demo);

  std::size_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(Post(*demo, c.id, "Title", "Body", c.action), "posted");
    base::CancelFunc cancel;
    auto notice = server->WaitForNotice(Within(10s, cancel), ++count);
    cancel();
    ASSERT_TRUE(notice) << demo->err->Text();
    if (c.key.empty()) {
      ASSERT_TRUE(server->Dismiss(notice->id));
      continue;
    }
    ASSERT_TRUE(server->InvokeAction(notice->id, c.key));
    EXPECT_TRUE(demo->out->WaitFor("message: " + c.envelope, 10s)) << demo->out->Text();
  }
  EXPECT_FALSE(demo->out->Has(R"("args":["ignored"])")) << demo->out->Text();
  // Each choice was sent once, and a closed notice can be posted afresh.
  EXPECT_EQ(demo->out->Count("message: {\"fn\":\"noticeChosen\""), 4u) << demo->out->Text();
  ASSERT_EQ(Post(*demo, "box-ready", "Title", "Body", "Open"), "posted");
  base::CancelFunc cancel;
  auto reposted = server->WaitForNotice(Within(10s, cancel), ++count);
  cancel();
  ASSERT_TRUE(reposted);
  ASSERT_TRUE(server->InvokeAction(reposted->id, "qm.notice.action"));
  EXPECT_TRUE(demo->out->WaitFor("message: " + cases[0].envelope, 10s));
  Quit(*demo);
}

TEST_F(NoticeTest, PostFailsWithinABoundWhenNoServerTakesIt) {
  enum class Setup { kNoBus, kBusWithoutServer, kHungServer };
  struct Case {
    std::string name;
    Setup setup;
  };
  const std::vector<Case> cases = {
      {"no session bus at all", Setup::kNoBus},
      {"a bus with no notification server", Setup::kBusWithoutServer},
      {"a server that never answers", Setup::kHungServer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<qmtest::PrivateBus> bus;
    std::unique_ptr<qmtest::NotifyServer> server;
    std::string address = "unix:path=" + xdg_.Join("no-bus-here");
    if (c.setup != Setup::kNoBus) {
      bus = StartBus();
      ASSERT_TRUE(bus);
      address = bus->Address();
    }
    if (c.setup == Setup::kHungServer) {
      server = StartServer(*bus, {.stalled = true});
      ASSERT_TRUE(server);
    }
    auto demo = StartShell(address);
    ASSERT_TRUE(demo);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Post(*demo, "n1", "Title", "Body", "Open"), kNoService) << demo->err->Text();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the post must not hang";
    if (server) {
      EXPECT_GE(server->Calls(), 1u) << "the shell asked the hung server";
    }
    // The reason goes to the app log; the window keeps working.
    EXPECT_TRUE(demo->err->WaitFor("shell: notice: ", 5s)) << demo->err->Text();
    Quit(*demo);
  }
}

TEST_F(NoticeTest, TheShellOutlivesItsSessionBus) {
  struct Case {
    std::string name;
    bool posted_before;
  };
  const std::vector<Case> cases = {
      {"the bus ends before any post", false},
      {"the bus ends after a post", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bus = StartBus();
    ASSERT_TRUE(bus);
    auto server = StartServer(*bus);
    ASSERT_TRUE(server);
    auto demo = StartShell(bus->Address());
    ASSERT_TRUE(demo);
    if (c.posted_before) {
      ASSERT_EQ(Post(*demo, "n1", "Title", "Body", "Open"), "posted");
    }

    server.reset();
    bus->Stop();
    // Without a bus the post fails with the shell's sentence; the program
    // itself goes on until it is asked to quit, and quits once.
    EXPECT_EQ(Post(*demo, "n2", "Title", "Body", "Open"), kNoService) << demo->err->Text();
    Quit(*demo);
    EXPECT_EQ(demo->out->Count("message: {\"fn\":\"quitApp\"}"), 1u) << demo->out->Text();
  }
}

}  // namespace
}  // namespace qm::shell
