/*
 * Runs SaveBundle against a test daemon and checks its result word or error, the bytes at the
 * chosen path and how often the user was asked. The fixture serves one answer per save, counts
 * calls of the chooser and keeps the folder for temporary files apart from the one saved into. The
 * tests then look in both folders for leftovers, after success as well as failure. The last test
 * ends the context in the middle of a transfer.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "desktop/internal/qm/apiread/daemon_test_util.h"
#include "desktop/internal/qm/apiread/save_bundle.h"
#include "internal/cli/localapi/objects.h"
#include "pkg/api/domain.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"

namespace qm::apiread {
namespace {

namespace fs = std::filesystem;
using qmtest::Response;

const std::string kFormat = std::string(api::APIGroupDomain()) + "/agent-session-bundle/v1";

// Builds a record that by default passes the check for uid u-1; a case swaps in its own session or
// completeness to break one thing. The turns hold 2.5e999, beyond the range of a double, so the
// saved cases also show that such a number in the transcript does not spoil the check.
std::string Bundle(std::string session = R"({"uid":"u-1","status":{"transcript":{"store":"s3"}}})",
                   std::string completeness = R"({"transcript":{"state":"complete"}})") {
  return R"({"format":")" + kFormat + R"(","session":)" + session +
         R"(,"transcript":{"turns":[1,2.5e999,"x"]},"completeness":)" + completeness + "}";
}

// The temporary files a save left behind in dir.
std::vector<std::string> Leftovers(const std::string& dir) {
  std::vector<std::string> found;
  // Matches by the prefix SaveBundle gives its temporary files, so a saved record or other file in
  // the folder does not count.
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with(std::string(bundleTempPrefix))) found.push_back(name);
  }
  return found;
}

class SaveBundleTest : public DaemonTest {
 protected:
  void SetUp() override {
    DaemonTest::SetUp();
    target_ = dest_.Join("alice-fix-record.json");
  }

  // Serves answer as the bundle of alice/fix and saves it; choose_with is
  // what the chooser returns (nullopt: an error).
  base::Expected<std::string> Save(Response answer, std::string uid = "u-1",
                                   std::optional<std::string> choose_with = std::nullopt,
                                   const base::Context& ctx = base::Context()) {
    daemon_->Serve(RouteOf(localapi::AgentSessionBundle("alice", "fix")), std::move(answer));
    // Only nullopt falls back to target_. An empty string is passed on as it is, which is the
    // user's cancel, and "!" makes the chooser itself fail.
    const std::string chosen = choose_with.value_or(target_);
    return SaveBundle(ctx, Socket(), "alice", "fix", uid, [&]() -> base::Expected<std::string> {
      ++asked_;
      if (choose_with && *choose_with == "!") return base::Fail("the panel failed");
      return chosen;
    });
  }

  // Looks in both places a save writes temporary files: the staging copy goes to the temporary
  // folder, the second copy beside the chosen path.
  void ExpectNothingLeft(const std::string& label) {
    EXPECT_EQ(Leftovers(tmp_.Path()), std::vector<std::string>{}) << label;
    EXPECT_EQ(Leftovers(dest_.Path()), std::vector<std::string>{}) << label;
  }

  qmtest::TempDir tmp_;
  // Must stay declared after tmp_: members are initialised in the order of declaration, and this
  // one reads the path of tmp_.
  qmtest::ScopedEnv tmpdir_{"TMPDIR", tmp_.Path()};
  qmtest::TempDir dest_;
  std::string target_;
  int asked_ = 0;
};

TEST_F(SaveBundleTest, Outcomes) {
  const std::string saved(bundleSaved);
  const std::string no_match = "error: the record did not match this session";
  struct Case {
    std::string name;
    Response answer;
    std::string uid;
    // The result word, or "error: " and the error's text.
    std::string want;
    int asked;
  };
  // The members come in the reverse of the usual order, with a 100000-byte string in the middle,
  // so the format and uid are found only after a long member has been passed over. The empty
  // completeness object is enough: no transcript state is needed for a save.
  const std::string reordered = R"({"completeness":{},"transcript":")" + std::string(100000, 'x') +
                                R"(","session":{"uid":"u-1"},"format":")" + kFormat + R"("})";
  // The cases that end in "saved" expect one question to the user; the others expect none, because
  // the record is turned down, or found to be boxed, before the chooser runs. The state
  // "unavailable" alone does not decide: with the store "s3" the record is saved, without a store
  // the word is "box".
  const std::vector<Case> cases = {
      {"a whole record", Response::Json(200, Bundle()), "u-1", saved, 1},
      {"chunked", Response::Json(200, Bundle()).Chunked(5), "u-1", saved, 1},
      {"keys in another order", Response::Json(200, reordered), "u-1", saved, 1},
      {"followed by a line end", Response::Json(200, Bundle() + "\n"), "u-1", saved, 1},
      {"an empty array", Response::Json(200, "[]"), "u-1",
       "error: the record did not arrive as a document", 0},
      {"empty", Response::Json(200, ""), "u-1", "error: the record did not arrive as a document",
       0},
      {"followed by another object", Response::Json(200, Bundle() + "{}"), "u-1",
       "error: the record did not arrive as one document", 0},
      {"cut in a skipped member", Response::Json(200, R"({"transcript":{"turns":["ab)"), "u-1",
       "error: the record did not arrive whole: unexpected end of JSON input", 0},
      {"a format of the wrong type", Response::Json(200, R"({"format":5})"), "u-1",
       "error: the record did not arrive whole: cannot read a number as a string for format", 0},
      {"a uid of the wrong type", Response::Json(200, Bundle(R"({"uid":[]})")), "u-1",
       "error: the record did not arrive whole: cannot read an array as a string for "
       "session.uid",
       0},
      {"no completeness", Response::Json(200, Bundle(R"({"uid":"u-1"})", "null")), "u-1", no_match,
       0},
      {"another session", Response::Json(200, Bundle(R"({"uid":"u-2"})")), "u-1", no_match, 0},
      {"no uid asked", Response::Json(200, Bundle(R"({"uid":""})")), "", no_match, 0},
      {"another format",
       Response::Json(200, R"({"format":"v0","session":{"uid":"u-1"},"completeness":{}})"), "u-1",
       no_match, 0},
      {"a transcript in a box, not carried",
       Response::Json(200, Bundle(R"({"uid":"u-1"})", R"({"transcript":{"state":"unavailable"}})")),
       "u-1", std::string(bundleBox), 0},
      {"a transcript elsewhere, not carried",
       Response::Json(200, Bundle(R"({"uid":"u-1","status":{"transcript":{"store":"s3"}}})",
                                  R"({"transcript":{"state":"unavailable"}})")),
       "u-1", saved, 1},
      {"a malformed transcript state",
       Response::Json(200, Bundle(R"({"uid":"u-1"})", R"({"transcript":[{"state":1}]})")), "u-1",
       saved, 1},
      {"a refusal with a status document", Response::Status(404, "NotFound", "no such session"),
       "u-1", "error: no such session", 0},
      {"a refusal without a body", Response::Text(502, ""), "u-1", "error: 502 Bad Gateway", 0},
      {"an answer cut off", Response::Json(200, Bundle()).Fail(qmtest::Failure::kCloseMidBody),
       "u-1", "error", 0},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, so the file of an earlier saved case must go, or the check that
    // nothing was written would find it. The count of questions is reset for the same reason.
    fs::remove(target_);
    asked_ = 0;
    base::Expected<std::string> got = Save(c.answer, c.uid);
    const std::string shown = got ? *got : "error: " + got.error().Text();
    // A bare "error" accepts whatever text the failure has; it is used where that text comes from
    // the broken connection rather than from the record check.
    if (c.want == "error") {
      EXPECT_FALSE(got) << c.name << ": " << shown;
    } else {
      EXPECT_EQ(shown, c.want) << c.name;
    }
    EXPECT_EQ(asked_, c.asked) << c.name;
    if (got && *got == saved) {
      base::Expected<std::string> on_disk = base::ReadFile(target_, std::size_t{1} << 24);
      ASSERT_TRUE(on_disk) << c.name;
      // Compares with the body as served, so the line end after the record must be kept, and the
      // chunked case must come out without its chunk framing.
      EXPECT_EQ(*on_disk, c.answer.body) << c.name;
    } else {
      EXPECT_FALSE(fs::exists(target_)) << c.name;
    }
    ExpectNothingLeft(c.name);
  }
}

TEST_F(SaveBundleTest, ReplacesAnExistingFileWhole) {
  // The old file is 1 MiB, far longer than the new record, and has mode 0644. Writing over it in
  // place would leave old bytes behind the record or keep the old mode; both would show below.
  ASSERT_TRUE(base::WriteFileAtomic(target_, std::string(1 << 20, 'o'), 0644));
  base::Expected<std::string> got = Save(Response::Json(200, Bundle()));
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, bundleSaved);
  EXPECT_EQ(base::ReadFile(target_).value_or(""), Bundle());
  struct stat st {};
  ASSERT_EQ(stat(target_.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permissions. The 0600 comes from the temporary
  // file that was renamed over the target, not from the file it replaced.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ExpectNothingLeft("replaced");
}

TEST_F(SaveBundleTest, ChooserOutcomesAndFolders) {
  struct Case {
    std::string name;
    std::string choose_with;
    std::string want;
  };
  // These answers all carry a good record, so the save gets as far as the chooser, and what
  // differs is what follows. With the missing folder it fails when the second temporary file is to
  // be created beside the chosen path.
  std::vector<Case> cases = {
      {"cancelled", "", std::string(bundleCancelled)},
      {"the panel failed", "!", "error: the panel failed"},
      {"a folder that does not exist", dest_.Join("gone/record.json"), "error"},
  };
  qmtest::TempDir locked;
  // Root may write to a folder despite mode 0555, so the save would succeed there; the case is
  // added for other users only.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(locked.Path().c_str(), 0555), 0);
    cases.push_back({"a read-only folder", locked.Join("record.json"), "error"});
  }
  for (const Case& c : cases) {
    base::Expected<std::string> got = Save(Response::Json(200, Bundle()), "u-1", c.choose_with);
    const std::string shown = got ? *got : "error: " + got.error().Text();
    if (c.want == "error") {
      EXPECT_FALSE(got) << c.name << ": " << shown;
    } else {
      EXPECT_EQ(shown, c.want) << c.name;
    }
    EXPECT_FALSE(fs::exists(target_)) << c.name;
    ExpectNothingLeft(c.name);
    // This folder is checked separately because ExpectNothingLeft knows only the two folders of
    // the fixture.
    EXPECT_EQ(Leftovers(locked.Path()), std::vector<std::string>{}) << c.name;
  }
  chmod(locked.Path().c_str(), 0755);
}

TEST_F(SaveBundleTest, CancelBreaksTheTransferOff) {
  // A body far larger than the test waits for; the first pieces cancel.
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // The body is announced at a little over 4 GiB: 4096 bytes repeated 1048576 times, plus head and
  // tail. It is generated as it is sent, so its size costs no memory.
  const qmtest::RepeatedBody endless{.head = R"({"transcript":")",
                                     .unit = std::string(4096, 'x'),
                                     .count = 1 << 20,
                                     .tail = "\"}"};
  // The closures below copy what they capture, so the count is held by a shared pointer for the
  // copies to add to the same number.
  auto pieces_sent = std::make_shared<std::atomic<int>>(0);
  const qmtest::BodySource source = [endless, pieces_sent, cancel] {
    qmtest::BodyPieces inner = endless.Source()();
    return [inner, pieces_sent, cancel]() -> std::string_view {
      // The fourth request for a piece ends the context before that piece is handed over. Testing
      // for exactly 4 means later requests do not cancel again.
      if (++*pieces_sent == 4) cancel();
      return inner();
    };
  };
  base::Expected<std::string> got =
      Save(Response::Streamed(200, endless.Length(), source), "u-1", std::nullopt, ctx);
  ASSERT_FALSE(got);
  // Ending the context also breaks the connection off, so the read fails as well; the save must
  // report the cancellation rather than that broken read.
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled)) << got.error().Text();
  EXPECT_EQ(asked_, 0);
  ExpectNothingLeft("cancelled mid-transfer");
}

}  // namespace
}  // namespace qm::apiread
