// The test notification server as a client on the bus sees it: ids and
// replacement, the signals a test makes it send, a hung server, and the
// name held by one server at a time.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "testing/notify_server/notify_server.h"
#include "testing/notify_server/private_bus.h"

namespace qmtest {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A client connection with a main context of its own, so the test thread
// can collect the server's signals without a loop running elsewhere.
class Client {
 public:
  // Makes its context the thread default before subscribing, because GDBus delivers signals to the
  // context current at that moment. The destructor pops it, so a Client must be created and
  // destroyed on one thread, with nested ones in reverse order.
  explicit Client(const std::string& address) : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    conn_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (conn_ == nullptr) {
      ADD_FAILURE() << "client cannot connect: " << error->message;
      g_error_free(error);
      return;
    }
    g_dbus_connection_set_exit_on_close(conn_, FALSE);
    // The null signal name subscribes to every signal of the interface. Doing it here, before a
    // test makes its first call, means no signal caused by that call is missed.
    subscription_ = g_dbus_connection_signal_subscribe(
        conn_, "org.freedesktop.Notifications", "org.freedesktop.Notifications", nullptr,
        "/org/freedesktop/Notifications", nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Client::OnSignal,
        this, nullptr);
  }
  ~Client() {
    if (conn_ != nullptr) {
      // OnSignal gets a raw this, so the subscription must end before the object does.
      g_dbus_connection_signal_unsubscribe(conn_, subscription_);
      g_object_unref(conn_);
    }
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  // The id the server answered, or the error's text.
  std::pair<std::uint32_t, std::string> Notify(std::uint32_t replaces_id, const char* summary,
                                               int timeout_ms = 5000) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&actions, "s", "default");
    g_variant_builder_add(&actions, "s", "Open");
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
    // The builders are passed by address and consumed here, so they are neither ended nor cleared
    // separately.
    GVariant* args = g_variant_new("(susssasa{sv}i)", "app", replaces_id, "icon", summary, "body",
                                   &actions, &hints, -1);
    GVariant* reply = Call("Notify", args, G_VARIANT_TYPE("(u)"), timeout_ms);
    // Id 0 can stand for failure because the server's ids start at 1.
    if (reply == nullptr) return {0, last_error_};
    std::uint32_t id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    return {id, ""};
  }

  // The caller owns the reply and must unref it. Null means failure, with the reason in
  // last_error_; a reply whose type differs from a non-null type also counts as one. The call
  // blocks without running context_, so signals that arrive meanwhile stay queued for
  // WaitForSignals.
  GVariant* Call(const char* method, GVariant* args, const GVariantType* type,
                 int timeout_ms = 5000) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        conn_, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", method, args, type, G_DBUS_CALL_FLAGS_NONE, timeout_ms,
        nullptr, &error);
    if (reply == nullptr) {
      last_error_ = error->message;
      g_error_free(error);
    }
    return reply;
  }

  // Turns the client's context until count signals have arrived (bounded).
  const std::vector<std::string>& WaitForSignals(std::size_t count) {
    // signals_ is never cleared, so count is the total since the client was made, not the number
    // of new ones.
    bool expired = false;
    // Attached to the same context as the signals, so it also wakes the blocking iteration when
    // nothing arrives.
    GSource* limit = g_timeout_source_new(5000);
    g_source_set_callback(
        limit,
        [](gpointer flag) -> gboolean {
          *static_cast<bool*>(flag) = true;
          return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(limit, context_);
    while (signals_.size() < count && !expired) g_main_context_iteration(context_, TRUE);
    // The source points at expired on this stack frame. Left attached, it could write there after
    // the method has returned.
    g_source_destroy(limit);
    g_source_unref(limit);
    return signals_;
  }

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GVariant* params, gpointer self) {
    // FALSE leaves out type annotations, so a dismissal of id 1 is stored as
    // "NotificationClosed(1, 2)".
    gchar* text = g_variant_print(params, FALSE);
    static_cast<Client*>(self)->signals_.push_back(std::string(name) + text);
    g_free(text);
  }

  GMainContext* context_;
  GDBusConnection* conn_ = nullptr;
  guint subscription_ = 0;
  std::vector<std::string> signals_;
  std::string last_error_;
};

// Gives each test a bus of its own, so the notification name is free at the start and the
// desktop's real server is not involved.
class NotifyServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp keeps the test body from running, so bus_ is not used while null.
    if (!PrivateBus::DaemonPath()) GTEST_SKIP() << "dbus-daemon is not installed";
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10s);
    base::Defer end(cancel);
    auto bus = PrivateBus::Start(ctx);
    ASSERT_TRUE(bus) << bus.error().Text();
    bus_ = std::move(*bus);
  }

  // Gives null after recording a failure, so tests assert on the pointer before using it. The
  // server stops when the pointer goes, which for a test's local is before bus_ is destroyed.
  std::unique_ptr<NotifyServer> Serve(NotifyServer::Options options = {}) {
    auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10s);
    base::Defer end(cancel);
    auto server = NotifyServer::Start(ctx, bus_->Address(), options);
    EXPECT_TRUE(server) << server.error().Text();
    return server ? std::move(*server) : nullptr;
  }

  std::unique_ptr<PrivateBus> bus_;
};

TEST_F(NotifyServerTest, IdsStartAtOneAndAKnownIdIsReplaced) {
  struct Case {
    std::uint32_t replaces_id;
    std::uint32_t want_id;
  };
  // The rows run in order against one server, so each expected id depends on the rows before it:
  // when 99 arrives, the next fresh id is 3.
  const std::vector<Case> cases = {
      {0, 1},
      {0, 2},
      {1, 1},
      // An id the server never gave out gets a fresh one.
      {99, 3},
  };
  auto server = Serve();
  ASSERT_TRUE(server);
  Client client(bus_->Address());
  for (const auto& c : cases) {
    auto [id, error] = client.Notify(c.replaces_id, "summary");
    EXPECT_EQ(error, "");
    EXPECT_EQ(id, c.want_id) << "replaces " << c.replaces_id;
  }
  auto notices = server->Notices();
  // Four calls leave four entries, the replacement among them.
  ASSERT_EQ(notices.size(), cases.size());
  EXPECT_EQ(notices[2].replaces_id, 1u);
  EXPECT_EQ(notices[0].app_name, "app");
  EXPECT_EQ(notices[0].app_icon, "icon");
  EXPECT_EQ(notices[0].summary, "summary");
  EXPECT_EQ(notices[0].body, "body");
  EXPECT_THAT(notices[0].actions, ElementsAre("default", "Open"));
  EXPECT_EQ(notices[0].hints["urgency"], "byte 0x01");
  EXPECT_EQ(notices[0].expire_timeout, -1);

  GVariant* caps = client.Call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
  ASSERT_NE(caps, nullptr);
  gchar* text = g_variant_print(caps, FALSE);
  EXPECT_STREQ(text, "(['actions', 'body'],)");
  g_free(text);
  g_variant_unref(caps);
}

TEST_F(NotifyServerTest, SignalsReachTheClientInOrder) {
  auto server = Serve();
  ASSERT_TRUE(server);
  Client client(bus_->Address());
  auto [id, error] = client.Notify(0, "summary");
  ASSERT_EQ(id, 1u) << error;

  ASSERT_TRUE(server->InvokeAction(id, "qm.notice.action"));
  // The action has already closed this id, but the server does not track open notifications, so a
  // second close goes out.
  ASSERT_TRUE(server->Dismiss(id));
  // The method returns no values, yet success is still a non-null empty tuple that has to be
  // released. The null type accepts whatever comes back.
  GVariant* closed = client.Call("CloseNotification", g_variant_new("(u)", id), nullptr);
  ASSERT_NE(closed, nullptr);
  g_variant_unref(closed);
  // InvokeAction accounts for the first two signals, Dismiss for the third and CloseNotification
  // for the last. Only the reason tells the closes apart: 2 for dismissed, 3 for closed by a call.
  EXPECT_THAT(client.WaitForSignals(4),
              ElementsAre("ActionInvoked(1, 'qm.notice.action')", "NotificationClosed(1, 2)",
                          "NotificationClosed(1, 2)", "NotificationClosed(1, 3)"));
  EXPECT_THAT(server->ClosedByClient(), ElementsAre(1u));
}

TEST_F(NotifyServerTest, AStalledServerTakesCallsButNeverAnswers) {
  auto server = Serve({.stalled = true});
  ASSERT_TRUE(server);
  Client client(bus_->Address());
  // The short limit makes the client give up by itself, so the error is its own timeout and not an
  // answer from the server.
  auto [id, error] = client.Notify(0, "summary", 200);
  EXPECT_EQ(id, 0u);
  EXPECT_THAT(error, ::testing::HasSubstr("Timeout"));
  EXPECT_EQ(server->Calls(), 1u);
  // A stalled server parks the call before decoding it, so the call is counted but leaves no
  // notice.
  EXPECT_TRUE(server->Notices().empty());
}

TEST_F(NotifyServerTest, OneServerHoldsTheName) {
  // Must stay in scope to the end: destroying it would close its connection and free the name.
  auto first = Serve();
  ASSERT_TRUE(first);
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10s);
  base::Defer end(cancel);
  // Each server opens its own connection, so the bus sees two separate owners although both live
  // in this process.
  auto second = NotifyServer::Start(ctx, bus_->Address());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().Text(),
            "the notification server did not start: another program owns the name");
}

// Uses no fixture because it needs no bus, so it also runs where dbus-daemon is not installed.
TEST(NotifyServerStartTest, AnAddressNobodyServesFailsTheStart) {
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 10s);
  base::Defer end(cancel);
  auto server = NotifyServer::Start(ctx, "unix:path=/nonexistent/qm-bus");
  ASSERT_FALSE(server);
  // The text shows that the connect error itself came back through start_error, not the message
  // for a start that ran out of time.
  EXPECT_THAT(server.error().Text(), ::testing::HasSubstr("cannot connect to the bus"));
}

}  // namespace
}  // namespace qmtest
