/*
 * Serves the desktop notification interface on a given bus from a dedicated thread with its own
 * GMainContext. Start launches that thread and waits until Open has connected, exported the object
 * and taken the name. Calls from the bus then pass through OnCall to Handle, which records them
 * under mu, wakes waiters through cv and answers. Signals leave through Emit on whichever thread
 * asks for them. Destruction stops the loop and joins the thread before the GLib objects are
 * released.
 */
#include "testing/notify_server/notify_server.h"

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

namespace qmtest {
namespace {

constexpr char kName[] = "org.freedesktop.Notifications";
constexpr char kPath[] = "/org/freedesktop/Notifications";
constexpr char kInterface[] = "org.freedesktop.Notifications";

// GDBus checks the arguments of incoming calls against these types before OnCall runs, so the
// format strings in Handle and Decode must change together with this text.
constexpr char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

// Takes ownership of error and frees it, so the caller must not touch the pointer afterwards.
std::string ErrorText(GError* error) {
  std::string text = error != nullptr ? error->message : "no reason given";
  if (error != nullptr) g_error_free(error);
  return text;
}

}  // namespace

// What the server thread and the public methods share. address, stalled, context and loop are set
// before the thread starts and then only read, so they need no lock; the recorded calls and the
// start result are guarded by mu.
struct NotifyServer::State {
  std::string address;
  bool stalled = false;

  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;

  mutable std::mutex mu;
  mutable std::condition_variable cv;
  // Set once by the server thread; read by emitters afterwards.
  GDBusConnection* connection = nullptr;
  // Empty after a good start; it has a meaning only once started is true.
  std::optional<std::string> start_error;
  bool started = false;
  std::vector<PostedNotice> notices;
  std::vector<std::uint32_t> closed_by_client;
  std::size_t calls = 0;
  // Starts at 1 because a replaces_id of 0 means "replace nothing". Every id below this value has
  // been given out.
  std::uint32_t next_id = 1;
  // Server thread only.
  std::vector<GDBusMethodInvocation*> held;

  // Server thread.
  void Serve() {
    // GDBus dispatches calls on an exported object in the context that was the thread default at
    // registration, so this has to come before Open.
    g_main_context_push_thread_default(context);
    std::optional<std::string> failed = Open();
    {
      std::lock_guard lock(mu);
      start_error = failed;
      started = true;
    }
    // Reached after a failed Open as well, so Start reports the reason instead of waiting for its
    // context to end.
    cv.notify_all();
    if (!failed) g_main_loop_run(loop);
    // The loop has ended, so no call can join held any more. Answering consumes the invocation,
    // which is why the list is simply cleared.
    for (GDBusMethodInvocation* call : held) {
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.NoServer",
                                                 "the test server stopped");
    }
    held.clear();
    if (connection != nullptr) {
      // Replies are only queued when returned; flushing before the close sends the errors above to
      // their callers.
      g_dbus_connection_flush_sync(connection, nullptr, nullptr);
      g_dbus_connection_close_sync(connection, nullptr, nullptr);
    }
    g_main_context_pop_thread_default(context);
  }

  // Gives the reason for a failure, or nothing on success. The object is exported before the name
  // is requested, so a client that finds the name also finds the object.
  std::optional<std::string> Open() {
    GError* error = nullptr;
    // The message bus flag makes GDBus perform the Hello exchange that a bus demands before other
    // messages.
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (conn == nullptr) return "cannot connect to the bus: " + ErrorText(error);
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    {
      // Published before the steps that may still fail, so that Serve can close the connection and
      // the destructor can release it in those cases too.
      std::lock_guard lock(mu);
      connection = conn;
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (node == nullptr) return "bad introspection data: " + ErrorText(error);
    // Static, because GDBus may keep the pointer to the table instead of copying it.
    static const GDBusInterfaceVTable vtable = {&State::OnCall, nullptr, nullptr, {}};
    // The raw this stays valid for OnCall: calls are dispatched only while the server thread runs
    // its loop, and the destructor joins that thread before the state goes away.
    guint registered = g_dbus_connection_register_object(conn, kPath, node->interfaces[0], &vtable,
                                                         this, nullptr, &error);
    // A successful registration holds its own reference to the interface description, so the node
    // can be dropped on both outcomes.
    g_dbus_node_info_unref(node);
    if (registered == 0) return "cannot export the server: " + ErrorText(error);

    // Do not queue behind another owner: a test must know it is the server.
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", kName, 4u /* DO_NOT_QUEUE */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (reply == nullptr) return "cannot own the name: " + ErrorText(error);
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    g_variant_unref(reply);
    // A name that is already taken comes back as an ordinary reply with another code, not as an
    // error, so a non-null reply alone proves nothing.
    if (answer != 1 /* PRIMARY_OWNER */) return "another program owns the name";
    return std::nullopt;
  }

  static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant* params, GDBusMethodInvocation* call,
                     gpointer self) {
    static_cast<State*>(self)->Handle(method, params, call);
  }

  // Each path must either answer call once or park it in held; otherwise the client would wait
  // until its own timeout.
  void Handle(std::string_view method, GVariant* params, GDBusMethodInvocation* call) {
    {
      std::lock_guard lock(mu);
      // Counted before the stalled check, so WaitForCalls also works against a server that never
      // answers.
      ++calls;
    }
    cv.notify_all();
    if (stalled) {
      held.push_back(call);
      return;
    }
    if (method == "GetCapabilities") {
      // The ^as format reads up to a null pointer, so the array must end with one.
      const gchar* caps[] = {"actions", "body", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else if (method == "GetServerInformation") {
      g_dbus_method_invocation_return_value(
          call, g_variant_new("(ssss)", "qm-test-notifications", "Quarrymint tests", "1.0", "1.2"));
    } else if (method == "CloseNotification") {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      {
        std::lock_guard lock(mu);
        // The id is recorded and the signal sent even if no notification ever had that id.
        closed_by_client.push_back(id);
      }
      cv.notify_all();
      g_dbus_method_invocation_return_value(call, nullptr);
      // Sent after the reply on the same connection, so the client's call is answered before the
      // signal reaches it.
      Emit("NotificationClosed", g_variant_new("(uu)", id, kClosedByCall));
    } else if (method == "Notify") {
      PostedNotice notice = Decode(params);
      {
        std::lock_guard lock(mu);
        // A known id is replaced in place; anything else gets a fresh one.
        bool known = notice.replaces_id != 0 && notice.replaces_id < next_id;
        // With next_id at 3, a replaces_id of 1 keeps id 1, while 0 or 99 gets 3 and moves next_id
        // to 4.
        notice.id = known ? notice.replaces_id : next_id++;
        // A replacement adds an entry as well: the list holds the Notify calls received, not what
        // would be on screen.
        notices.push_back(notice);
      }
      // Waiters wake before the reply goes out, so a test can see the notice while the client is
      // still waiting for its id.
      cv.notify_all();
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", notice.id));
    } else {
      // GDBus itself turns away methods missing from the introspection text, so this answers one
      // declared there but not handled above.
      g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod",
                                                 "no such method");
    }
  }

  static PostedNotice Decode(GVariant* params) {
    PostedNotice notice;
    const gchar* app_name = nullptr;
    const gchar* app_icon = nullptr;
    const gchar* summary = nullptr;
    const gchar* body = nullptr;
    const gchar** actions = nullptr;
    GVariant* hints = nullptr;
    // The & strings are borrowed from params and copied below. ^a&s allocates only the array,
    // hence a plain g_free, and @a{sv} hands over a reference that must be released.
    g_variant_get(params, "(&su&s&s&s^a&s@a{sv}i)", &app_name, &notice.replaces_id, &app_icon,
                  &summary, &body, &actions, &hints, &notice.expire_timeout);
    notice.app_name = app_name;
    notice.app_icon = app_icon;
    notice.summary = summary;
    notice.body = body;
    for (const gchar** a = actions; a != nullptr && *a != nullptr; ++a)
      notice.actions.push_back(*a);
    g_free(actions);
    GVariantIter iter;
    g_variant_iter_init(&iter, hints);
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_next(&iter, "{&sv}", &key, &value)) {
      // TRUE adds type annotations where the text alone would be ambiguous: a byte of 1 prints as
      // "byte 0x01", not "0x01".
      gchar* text = g_variant_print(value, TRUE);
      notice.hints[key] = text;
      g_free(text);
      g_variant_unref(value);
    }
    g_variant_unref(hints);
    return notice;
  }

  // Consumes a floating args on every path. Success means the signal was handed to the connection,
  // not that a client received it.
  base::Expected<> Emit(const char* signal, GVariant* args) {
    GDBusConnection* conn = nullptr;
    {
      std::lock_guard lock(mu);
      conn = connection;
    }
    if (conn == nullptr) {
      // Sinking first turns the floating reference into an owned one, which the unref then frees.
      g_variant_unref(g_variant_ref_sink(args));
      return base::Fail("the test server is not on the bus");
    }
    GError* error = nullptr;
    // A null destination broadcasts the signal to all subscribers.
    if (!g_dbus_connection_emit_signal(conn, nullptr, kPath, kInterface, signal, args, &error)) {
      return base::Fail("the signal was not sent: " + ErrorText(error));
    }
    return {};
  }

  // Calls ready with mu held, so ready must not lock mu itself. The result is ready's final
  // answer, so a condition met just as ctx ends still counts.
  bool WaitUntil(const base::Context& ctx, const std::function<bool()>& ready) const {
    bool ended = false;
    // Registered before mu is taken, because the callback locks mu and would deadlock if it ran
    // inside OnDone with the lock held.
    auto wake = ctx.OnDone([&] {
      std::lock_guard lock(mu);
      ended = true;
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return ready() || ended; });
    return ready();
  }
};

NotifyServer::NotifyServer(std::shared_ptr<State> state) : state_(std::move(state)) {}

base::Expected<std::unique_ptr<NotifyServer>> NotifyServer::Start(const base::Context& ctx,
                                                                  const std::string& address,
                                                                  Options options) {
  auto state = std::make_shared<State>();
  state->address = address;
  state->stalled = options.stalled;
  state->context = g_main_context_new();
  state->loop = g_main_loop_new(state->context, FALSE);
  // Made before the thread, so each early return below runs the destructor, which stops and joins
  // it.
  std::unique_ptr<NotifyServer> server(new NotifyServer(state));
  state->thread = std::thread([s = state.get()] { s->Serve(); });
  if (!state->WaitUntil(ctx, [s = state.get()] { return s->started; })) {
    return base::Fail("the notification server did not start in time");
  }
  // Declared after server, so on the error return the lock is released before the destructor runs.
  std::lock_guard lock(state->mu);
  if (state->start_error)
    return base::Fail("the notification server did not start: " + *state->start_error);
  return server;
}

NotifyServer::~NotifyServer() {
  // A source rather than g_main_loop_quit: a quit that comes before the
  // thread reaches g_main_loop_run would be lost, and the join would hang.
  GSource* stop = g_idle_source_new();
  g_source_set_callback(
      stop,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      state_->loop, nullptr);
  // After a failed start the loop never runs; the source then stays undispatched and goes away
  // with the context.
  g_source_attach(stop, state_->context);
  g_source_unref(stop);
  if (state_->thread.joinable()) state_->thread.join();
  if (state_->connection != nullptr) g_object_unref(state_->connection);
  g_main_loop_unref(state_->loop);
  g_main_context_unref(state_->context);
}

std::vector<PostedNotice> NotifyServer::Notices() const {
  std::lock_guard lock(state_->mu);
  return state_->notices;
}

std::optional<PostedNotice> NotifyServer::WaitForNotice(const base::Context& ctx,
                                                        std::size_t count) const {
  State& s = *state_;
  // A count of 0 names no notice and would index before the first element.
  if (count == 0 || !s.WaitUntil(ctx, [&] { return s.notices.size() >= count; })) {
    return std::nullopt;
  }
  // WaitUntil has released mu by now, but notices only ever grows, so the element is still there.
  std::lock_guard lock(s.mu);
  return s.notices[count - 1];
}

std::size_t NotifyServer::Calls() const {
  std::lock_guard lock(state_->mu);
  return state_->calls;
}

bool NotifyServer::WaitForCalls(const base::Context& ctx, std::size_t count) const {
  State& s = *state_;
  return s.WaitUntil(ctx, [&] { return s.calls >= count; });
}

std::vector<std::uint32_t> NotifyServer::ClosedByClient() const {
  std::lock_guard lock(state_->mu);
  return state_->closed_by_client;
}

base::Expected<> NotifyServer::InvokeAction(std::uint32_t id, std::string_view key) {
  // The s format needs a terminating NUL, which a string_view does not promise.
  std::string k(key);
  if (auto sent = state_->Emit("ActionInvoked", g_variant_new("(us)", id, k.c_str())); !sent) {
    return sent;
  }
  return Dismiss(id);
}

base::Expected<> NotifyServer::Dismiss(std::uint32_t id) {
  // The id is not checked against those given out, so a test can send a close for any number.
  return state_->Emit("NotificationClosed", g_variant_new("(uu)", id, kClosedDismissed));
}

}  // namespace qmtest
