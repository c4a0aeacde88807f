/*
 * Pins down which address socketPath gives for a home: the plain path, a moved path with a digest,
 * or a Windows pipe. PathEnv fixes the environment variables that choose the base of a moved
 * socket, and homeFor builds homes of an exact length around the limit. The expected names are
 * computed by digestOf, apart from the code under test. The variables belong to the whole process,
 * so no other thread may use the environment while a PathEnv changes it.
 */
#include "internal/cli/localapi/socket_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/crypto/digest.h"
#include "base/crypto/encoding.h"

namespace qm::localapi {
namespace {

using Env = std::optional<std::string>;

// Sets the variables a socket path depends on for one case and puts the
// previous values back afterwards.
class PathEnv {
 public:
  PathEnv(Env runtime, Env cache, Env home) {
    Set("XDG_RUNTIME_DIR", runtime);
    Set("XDG_CACHE_HOME", cache);
    Set("HOME", home);
  }
  // A copy would restore the saved values a second time, at the end of its own life.
  PathEnv(const PathEnv&) = delete;
  PathEnv& operator=(const PathEnv&) = delete;
  ~PathEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  void Set(const std::string& name, const Env& value) {
    const char* old = std::getenv(name.c_str());
    // The old value is copied into a string before the change, because setenv and unsetenv may
    // invalidate the pointer from getenv. An unset variable is kept as nullopt, apart from one set
    // to empty.
    saved_.emplace_back(name, old == nullptr ? Env() : Env(old));
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
  std::vector<std::pair<std::string, Env>> saved_;
};

// The first digits hex digits of SHA-256 over tag, a zero byte and home.
std::string digestOf(const std::string& tag, const std::string& home, std::size_t digits) {
  // The zero byte is built by count, since a "\0" literal converted as a C string would be empty.
  base::Expected<std::string> sum = base::Sha256(tag + std::string(1, '\0') + home);
  EXPECT_TRUE(sum);
  return base::HexEncode(sum.value_or("")).substr(0, digits);
}

// A home whose <home>/api.sock is exactly total bytes long.
std::string homeFor(std::size_t total) {
  // The 9 is the length of "/api.sock": a total of 100 gives 85 letters and a home of 91 bytes. A
  // total below 15 would wrap around.
  return "/home/" + std::string(total - std::string("/home/").size() - 9, 'h');
}

TEST(SocketPathTest, MovesOnlyPathsOverOneHundredBytes) {
  PathEnv env("/run/user/7", "/c", "/h");
  const std::string at = homeFor(100);
  ASSERT_EQ((at + "/api.sock").size(), maxUnixSocketPath);
  EXPECT_EQ(socketPath("linux", at), at + "/api.sock");
  EXPECT_EQ(socketPath("darwin", at), at + "/api.sock");

  const std::string over = homeFor(101);
  EXPECT_EQ(socketPath("linux", over),
            "/run/user/7/qmd-" + digestOf("daemon", over, 12) + "/api.sock");
  // The name follows the home exactly as given.
  EXPECT_EQ(socketPath("linux", over + "/"),
            "/run/user/7/qmd-" + digestOf("daemon", over + "/", 12) + "/api.sock");
  EXPECT_NE(socketPath("linux", over + "/"), socketPath("linux", over));
}

TEST(SocketPathTest, BaseOfAMovedSocket) {
  const std::string home = homeFor(140);
  const std::string moved = "/qmd-" + digestOf("daemon", home, 12) + "/api.sock";
  struct Case {
    Env runtime, cache, home;
    std::string want;
  };
  // Each row gives runtime, cache, home and the wanted path. An empty runtime folder counts as
  // unset, a relative cache folder gives way to HOME/.cache, and with no base left the 140-byte
  // path stays.
  const std::vector<Case> cases = {
      {"/run/user/7", "/c", "/h", "/run/user/7" + moved},
      {"", "/c", "/h", "/c" + moved},
      {std::nullopt, "/c", "/h", "/c" + moved},
      {std::nullopt, "relative", "/h", "/h/.cache" + moved},
      {std::nullopt, std::nullopt, "/h", "/h/.cache" + moved},
      {std::nullopt, std::nullopt, std::nullopt, home + "/api.sock"},
      {"", "", "", home + "/api.sock"},
  };
  for (const Case& c : cases) {
    // Built inside the loop, so each case's variables are restored before the next case starts.
    PathEnv env(c.runtime, c.cache, c.home);
    EXPECT_EQ(socketPath("linux", home), c.want)
        << c.runtime.value_or("-") << " " << c.cache.value_or("-") << " " << c.home.value_or("-");
  }
}

TEST(SocketPathTest, WindowsNamedPipe) {
  const std::string home = "C:\\Users\\ann\\.quarrymint";
  const std::string pipe = socketPath("windows", home);
  EXPECT_EQ(pipe, "\\\\.\\pipe\\quarrymint-api-" + digestOf("api", home, 8));
  EXPECT_EQ(pipe.size(), std::string("\\\\.\\pipe\\quarrymint-api-").size() + 8);
  // Long homes stay a pipe: the limit is one of unix socket addresses.
  EXPECT_TRUE(socketPath("windows", homeFor(200)).starts_with("\\\\.\\pipe\\quarrymint-api-"));
}

}  // namespace
}  // namespace qm::localapi
