// Test support for session attachments: a peer that claims, reads the
// marks and runs one sweep, and an App whose temporary folder, clock and
// open panel belong to the test.
//
//   AttachmentsApp t;                          // TMPDIR is t.tmp for the test
//   t.choose = {t.File("a.txt", 3)};           // what the open panel answers
//   std::string answer = t.Call("chooseSessionAttachments", "[[]]");
//   EXPECT_TRUE(t.NoDropFolders());
//
// Test code only.
#ifndef DESKTOP_INTERNAL_BRIDGE_SESSION_ATTACHMENTS_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_SESSION_ATTACHMENTS_TEST_UTIL_H_

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "testing/fake_clock.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/temp_home.h"

namespace qm::bridge {

class SessionAttachmentsTestPeer {
 public:
  static base::Expected<sessionAttachmentClaim> Claim(App& app, std::vector<std::string> ids) {
    return app.claimSessionAttachments(ids);
  }
  // The marks of id; none when it is gone.
  static std::optional<sessionAttachment> Get(App& app, const std::string& id) {
    std::lock_guard lock(app.mu_);
    auto it = app.sessionAttachments_.find(id);
    if (it == app.sessionAttachments_.end()) return std::nullopt;
    return it->second;
  }
  static std::size_t Count(App& app) {
    std::lock_guard lock(app.mu_);
    return app.sessionAttachments_.size();
  }
  static sessionAttachmentsHeld Held(App& app, std::vector<std::string> ids) {
    return app.heldSessionAttachments(ids);
  }
  static base::Expected<sessionAttachmentReply> Store(App& app, const std::string& path) {
    return app.storeSessionAttachment(path, nullptr);
  }
  static void Discard(App& app, const std::string& id) { app.discardSessionAttachment(id); }
  static bool SweepOnce(App& app) { return app.sweepSessionAttachmentDropsOnce(); }
  static base::Expected<sessionInputClaim> Resolve(App& app, const std::string& input) {
    return app.resolveSessionInputAttachments(input);
  }
};

// An App with sessions on, a fake clock, an open panel that answers
// `choose`, and $TMPDIR pointing at a folder of the test's own, so that
// every temporary copy it makes can be looked for.
struct AttachmentsApp {
  AttachmentsApp() {
    Host h = rec.MakeHost();
    h.SessionsEnabled = true;
    h.Now = clock.NowFunc();
    h.ChooseOpen = [this](bool folders) -> base::Expected<std::vector<std::string>> {
      std::lock_guard lock(mu);
      chooserFolders.push_back(folders);
      return choose;
    };
    app = New(std::move(h));
  }
  ~AttachmentsApp() { app->Close(); }

  // Sends one call through Handle; its answer script.
  std::string Call(std::string_view fn, std::string_view args) {
    return SendCall(*app, rec, fn, args);
  }

  // A file of size bytes (sparse) in the test's own folder.
  std::string File(const std::string& name, std::int64_t size) {
    const std::string path = files.Join(name);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0) << path;
    if (fd >= 0) {
      EXPECT_EQ(::ftruncate(fd, size), 0);
      ::close(fd);
    }
    return path;
  }

  // The "qm-drop-" folders in the test's temporary folder.
  std::vector<std::string> DropFolders() const {
    std::vector<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(tmp.Path())) {
      if (e.path().filename().string().starts_with("qm-drop-")) found.push_back(e.path());
    }
    return found;
  }

  qmtest::TempHome home;
  qmtest::TempDir tmp{"qm-attach-tmp-"};
  qmtest::ScopedEnv tmpdir{"TMPDIR", tmp.Path()};
  qmtest::TempDir files{"qm-attach-files-"};
  qmtest::FakeClock clock;
  HostRecorder rec;
  std::mutex mu;
  base::Expected<std::vector<std::string>> choose = std::vector<std::string>{};
  std::vector<bool> chooserFolders;
  std::unique_ptr<App> app;
};

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_SESSION_ATTACHMENTS_TEST_UTIL_H_
