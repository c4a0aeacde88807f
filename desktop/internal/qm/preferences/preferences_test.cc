/*
 * Exercises File against a temporary home folder and a fake exchange that records each request.
 * The file tests look at what is on disk after a save, including what was moved aside. The account
 * tests are tables of cases that also count the requests sent, which shows how far Read or Write
 * got before it gave up.
 */
#include "desktop/internal/qm/preferences/preferences.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/json/record.h"
#include "testing/temp_dir.h"

namespace qm::preferences {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A failed read comes back as the error text in angle brackets, so a comparison fails with the
// reason on show.
std::string readFile(const std::string& path) {
  base::Expected<std::string> text = base::ReadFile(path);
  return text ? *text : "<" + text.error().Text() + ">";
}

// A daemon that knows one signed-in control plane "hub" and answers its
// user-preferences resource with the given subject.
class FakeExchange {
 public:
  // Used for the preferences answer alone; the status answer keeps user:ana, so a test can make
  // the two disagree.
  std::string profileSubject = "user:ana";
  int profileStatus = 200;
  bool signedIn = true;

  struct Sent {
    std::string method;
    std::string target;
    std::string body;
  };
  // Requests in the order they came. Read asks for the status first, so its preferences request is
  // sent[1].
  std::vector<Sent> sent;

  // The function holds a pointer to this object, so the fake must outlive it; fields changed later
  // still shape the next answer.
  apiread::Exchange Func() {
    return [this](const base::Context&, const localapi::Request& req,
                  std::string_view body) -> base::Expected<apiread::Answer> {
      sent.push_back({req.Method, req.Target, std::string(body)});
      if (req.Target == "/device/v1/status") {
        return apiread::Answer{
            .Status = 200,
            .Body = std::string(R"({"daemon":{},"dataDir":"","origins":[)") +
                    R"({"name":"hub","url":"https://hub","subject":"user:ana","loggedIn":)" +
                    (signedIn ? "true" : "false") +
                    R"(,"writeConnection":"c7"}],"placements":[]})"};
      }
      return apiread::Answer{
          .Status = profileStatus,
          .Body = R"({"subject":")" + profileSubject + R"(","preferences":{"theme":"dark"}})"};
    };
  }
};

// Has no WriteConnection: Read must take it from the status, and Write given this scope as it
// stands sends nothing.
const Connection kScope{.Origin = "hub", .URL = "https://hub", .Subject = "user:ana"};

TEST(FileTest, LoadTreatsBrokenFilesAsEmpty) {
  const qmtest::TempDir home;
  File file;
  // Each text can be read but is not an object of strings, so Merge starts from an empty map and
  // only b is left.
  for (const char* text : {"", "null", "[1]", "{\"a\":1}", "not json"}) {
    ASSERT_TRUE(base::WriteFileAtomic(filePath(home.Path()), text));
    EXPECT_THAT(file.Load(home.Path()), IsEmpty()) << text;
    ASSERT_TRUE(file.Merge(home.Path(), {{"b", "2"}}));
    EXPECT_EQ(readFile(filePath(home.Path())), R"({"b":"2"})") << text;
  }
  EXPECT_THAT(file.Load(""), IsEmpty());
}

TEST(FileTest, MergeKeepsKeysAndRefusesWithoutHome) {
  const qmtest::TempDir home;
  File file;
  ASSERT_TRUE(file.Merge(home.Path(), {{"z", "1"}, {"a", "<&>"}}));
  ASSERT_TRUE(file.Merge(home.Path(), {{"m", "2"}, {"z", "3"}}));
  EXPECT_EQ(file.Load(home.Path()), (Map{{"a", "<&>"}, {"m", "2"}, {"z", "3"}}));
  // Keys come out sorted whatever the order of the saves, and the value of a is written without
  // escapes.
  EXPECT_EQ(readFile(filePath(home.Path())), R"({"a":"<&>","m":"2","z":"3"})");

  // Nothing to save is no error even without a home; the next call has a key and is refused.
  EXPECT_TRUE(file.Merge("", {}));
  base::Expected<> refused = file.Merge("", {{"a", "b"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "the Quarrymint data directory is unavailable");
}

TEST(FileTest, AnUnreadableFileIsKeptAsideAndReplaced) {
  const qmtest::TempDir home;
  File file;
  const std::string path = filePath(home.Path());
  // A folder in the file's place cannot be read, like a file without
  // permission (which root could still read).
  ASSERT_TRUE(base::MakeDirs(path, 0700));
  // The file inside marks which folder was moved: x for the first, y for the second.
  ASSERT_TRUE(base::WriteFileAtomic(path + "/keep", "x"));
  EXPECT_THAT(file.Load(home.Path()), IsEmpty());
  ASSERT_TRUE(file.Merge(home.Path(), {{"a", "b"}}));
  EXPECT_EQ(readFile(path), R"({"a":"b"})");
  EXPECT_EQ(readFile(path + ".unreadable/keep"), "x");
  // The fresh file is read again; later saves go on from it.
  ASSERT_TRUE(file.Merge(home.Path(), {{"c", "d"}}));
  EXPECT_EQ(file.Load(home.Path()), (Map{{"a", "b"}, {"c", "d"}}));

  // A second unreadable file never replaces the first one kept.
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_TRUE(base::MakeDirs(path, 0700));
  ASSERT_TRUE(base::WriteFileAtomic(path + "/keep", "y"));
  ASSERT_TRUE(file.Merge(home.Path(), {{"e", "f"}}));
  EXPECT_EQ(readFile(path), R"({"e":"f"})");
  EXPECT_EQ(readFile(path + ".unreadable/keep"), "x");
  EXPECT_EQ(readFile(path + ".unreadable-2/keep"), "y");
}

TEST(FileTest, ReadTakesTheAccountOnlyFromTheConfirmedSignIn) {
  struct Case {
    std::string name;
    Connection scope;
    std::function<void(FakeExchange&)> arrange;
    bool account;
    // How far Read goes: 0 when the scope is incomplete, 1 when the status does not confirm it, 2
    // when the preferences were asked for.
    std::size_t requests;
  };
  const Case cases[] = {
      {"confirmed", kScope, [](FakeExchange&) {}, true, 2},
      {"no subject", {.Origin = "hub", .URL = "https://hub"}, [](FakeExchange&) {}, false, 0},
      {"another subject answers", kScope, [](FakeExchange& f) { f.profileSubject = "user:bob"; },
       false, 2},
      {"not signed in", kScope, [](FakeExchange& f) { f.signedIn = false; }, false, 1},
      {"refused", kScope, [](FakeExchange& f) { f.profileStatus = 403; }, false, 2},
      {"another URL",
       {.Origin = "hub", .URL = "https://other", .Subject = "user:ana"},
       [](FakeExchange&) {},
       false,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qmtest::TempDir home;
    File file;
    ASSERT_TRUE(file.Merge(home.Path(), {{"tip", "1"}}));
    FakeExchange fake;
    c.arrange(fake);
    const View v = file.Read(base::Context(), fake.Func(), home.Path(), c.scope);
    EXPECT_EQ(v.Device, (Map{{"tip", "1"}}));
    EXPECT_EQ(fake.sent.size(), c.requests);
    if (c.account) {
      EXPECT_EQ(v.Account, (Map{{"theme", "dark"}}));
      EXPECT_EQ(v.Scope.WriteConnection, "c7");
      EXPECT_EQ(fake.sent[1].method, "GET");
      EXPECT_EQ(fake.sent[1].target,
                "/apis/core.quarrymint.dev/v1/to-connection/hub/c7/user-preferences");
    } else {
      EXPECT_EQ(v.Account, std::nullopt);
      // The requested scope is not echoed back, so this stays blank even though c.scope was filled
      // in.
      EXPECT_EQ(v.Scope, Connection{});
    }
  }
  // With nothing read, account is null while device is an empty object, which keeps "not read"
  // apart from "no values".
  const View empty = File().Read(base::Context(), FakeExchange().Func(), "", {});
  EXPECT_EQ(
      base::EncodeJSON(empty),
      R"({"scope":{"origin":"","url":"","subject":"","connection":""},"account":null,"device":{}})");
}

TEST(FileTest, WriteKeepsAccountChangesTheAccountCannotTake) {
  struct Case {
    std::string name;
    bool canWrite;
    Connection scope;
    std::string profileSubject;
    Map file;
    std::size_t requests;
  };
  Connection pinned = kScope;
  // Write does not ask for the status, so the connection must already be in the scope.
  pinned.WriteConnection = "c7";
  // The key k is in both maps: when the account change falls back to the file, the device value
  // dev wins over acct. A wrong subject costs one request and still falls back.
  const Case cases[] = {
      {"account takes it", true, pinned, "user:ana", {{"d", "dev"}}, 1},
      {"gate closed", false, pinned, "user:ana", {{"a", "acct"}, {"d", "dev"}, {"k", "dev"}}, 0},
      {"no connection", true, kScope, "user:ana", {{"a", "acct"}, {"d", "dev"}, {"k", "dev"}}, 0},
      {"wrong subject", true, pinned, "user:bob", {{"a", "acct"}, {"d", "dev"}, {"k", "dev"}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qmtest::TempDir home;
    File file;
    FakeExchange fake;
    fake.profileSubject = c.profileSubject;
    const Save save{.Scope = c.scope,
                    .Account = {{"a", "acct"}, {"k", "acct"}},
                    .Device = {{"d", "dev"}, {"k", "dev"}}};
    ASSERT_TRUE(file.Write(base::Context(), fake.Func(), home.Path(), c.canWrite, save));
    Map want = c.file;
    // Once the account has taken the change, the file holds just the device values of d and k, and
    // a is absent.
    if (c.requests == 1 && c.profileSubject == "user:ana") want = save.Device;
    EXPECT_EQ(file.Load(home.Path()), want);
    ASSERT_EQ(fake.sent.size(), c.requests);
    // The body is the account map alone, so k goes out as acct even though the device map has dev
    // for it.
    if (c.requests == 1) {
      EXPECT_EQ(fake.sent[0].method, "PATCH");
      EXPECT_EQ(fake.sent[0].body, R"({"a":"acct","k":"acct"})");
    }
  }
}

}  // namespace
}  // namespace qm::preferences
