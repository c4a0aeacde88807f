#include "desktop/internal/qm/auth_reads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "base/gotext/rfc3339.h"
#include "testing/scoped_env.h"

namespace qm {
namespace {

using namespace std::chrono_literals;

base::NanoTime At(const char* rfc3339) { return base::ParseRFC3339(rfc3339).value(); }

// Pins the local time zone, which localtime_r reads only after tzset.
class ScopedZone {
 public:
  explicit ScopedZone(const char* tz) : env_(std::in_place, "TZ", tz) { tzset(); }
  ~ScopedZone() {
    env_.reset();
    tzset();
  }

 private:
  std::optional<qmtest::ScopedEnv> env_;
};

TEST(HostOfTest, HostWithPortElseWholeText) {
  struct Case {
    const char* url;
    const char* want;
  };
  const std::vector<Case> cases = {
      {"https://cp.example.test", "cp.example.test"},
      {"https://cp.example.test:8443/path?q=1#f", "cp.example.test:8443"},
      {"https://ada:secret@cp.example.test/", "cp.example.test"},
      {"http://[::1]:9000/", "[::1]:9000"},
      {"cp.example.test", "cp.example.test"},                  // no scheme: a path
      {"mailto:ada@example.test", "mailto:ada@example.test"},  // opaque
      {"https://", "https://"},
      {"https://cp:port/", "https://cp:port/"},  // does not parse
      {"://cp", "://cp"},
      {"https://cp\n.example", "https://cp\n.example"},
  };
  for (const Case& c : cases) EXPECT_EQ(hostOf(c.url), c.want) << c.url;
}

TEST(OriginOfTest, DropsIncompleteRecordsAndKeepsOrder) {
  const std::vector<devicestatus::Origin> records = {
      {.Name = "b",
       .URL = "https://b.example",
       .User = "ada",
       .DefaultNamespace = "team",
       .Subject = "user:ada",
       .LoggedIn = true,
       .WriteConnection = "w",
       .SessionExpiresAt = "2030-01-02T03:04:05Z",
       .BackendVersion = "2.0",
       .Reachable = true,
       .NeedsReauth = true},
      {.Name = "signed-in-without-url", .URL = "", .LoggedIn = true},
      {.Name = "", .URL = "https://nameless.example"},
      {.Name = "a", .URL = "no-host", .SessionExpiresAt = "not a time"},
  };
  const std::vector<Origin> got = originsOf(records);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], (Origin{.Name = "b",
                            .URL = "https://b.example",
                            .Host = "b.example",
                            .User = "ada",
                            .Subject = "user:ada",
                            .Namespace = "team",
                            .BackendVersion = "2.0",
                            .NeedsReauth = true,
                            .Reachable = true,
                            .LoggedIn = true,
                            .SessionExpiresAt = At("2030-01-02T03:04:05Z")}));
  EXPECT_EQ(got[1].Name, "a");
  EXPECT_EQ(got[1].Host, "no-host");
  EXPECT_EQ(got[1].SessionExpiresAt, api::kZeroTime);
}

TEST(ParseAuthStatusTest, ToolDocumentWithGroups) {
  Result r;
  r.Output = R"({"cliVersion":"1.4.0","dataDir":"/d","daemon":{"running":false,"pid":0,
    "version":""},"nodeUID":"n1","originsUnavailable":"daemon down",
    "managed":{"controlPlaneURL":"https://cp","org":"acme","signedIn":false},
    "origins":[{"name":"a","url":"https://a","loggedIn":true,"reachable":true,
    "needsReauth":false,"groups":{"acme":["dev"]},"groupsUnreadable":true},
    {"name":"x","url":"","loggedIn":true,"reachable":true,"needsReauth":false}]})";
  AuthStatus s = ParseAuthStatus(r);
  ASSERT_TRUE(s.Read);
  EXPECT_EQ(s.CLIVersion, "1.4.0");
  EXPECT_EQ(s.NodeUID, "n1");
  EXPECT_EQ(s.OriginsUnavailable, "daemon down");
  ASSERT_TRUE(s.Managed.has_value());
  EXPECT_EQ(s.Managed->Org, "acme");
  ASSERT_EQ(s.Origins.size(), 1u);
  EXPECT_EQ(s.Origins[0].Groups,
            (std::map<std::string, std::vector<std::string>>{{"acme", {"dev"}}}));
  EXPECT_TRUE(s.Origins[0].GroupsUnreadable);
  EXPECT_FALSE(s.Daemon.Running);
}

TEST(ParseAuthStatusTest, FailureLearnsNothing) {
  Result failed;
  failed.ExitCode = 1;
  failed.Output = R"({"cliVersion":"1"})";
  Result garbled;
  garbled.Output = "not json";
  EXPECT_EQ(ParseAuthStatus(failed), AuthStatus{});
  EXPECT_EQ(ParseAuthStatus(garbled), AuthStatus{});
}

TEST(AuthStatusOfDeviceTest, DaemonAnsweredSoItRuns) {
  devicestatus::Status doc{
      .LocalStoreDenied = true,
      .Daemon = {.PID = 7, .Version = "1.2"},
      .DataDir = "/d",
      .NodeUID = "n",
      .Origins = {{.Name = "a", .URL = "https://a:1"}},
      .Placements = {{.Origin = "a", .Namespace = "ns", .Name = "w", .Text = "t"}}};
  AuthStatus s = authStatusOfDevice(doc);
  EXPECT_TRUE(s.Read);
  EXPECT_EQ(s.Daemon, (Daemon{.Running = true, .Pid = 7, .Version = "1.2"}));
  EXPECT_EQ(s.LocalStoreDenied, true);
  ASSERT_EQ(s.Origins.size(), 1u);
  EXPECT_EQ(s.Origins[0].Host, "a:1");
  EXPECT_EQ(s.Placements, doc.Placements);
  EXPECT_TRUE(s.CLIVersion.empty());
}

TEST(GroupsOfTest, SignedInOriginsOnlyUnreachableOnesUnreadable) {
  const std::map<std::string, std::vector<std::string>> groups = {{"acme", {"dev", "ops"}}};
  const std::vector<Origin> origins = {
      {.Name = "ok", .Reachable = true, .LoggedIn = true, .Groups = groups},
      {.Name = "away", .Reachable = false, .LoggedIn = true, .Groups = groups},
      {.Name = "unreadable",
       .Reachable = true,
       .LoggedIn = true,
       .Groups = groups,
       .GroupsUnreadable = true},
      {.Name = "none", .Reachable = true, .LoggedIn = true},
      {.Name = "out", .Reachable = true, .LoggedIn = false, .Groups = groups},
  };
  const std::map<std::string, OriginGroups> want = {
      {"ok", {.ByOrg = groups, .Unreadable = false}},
      {"away", {.ByOrg = {}, .Unreadable = true}},
      {"unreadable", {.ByOrg = {}, .Unreadable = true}},
      {"none", {.ByOrg = {}, .Unreadable = false}},
  };
  EXPECT_EQ(GroupsOf(origins), want);
}

TEST(OriginWordsTest, SessionEndWarning) {
  ScopedZone zone("UTC");
  const base::NanoTime now = At("2025-03-01T12:00:00Z");
  const Origin signed_in{.Host = "cp.example:8443", .LoggedIn = true};
  struct Case {
    const char* name;
    Origin origin;
    std::chrono::nanoseconds left;
    std::string want;  // empty: not flagged
  };
  auto ending = [&](std::chrono::nanoseconds left) {
    Origin o = signed_in;
    o.SessionExpiresAt = now + left;
    return o;
  };
  Origin reauth = ending(1h);
  reauth.NeedsReauth = true;
  Origin out = ending(1h);
  out.LoggedIn = false;
  const std::string tail = ". Sign in again before then to keep reaching its workstations.";
  const std::vector<Case> cases = {
      {"23 hours", ending(23h), 23h,
       "Your session for cp.example:8443 ends in less than a day, on Sunday, March 2" + tail},
      {"47 hours", ending(47h), 47h,
       "Your session for cp.example:8443 ends in 1 day, on Monday, March 3" + tail},
      {"49 hours", ending(49h), 49h,
       "Your session for cp.example:8443 ends in 2 days, on Monday, March 3" + tail},
      {"exactly 7 days", ending(168h), 168h,
       "Your session for cp.example:8443 ends in 7 days, on Saturday, March 8" + tail},
      {"7 days and a second", ending(168h + 1s), 0s, ""},
      {"already ended", ending(-1s), 0s, ""},
      {"ends now", ending(0s), 0s, ""},
      {"needs reauth", reauth, 0s, ""},
      {"signed out", out, 0s, ""},
      {"no end time", signed_in, 0s, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.origin.SessionEndsSoon(now), !c.want.empty()) << c.name;
    EXPECT_EQ(c.origin.SessionEndText(now), c.want) << c.name;
  }
}

TEST(OriginWordsTest, DateInTheLocalZone) {
  ScopedZone zone("America/New_York");
  const base::NanoTime now = At("2025-03-01T12:00:00Z");
  // 02:00 UTC on the 3rd is still the 2nd in New York.
  Origin o{.Host = "h", .LoggedIn = true, .SessionExpiresAt = At("2025-03-03T02:00:00Z")};
  EXPECT_NE(o.SessionEndText(now).find("on Sunday, March 2."), std::string::npos)
      << o.SessionEndText(now);
}

TEST(OriginWordsTest, StatusClassAndText) {
  struct Case {
    Origin origin;
    const char* cls;
    const char* text;
  };
  const std::vector<Case> cases = {
      {{.User = "ada", .NeedsReauth = true, .LoggedIn = true}, "error", "ada"},
      {{.User = "ada", .Reachable = true}, "stopped", "Not signed in"},
      {{.User = "ada", .Reachable = true, .LoggedIn = true}, "running", "ada"},
      {{.Reachable = false, .LoggedIn = true}, "transitive", "signed in"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.origin.StatusClass(), c.cls) << c.text;
    EXPECT_EQ(c.origin.StatusText(), c.text) << c.cls;
  }
}

}  // namespace
}  // namespace qm
