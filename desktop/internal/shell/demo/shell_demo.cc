// A small program that runs the shell for the integration tests.
//
//   shell_demo [-headless] [-terminals] [-background] [-screenshot PATH] [-panel] [-notices]
//              [-frames] [-icon]
//
// It serves a tiny page that posts "hello" through "qm"; on "hello" it
// evaluates a script that posts "eval:42" back, then tries to leave the page
// for a web address by script (no click) and reports where it stayed ("after:<scheme>:"); with
// -screenshot it then writes a PNG of the screen. With -panel it opens a
// file panel from a task, takes a second screenshot (PATH.panel.png) while
// the panel is up and
// cancels panels for good, as the core does while closing. The page also reports the
// status of a fetch of "/app.js" from its own origin ("fetch:<status>", or
// "fetch:failed" when the page's policy forbids it). Every event is one line on
// standard output
// ("ready", "show", "opened-terminals", "message: <text>", "screenshot: <path>"),
// so a test can follow it. SIGTERM or SIGINT quits through the shell's own
// quit protocol. With -notices, once the page is ready, each line on standard
// input ("<id>\t<title>\t<body>\t<action>") is posted as a notification, and
// the answer is one line: "notice <id>: posted" or "notice <id>: <error>".
// With -frames the page instead puts in one frame of each kind (data:,
// srcdoc, the web, the app's own origin), each of which tries to post
// "frame:<kind>"; the page posts "blocked: <directive> <scheme>" for each
// frame its security policy stops. With -icon the shell gets a small status image, as the app does.
#include <gtk/gtk.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/internal/shell/envelope.h"
#include "desktop/internal/shell/headless_platform.h"
#include "desktop/internal/shell/platform.h"
#include "desktop/internal/shell/shell.h"

namespace {

std::mutex out_mu;

void Say(const std::string& line) {
  std::lock_guard lock(out_mu);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The headless half, saying when the window would show.
class LoudHeadless : public qm::shell::HeadlessPlatform {
 public:
  void Show() override {
    HeadlessPlatform::Show();
    Say("show");
  }
};

constexpr char kPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Quarrymint</title>
<style>body{font:20px sans-serif;background:#1d2b3a;color:#f0f4f8;margin:0}
header{height:44px;background:#2f4a66;display:flex;align-items:center;padding-left:96px}
main{padding:24px}</style></head>
<body><header>Quarrymint</header><main><h1>Shell check</h1><p id="status">loading</p></main>
<script>
document.getElementById("status").textContent = "posting";
window.webkit.messageHandlers.qm.postMessage("hello");
window.webkit.messageHandlers.qm.postMessage({not: "a text"});
fetch("/app.js").then(function (r) {
  window.webkit.messageHandlers.qm.postMessage("fetch:" + r.status);
}, function () { window.webkit.messageHandlers.qm.postMessage("fetch:failed"); });
</script></body></html>)";

constexpr char kFramesPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Frames</title></head><body>
<script>
function post(text) { window.webkit.messageHandlers.qm.postMessage(text); }
var poster = "<script>window.webkit.messageHandlers.qm.postMessage('frame:KIND')<\/script>";
if (window !== window.top) {
  post("frame:own-origin");
} else {
  document.addEventListener("securitypolicyviolation", function (e) {
    post("blocked: " + e.violatedDirective + " " + e.blockedURI.split(":")[0]);
  });
  var frames = [
    ["data", "src", "data:text/html," + encodeURIComponent(poster.replace("KIND", "data"))],
    ["srcdoc", "srcdoc", poster.replace("KIND", "srcdoc")],
    ["web", "src", "https://example.com/"],
    ["own-origin", "src", "quarrymint-desktop://app/"]
  ];
  frames.forEach(function (f) {
    var frame = document.createElement("iframe");
    frame.setAttribute(f[1], f[2]);
    document.body.appendChild(frame);
  });
}
</script></body></html>)";

// An 18 × 18 PNG standing in for the app's status image.
std::string SmallIcon() {
  GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 18, 18);
  gdk_pixbuf_fill(image, 0x2f4a66ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  std::string png;
  if (gdk_pixbuf_save_to_buffer(image, &buffer, &size, "png", nullptr, nullptr)) {
    png.assign(buffer, size);
  }
  g_free(buffer);
  g_object_unref(image);
  return png;
}

struct Screenshot {
  std::string path;
};

gboolean TakeScreenshot(gpointer data) {
  std::unique_ptr<Screenshot> shot(static_cast<Screenshot*>(data));
  GdkWindow* root = gdk_get_default_root_window();
  int width = gdk_window_get_width(root);
  int height = gdk_window_get_height(root);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  GError* error = nullptr;
  if (pixbuf != nullptr && gdk_pixbuf_save(pixbuf, shot->path.c_str(), "png", &error, nullptr)) {
    Say("screenshot: " + shot->path);
  } else {
    Say(std::string("screenshot failed: ") + (error ? error->message : "no pixels"));
    if (error) g_error_free(error);
  }
  if (pixbuf) g_object_unref(pixbuf);
  return G_SOURCE_REMOVE;
}

gboolean StartChooser(gpointer data) {
  std::unique_ptr<std::function<void()>> start(static_cast<std::function<void()>*>(data));
  (*start)();
  return G_SOURCE_REMOVE;
}

struct PanelStep {
  std::string screenshot;
  qm::shell::Shell* shell;
};

gboolean ShotThenCancel(gpointer data) {
  std::unique_ptr<PanelStep> step(static_cast<PanelStep*>(data));
  if (!step->screenshot.empty()) TakeScreenshot(new Screenshot{step->screenshot});
  step->shell->CancelChoosers();
  return G_SOURCE_REMOVE;
}

// Splits a line of -notices input at its tabs.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Posts the notices written on standard input until it ends or stop is set.
void PostNotices(qm::shell::Shell& shell, const std::atomic<bool>& stop) {
  std::string pending;
  char buf[4096];
  while (!stop) {
    pollfd in{.fd = 0, .events = POLLIN, .revents = 0};
    if (poll(&in, 1, 100) <= 0) continue;
    ssize_t n = read(0, buf, sizeof(buf));
    if (n <= 0) return;
    pending.append(buf, static_cast<std::size_t>(n));
    for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
      std::vector<std::string> f = Fields(pending.substr(0, nl));
      pending.erase(0, nl + 1);
      f.resize(4);
      auto posted = shell.PostNotice(f[0], f[1], f[2], f[3]);
      Say("notice " + f[0] + ": " + (posted ? std::string("posted") : posted.error().Text()));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool headless = false;
  bool terminals = false;
  std::string screenshot;
  bool panel = false;
  bool notices = false;
  bool frames = false;
  bool icon = false;
  std::thread chooser;
  std::thread notice_reader;
  std::atomic<bool> stop_notices{false};
  qm::shell::Launch launch = qm::shell::LaunchOpen;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "-headless") headless = true;
    if (arg == "-terminals") terminals = true;
    if (arg == "-background") launch = qm::shell::LaunchBackground;
    if (arg == "-unless-login") launch = qm::shell::LaunchUnlessAtLogin;
    if (arg == "-screenshot" && i + 1 < argc) screenshot = argv[++i];
    if (arg == "-panel") panel = true;
    if (arg == "-notices") notices = true;
    if (arg == "-frames") frames = true;
    if (arg == "-icon") icon = true;
  }

  std::unique_ptr<qm::shell::Shell> shell;
  if (headless) {
    shell = std::make_unique<qm::shell::Shell>(std::make_unique<LoudHeadless>());
  } else {
    shell = std::make_unique<qm::shell::Shell>();
  }

  qm::shell::Config config;
  config.Title = "Quarrymint";
  config.HTML = frames ? kFramesPage : kPage;
  if (icon) config.IconPNG = SmallIcon();
  config.Width = 980;
  config.Height = 680;
  config.RememberFrame = false;
  config.Launch = launch;
  config.TerminalsAtLaunch = terminals;
  config.OnMessage = [&](std::string text) {
    Say("message: " + text);
    if (text == qm::shell::kQuitAppEnvelope) {
      shell->CancelChoosers();
      shell->Quit();
    } else if (text == "hello") {
      shell->Eval("window.webkit.messageHandlers.qm.postMessage('eval:' + (6 * 7))");
    } else if (text == "eval:42") {
      // A refused navigation leaves the page where it is.
      shell->Eval(
          "location.href = 'https://example.com/';"
          "setTimeout(function () {"
          "  window.webkit.messageHandlers.qm.postMessage('after:' + location.protocol);"
          "}, 300)");
    } else if (text.starts_with("after:") && panel) {
      if (!screenshot.empty()) g_timeout_add(500, TakeScreenshot, new Screenshot{screenshot});
      // An open panel blocks its caller until the person answers; here the
      // core's cancel answers it, and every later panel is refused at once.
      g_timeout_add(800, StartChooser, new std::function<void()>([&] {
                      chooser = std::thread([&] {
                        auto first = shell->ChooseOpen(false);
                        Say("panel: " + std::to_string(first ? first->size() : 0) + " paths");
                        auto again = shell->ChooseOpen(false);
                        Say("panel again: " + std::to_string(again ? again->size() : 0) + " paths");
                      });
                    }));
      g_timeout_add(
          1800, ShotThenCancel,
          new PanelStep{screenshot.empty() ? "" : screenshot + ".panel.png", shell.get()});
    } else if (text.starts_with("after:") && !screenshot.empty()) {
      g_timeout_add(500, TakeScreenshot, new Screenshot{screenshot});
    }
  };
  std::once_flag notices_started;
  config.OnReady = [&] {
    shell->QuitOnSignal([&](std::string text) { config.OnMessage(std::move(text)); });
    if (notices) {
      std::call_once(notices_started, [&] {
        notice_reader = std::thread([&] { PostNotices(*shell, stop_notices); });
      });
    }
    Say("ready");
  };
  config.OnOpenTerminals = [] { Say("opened-terminals"); };
  shell->Run(config);
  if (chooser.joinable()) chooser.join();
  stop_notices = true;
  if (notice_reader.joinable()) notice_reader.join();
  Say("exit");
  return 0;
}
