// The web view: the page scheme, the "qm" and "qmChrome" message handlers,
// the navigation policy and the drag band over the page's top stripe.
#include <cstring>
#include <string>

#include "desktop/internal/shell/gtk_platform.h"
#include "desktop/internal/shell/page_policy.h"
#include "desktop/internal/shell/shell.h"

namespace qm::shell {
namespace {

constexpr char kPageScheme[] = "quarrymint-desktop";
constexpr double kMemoryPollSeconds = 300;

// WebKit and GTK call plain C functions, so the handlers that need the platform cast it back from
// the user-data pointer given in BuildWebView. No reference is taken on it, so the platform must
// outlive the view and its context.
void OnScheme(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkPlatform*>(self)->ServeScheme(request);
}

void OnQm(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  static_cast<GtkPlatform*>(self)->OnPageMessage(result);
}

void OnQmChrome(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  static_cast<GtkPlatform*>(self)->OnChromeMessage(result);
}

// TRUE tells WebKit the decision is already settled; FALSE leaves it to WebKit's default handling.
gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer self) {
  return static_cast<GtkPlatform*>(self)->DecidePolicy(decision, type) ? TRUE : FALSE;
}

// WebKit reports several stages per load and only the last one counts as ready. A reload finishes
// again, so OnReady can run more than once.
void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* p = static_cast<GtkPlatform*>(self);
  if (event == WEBKIT_LOAD_FINISHED && p->events_.OnReady) p->events_.OnReady();
}

GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  // New windows are decided in the policy; none is ever made here.
  return nullptr;
}

// The sense is inverted: TRUE suppresses the menu, so WebKit's own menu appears only in developer
// mode.
gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                       gpointer self) {
  return static_cast<GtkPlatform*>(self)->options_.developer_mode ? FALSE : TRUE;
}

// TRUE stops the event here, so the page never sees a press the drag band took.
gboolean OnButtonPressEvent(GtkWidget*, GdkEventButton* event, gpointer self) {
  return static_cast<GtkPlatform*>(self)->OnButtonPress(event) ? TRUE : FALSE;
}

// The address's scheme for a log line, cut as page-supplied names are.
std::string Scheme(const std::string& uri) {
  constexpr std::size_t kMaxLogged = 64;
  std::size_t colon = uri.find(':');
  if (colon == std::string::npos) return std::string();
  return colon <= kMaxLogged ? uri.substr(0, colon) : uri.substr(0, kMaxLogged) + "…";
}

// Names the kind of a rejected body without logging its content. The array test must come before
// the object test, because a JavaScript array is an object too.
std::string DescribeBody(JSCValue* value) {
  if (value == nullptr || jsc_value_is_undefined(value) || jsc_value_is_null(value)) return "nil";
  if (jsc_value_is_number(value)) return "a number";
  if (jsc_value_is_boolean(value)) return "a boolean";
  if (jsc_value_is_array(value)) return "an array";
  if (jsc_value_is_object(value)) return "an object";
  return "another kind of value";
}

}  // namespace

// Builds the view and sets web_ and page_bytes_, which the handlers read, so it must finish before
// the first load starts. The order is context, content manager, view, then settings and signals,
// since the view takes the first two only at construction.
GtkWidget* GtkPlatform::BuildWebView() {
  // The page's process measures its own memory by reading its whole
  // /proc/self/smaps, every 30 s by default: on an idle window that read is
  // most of what the process does. One page drawn from one document grows
  // only with the fleet, so a check every few minutes is enough.
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  // The memory settings can be given only while the context is constructed, hence g_object_new
  // with the property. The context keeps its own copy, so ours is freed right after.
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
  webkit_memory_pressure_settings_free(memory);
  webkit_web_context_register_uri_scheme(context, kPageScheme, OnScheme, this, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The signal detail after "::" must equal the handler name registered below. Connecting before
  // registering means no message can arrive while nobody listens.
  g_signal_connect(content, "script-message-received::qm", G_CALLBACK(OnQm), this);
  g_signal_connect(content, "script-message-received::qmChrome", G_CALLBACK(OnQmChrome), this);
  webkit_user_content_manager_register_script_message_handler(content, "qm");
  webkit_user_content_manager_register_script_message_handler(content, "qmChrome");

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // The view holds its own references to both objects by now; dropping ours leaves their lifetime
  // to the view.
  g_object_unref(context);
  g_object_unref(content);
  web_ = WEBKIT_WEB_VIEW(view);

  WebKitSettings* settings = webkit_web_view_get_settings(web_);
  webkit_settings_set_enable_developer_extras(settings, options_.developer_mode);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view, "decide-policy", G_CALLBACK(OnDecidePolicy), this);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), this);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), this);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), this);
  // Connected handlers run before the view's built-in one for this signal, which lets
  // OnButtonPress claim a press ahead of the page.
  g_signal_connect(view, "button-press-event", G_CALLBACK(OnButtonPressEvent), this);

  // The page is held once; every load of "/" serves the same bytes.
  page_bytes_ = g_bytes_new_static(options_.page.data(), options_.page.size());
  return view;
}

// Answers one request for the page scheme. ServePage decides from method and address; a 200
// carries the page with its content type and security policy, and any other status goes out with
// an empty body and neither header.
void GtkPlatform::ServeScheme(WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  SchemeAnswer answer = ServePage(method != nullptr ? method : "GET", uri != nullptr ? uri : "");
  // Each request gets a new stream, because a stream has its own read position; the bytes beneath
  // are shared.
  GInputStream* stream = answer.status == 200 ? g_memory_input_stream_new_from_bytes(page_bytes_)
                                              : g_memory_input_stream_new();
  gint64 length = answer.status == 200 ? static_cast<gint64>(g_bytes_get_size(page_bytes_)) : 0;
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  if (answer.status == 200) {
    webkit_uri_scheme_response_set_content_type(response, answer.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy",
                                answer.content_security_policy.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  }
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request and the response hold their own references, so ours are released here even if
  // WebKit is still reading the stream.
  g_object_unref(response);
  g_object_unref(stream);
}

// Passes a "qm" message to the core only if it is a string and the view's current address is
// accepted. The type is tested first, so MessageAccepted can be told the body is text. Each drop
// is logged without the message itself.
void GtkPlatform::OnPageMessage(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  const char* view_uri = webkit_web_view_get_uri(web_);
  bool is_text = value != nullptr && jsc_value_is_string(value);
  if (!is_text) {
    Log("message handler dropped a page message: body is " + DescribeBody(value) +
        ", not a string");
    return;
  }
  if (!MessageAccepted(view_uri != nullptr ? view_uri : "", true)) {
    Log("message handler dropped a page message from outside the app page");
    return;
  }
  // The returned text is allocated for the caller, so it is copied into a std::string and then
  // freed with g_free.
  char* text = jsc_value_to_string(value);
  std::string message = text != nullptr ? text : "";
  g_free(text);
  if (events_.OnMessage) events_.OnMessage(std::move(message));
}

// Replaces chrome_, which OnButtonPress later uses to tell the drag band from the page's controls.
// The body may be any JSON value; one that cannot be written as JSON is parsed as "null". Messages
// from a refused address leave chrome_ as it was.
void GtkPlatform::OnChromeMessage(WebKitJavascriptResult* result) {
  const char* view_uri = webkit_web_view_get_uri(web_);
  if (!MessageAccepted(view_uri != nullptr ? view_uri : "", true)) return;
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* json = value != nullptr ? jsc_value_to_json(value, 0) : nullptr;
  chrome_ = ParseChrome(json != nullptr ? json : "null");
  g_free(json);
}

// Returns true once the decision has been used or ignored here, and false to let WebKit apply its
// default. Responses are judged for frames, navigation actions and new windows by their address.
bool GtkPlatform::DecidePolicy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // The navigation decision cannot tell a frame inside the page from the
    // page itself; the response can. Whatever a frame was about to show
    // (its own origin, data:, the web), it is refused here.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    // The page's own document was already judged as a navigation action, so its response is left
    // to WebKit.
    if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return false;
    WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
    const char* raw = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    std::string uri = raw != nullptr ? raw : "";
    if (DecideNavigation(uri, /*main_frame=*/false) == Navigation::kRefuse) {
      webkit_policy_decision_ignore(decision);
      Log("navigation: refused a frame inside the page (a \"" + Scheme(uri) + ":\" address)");
      return true;
    }
    return false;
  }
  // The cast below is valid only for these two decision types.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  std::string uri = raw != nullptr ? raw : "";

  Navigation verdict;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    verdict = DecideNewWindow(uri);
  } else {
    // Only a clicked link may send a web address outside; a frame, a form or
    // a script that loads one by itself is refused. (Scripts the shell
    // evaluates count as gestures, so the gesture flag alone would not do.)
    verdict = DecideNavigation(uri, /*main_frame=*/true);
    if (verdict == Navigation::kOpenExternally &&
        webkit_navigation_action_get_navigation_type(action) !=
            WEBKIT_NAVIGATION_TYPE_LINK_CLICKED) {
      verdict = Navigation::kRefuse;
    }
  }
  switch (verdict) {
    case Navigation::kAllow:
      webkit_policy_decision_use(decision);
      break;
    case Navigation::kOpenExternally:
      // Ignoring the decision cancels the load in the view, so the app page stays in place while
      // the address opens elsewhere.
      webkit_policy_decision_ignore(decision);
      OpenExternally(uri);
      break;
    case Navigation::kRefuse:
      webkit_policy_decision_ignore(decision);
      Log("navigation: refused a \"" + Scheme(uri) + ":\" address");
      break;
  }
  return true;
}

// Turns a left press in the drag band into a window move and a double press into maximise or
// restore. GripTakesMouse decides from chrome_ and the point; when it declines, false lets the
// press reach the page.
bool GtkPlatform::OnButtonPress(GdkEventButton* event) {
  if (event->button != 1) return false;
  // GTK sends a double click as ordinary presses followed by a GDK_2BUTTON_PRESS. Triple presses
  // are left to the page, or they would toggle the window again.
  if (event->type != GDK_BUTTON_PRESS && event->type != GDK_2BUTTON_PRESS) return false;
  GdkWindow* gdk = gtk_widget_get_window(window_);
  // A window that is not realised yet has no GdkWindow and counts as not fullscreen.
  bool fullscreen =
      gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  GripPoint point;
  point.band_width = gtk_widget_get_allocated_width(GTK_WIDGET(web_));
  // The event's position is relative to the view, so depth is the distance down from its top edge.
  point.x = event->x;
  point.depth = event->y;
  point.left_down = true;
  point.fullscreen = fullscreen;
  point.sheet = panel_ != nullptr;
  if (!GripTakesMouse(chrome_, point)) return false;
  if (event->type == GDK_2BUTTON_PRESS) {
    if (gtk_window_is_maximized(GTK_WINDOW(window_))) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  } else {
    // The window manager carries on the drag from here; it needs the position in root coordinates
    // and the time of the press that started it.
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
  }
  return true;
}

}  // namespace qm::shell
