/*
 * Checks inspect and Env::Status against real files, links and listening sockets in a temporary
 * folder, and System against its fixed paths. The fixture points the socket path, job file and
 * link target into that folder and sets the platform word to "darwin", so the macOS branch runs on
 * any host. Each table case starts from an emptied folder, arranges what occupies the path, looks
 * at it, and then drops its listener.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/json/record.h"
#include "base/unique_fd.h"
#include "internal/dockersock/defaultsocket/defaultsocket.h"
#include "testing/temp_dir.h"

namespace qm::defaultsocket {
namespace {

using ::testing::StartsWith;

// A listening unix socket at path, for as long as the value lives.
base::UniqueFd listenAt(const std::string& path) {
  // The checks in this helper are EXPECTs because a GoogleTest ASSERT returns without a value,
  // which a function returning a descriptor cannot do.
  base::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The zeroed address and the copy of one byte less keep the path terminated. A longer path would
  // be cut and bound elsewhere, so names in the folder must stay short.
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  EXPECT_EQ(bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << path;
  EXPECT_EQ(listen(fd.get(), 1), 0);
  return fd;
}

// The members are public because the table's lambdas reach them through a DefaultSocketTest
// reference, which C++ does not allow for protected members.
class DefaultSocketTest : public ::testing::Test {
 public:
  void SetUp() override {
    env_.GOOS = "darwin";
    env_.Socket = dir_.Join("docker.sock");
    env_.Plist = dir_.Join("job.plist");
    target_ = dir_.Join("runtime.sock");
  }

  // symlink does not check its destination, so this also makes dangling links.
  void link(const std::string& dest) { ASSERT_EQ(symlink(dest.c_str(), env_.Socket.c_str()), 0); }
  // Status looks only at what kind of file the job is, so the content is a placeholder.
  void installJob() { ASSERT_TRUE(base::WriteFileAtomic(env_.Plist, "<plist/>")); }
  // A link to a file that exists at rel inside the folder.
  void linkExisting(const std::string& rel) {
    // The file has to exist first: inspect reports a link to a missing destination as nothing, and
    // the product's name would never appear.
    ASSERT_TRUE(base::WriteFileAtomic(dir_.Join(rel), ""));
    link(dir_.Join(rel));
  }

  qmtest::TempDir dir_{"qm-sock-"};
  Env env_;
  std::string target_;
  // A listener that must outlive the look at the path.
  base::UniqueFd keep_;
};

TEST_F(DefaultSocketTest, OccupantsOfThePath) {
  struct Case {
    std::string name;
    std::function<void(DefaultSocketTest&)> arrange;
    occupant want;
  };
  const std::string home = "/Users/u";
  const Case cases[] = {
      {"nothing", [](auto&) {}, {}},
      {"a socket",
       [](auto& t) { t.keep_ = listenAt(t.env_.Socket); },
       {.holder = "a socket another program serves"}},
      {"a directory",
       [](auto& t) { ASSERT_TRUE(base::MakeDirs(t.env_.Socket, 0700)); },
       {.holder = "a directory"}},
      {"a file",
       [](auto& t) { ASSERT_TRUE(base::WriteFileAtomic(t.env_.Socket, "x")); },
       {.holder = "a file"}},
      {"our link, runtime stopped", [](auto& t) { t.link(t.target_); }, {.ours = true}},
      {"our link, runtime live",
       [](auto& t) {
         // Binding creates the socket file at the target, which is what turns live on; the stopped
         // case differs only in lacking it.
         t.keep_ = listenAt(t.target_);
         t.link(t.target_);
       },
       {.ours = true, .live = true}},
      {"a dangling link elsewhere", [](auto& t) { t.link(t.dir_.Join("gone.sock")); }, {}},
      {"Docker Desktop",
       [&](auto& t) { t.linkExisting("u/.docker/run/docker.sock"); },
       {.holder = "Docker Desktop's, a link to " + dir_.Join("u/.docker/run/docker.sock")}},
      {"Rancher Desktop",
       [&](auto& t) { t.linkExisting("u/.rd/docker.sock"); },
       {.holder = "Rancher Desktop's, a link to " + dir_.Join("u/.rd/docker.sock")}},
      {"OrbStack",
       [&](auto& t) { t.linkExisting("u/.orbstack/run/docker.sock"); },
       {.holder = "OrbStack's, a link to " + dir_.Join("u/.orbstack/run/docker.sock")}},
      {"another link",
       [&](auto& t) { t.linkExisting("other"); },
       {.holder = "a link to " + dir_.Join("other")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is removed and made again so that a link or socket file from the previous case
    // cannot make the next symlink or bind fail.
    qmtest::RemoveTree(dir_.Path());
    ASSERT_TRUE(base::MakeDirs(dir_.Path(), 0700));
    c.arrange(*this);
    EXPECT_EQ(inspect(env_.Socket, target_), c.want);
    // Closes the listener; its socket file stays on disk until the next case clears the folder.
    keep_ = base::UniqueFd();
  }
}

TEST_F(DefaultSocketTest, UnreadablePath) {
  // A path under a file cannot be examined: ENOTDIR, not a missing path.
  ASSERT_TRUE(base::WriteFileAtomic(dir_.Join("file"), "x"));
  // lstat fails here with ENOTDIR, so the result must name a holder and not pass for a free path.
  const occupant o = inspect(dir_.Join("file/docker.sock"), target_);
  EXPECT_FALSE(o.ours);
  EXPECT_THAT(o.holder, StartsWith("a path Quarrymint cannot read (lstat "));
}

TEST_F(DefaultSocketTest, ReportStates) {
  struct Case {
    std::string name;
    std::function<void(DefaultSocketTest&)> arrange;
    std::string state;
    bool enabled;
    bool linkOurs;
    bool job;
    std::string holder;
  };
  const Case cases[] = {
      {"absent, no job", [](auto&) {}, "off", false, false, false, ""},
      {"our link, job, runtime stopped",
       [](auto& t) {
         // Enabled needs both the link and the job; the cases below take one away at a time.
         t.link(t.target_);
         t.installJob();
       },
       "stopped", true, true, true, ""},
      {"our link, job, runtime live",
       [](auto& t) {
         t.keep_ = listenAt(t.target_);
         t.link(t.target_);
         t.installJob();
       },
       "live", true, true, true, ""},
      {"our link without the job", [](auto& t) { t.link(t.target_); }, "off", false, true, false,
       ""},
      {"job as a link is not installed",
       [](auto& t) {
         // The job path leads to a regular file here, so a check that followed links would wrongly
         // count the job as installed.
         t.link(t.target_);
         ASSERT_TRUE(base::WriteFileAtomic(t.dir_.Join("real.plist"), "x"));
         ASSERT_EQ(symlink(t.dir_.Join("real.plist").c_str(), t.env_.Plist.c_str()), 0);
       },
       "off", false, true, false, ""},
      {"a file with our job",
       [](auto& t) {
         // The job alone enables nothing: JobInstalled is true, yet the file on the path makes the
         // state "taken".
         ASSERT_TRUE(base::WriteFileAtomic(t.env_.Socket, "x"));
         t.installJob();
       },
       "taken", false, false, true, "a file"},
      {"dangling link", [](auto& t) { t.link("/nowhere/docker.sock"); }, "off", false, false, false,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qmtest::RemoveTree(dir_.Path());
    ASSERT_TRUE(base::MakeDirs(dir_.Path(), 0700));
    c.arrange(*this);
    const Report r = env_.Status(target_);
    EXPECT_EQ(r.State, c.state);
    EXPECT_EQ(r.Enabled, c.enabled);
    EXPECT_EQ(r.LinkOurs, c.linkOurs);
    EXPECT_EQ(r.JobInstalled, c.job);
    EXPECT_EQ(r.Holder, c.holder);
    EXPECT_EQ(r.Path, env_.Socket);
    EXPECT_EQ(r.Target, target_);
    keep_ = base::UniqueFd();
  }
}

TEST_F(DefaultSocketTest, OtherSystemsAreUnsupported) {
  env_.GOOS = "linux";
  // Link and job are both in place, yet the report must show neither, because Status returns
  // before it looks at the disk.
  link(target_);
  installJob();
  const Report r = env_.Status(target_);
  EXPECT_EQ(r, (Report{.State = "unsupported", .Path = env_.Socket, .Target = target_}));
  // The empty holder is left out of the JSON, while the false flags are written.
  EXPECT_EQ(base::EncodeJSON(r), R"({"state":"unsupported","enabled":false,"path":")" +
                                     env_.Socket + R"(","target":")" + target_ +
                                     R"(","jobInstalled":false,"linkOurs":false})");
}

// The expected file names contain the default bundle prefix, so a build that defines
// QM_BUNDLE_ID_PREFIX differently fails here.
TEST(SystemTest, PlatformFacts) {
  const Env mac = System("darwin");
  EXPECT_EQ(mac.Socket, "/var/run/docker.sock");
  EXPECT_EQ(mac.Plist, "/Library/LaunchDaemons/dev.quarrymint.default-docker-socket.plist");
  EXPECT_EQ(mac.Homes, "/Users");
  const Env here = System("linux");
  EXPECT_EQ(here.Plist, "/etc/tmpfiles.d/dev.quarrymint.default-docker-socket.conf");
  EXPECT_EQ(here.Homes, "/home");
  // Only checks that both functions are set; calling them could raise the administrator prompt.
  EXPECT_TRUE(here.Helper && here.Elevate);
}

}  // namespace
}  // namespace qm::defaultsocket
