// Share notices through the page calls: the checks in their order, the id
// handed to the platform, strict decoding of a chosen id, and the place
// held until the page has loaded.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "desktop/internal/bridge/share_notice.h"
#include "testing/temp_home.h"

namespace qm::bridge {

// The tests send page calls to a real App and judge them by the reply text, the notices kept in
// posted_ and the scripts the host was asked to evaluate. Every fixture app starts with its page
// not loaded, so a choice is held until PageLoaded is called. That step decides whether a test
// sees a place open at once or later.
class ShareNoticeTestPeer {
 public:
  static void PageLoaded(App& app) { app.shareNoticesPageLoaded(); }
};

namespace {

using ::testing::ElementsAre;

struct posted {
  std::string id, title, body, action;
  bool operator==(const posted&) const = default;
};

// A failed call's reply is "false,", then the error's text as a JSON string, so comparing it also
// proves which error was returned.
std::string failed(const base::Error& e) { return "false," + base::EncodeJSON(e.Text()); }

class ShareNoticeTest : public ::testing::Test {
 protected:
  // PostNotice has to be replaced before New takes the host by move. The callback then records
  // into posted_, under the mutex the test also takes when it reads the list.
  void SetUp() override {
    Host h = rec_.MakeHost();
    h.PostNotice = [this](const std::string& id, const std::string& title,
                          const std::string& body,
                          const std::string& action) -> base::Expected<> {
      std::lock_guard lock(mu_);
      posted_.push_back({id, title, body, action});
      return {};
    };
    app_ = New(std::move(h));
  }
  // Closing comes before the members are destroyed, because the host's callback captures the
  // fixture and writes to posted_.
  void TearDown() override { app_->Close(); }

  std::string Post(const nlohmann::json& req) {
    return SendCall(*app_, rec_, "postShareNotice", nlohmann::json::array({req}).dump());
  }
  std::string Choose(const std::string& id) {
    return SendCall(*app_, rec_, "noticeChosen", nlohmann::json::array({id}).dump());
  }
  // The recorder may hold other scripts too, so only the calls that open a share are kept, in the
  // order they were evaluated.
  std::vector<std::string> Opens() {
    std::vector<std::string> out;
    for (const std::string& s : rec_.Get(&HostRecorder::evals)) {
      if (s.starts_with("window.__qmOpenShare")) out.push_back(s);
    }
    return out;
  }

  qmtest::TempHome home_;
  HostRecorder rec_;
  std::unique_ptr<App> app_;
  std::mutex mu_;
  std::vector<posted> posted_;
};

// The defaults make a valid Open for a workstation, so a case states just the fields it bends.
nlohmann::json request(std::string action = "Open", std::string session = "",
                       std::string ns = "team", std::string title = "Shared with you",
                       std::string body = "") {
  return {{"title", title}, {"body", body},       {"action", action},
          {"namespace", ns}, {"name", "ws1"}, {"session", session}};
}

// Several requests break two rules at once, and the error returned shows which check ran first:
// "Close" with an empty namespace must give errNoticeAction, and an empty title with an empty
// namespace errNoticeText.
TEST_F(ShareNoticeTest, ChecksInOrder) {
  struct Case {
    const char* name;
    nlohmann::json req;
    const base::Error* want;  // nullptr: posted
  };
  const std::vector<Case> cases = {
      {"open", request(), nullptr},
      {"join", request("Join", "term-1"), nullptr},
      {"empty body", request("Open", "", "team", "t", ""), nullptr},
      {"lower-case action", request("open"), &errNoticeAction},
      {"action checked before the place", request("Close", "", ""), &errNoticeAction},
      {"open with a session", request("Open", "term-1"), &errNoticePlace},
      {"join without one", request("Join"), &errNoticePlace},
      {"empty title", request("Open", "", "team", ""), &errNoticeText},
      {"title of 1025 bytes", request("Open", "", "team", std::string(1025, 't')), &errNoticeText},
      {"title of 1024 bytes", request("Open", "", "team", std::string(1024, 't')), nullptr},
      {"body of 4097 bytes", request("Open", "", "team", "t", std::string(4097, 'b')),
       &errNoticeText},
      {"text checked before the place", request("Open", "", "", ""), &errNoticeText},
      {"trailing space", request("Open", "", "team "), &errNoticePlace},
      {"tab inside", request("Open", "", "te\tam"), &errNoticePlace},
      {"254 bytes", request("Open", "", std::string(254, 'n')), &errNoticePlace},
      {"253 bytes", request("Open", "", std::string(253, 'n')), nullptr},
      {"C1 control", request("Open", "", "te\u0085am"), &errNoticePlace},
      {"replacement character", request("Open", "", "te\ufffdam"), &errNoticePlace},
      {"non-ASCII name", request("Open", "", "équipe"), nullptr},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Post(c.req), c.want == nullptr ? "true,null" : failed(*c.want)) << c.name;
  }
  // Invalid UTF-8 cannot travel in the page's JSON; the check itself:
  EXPECT_FALSE(noticeName("te\xff" "am"));
  std::lock_guard lock(mu_);
  // Six of the cases expect success, and a refused request must leave no notice behind. The list
  // keeps their order, so the first two entries are "open" and "join".
  ASSERT_EQ(posted_.size(), 6u);
  EXPECT_EQ(posted_[0], (posted{R"({"share":{"namespace":"team","name":"ws1"}})",
                                "Shared with you", "", "Open"}));
  EXPECT_EQ(posted_[1].id, R"({"share":{"namespace":"team","name":"ws1","session":"term-1"}})");
  EXPECT_EQ(posted_[1].action, "Join");
}

TEST_F(ShareNoticeTest, ChosenIdsAreDecodedStrictly) {
  // With the page loaded, a wrongly accepted id would show up in Opens at once instead of waiting
  // unseen in the pending slot.
  ShareNoticeTestPeer::PageLoaded(*app_);
  const std::string good = R"({"share":{"namespace":"team","name":"ws1"}})";
  // The entries cover an unknown key at either level, text or a second value after the object, a
  // missing or non-string name, a share that is null or absent, text that is not JSON, and a name
  // with a trailing space.
  const char* bad[] = {
      R"({"share":{"namespace":"team","name":"ws1"},"x":1})",
      R"({"share":{"namespace":"team","name":"ws1","extra":"y"}})",
      R"({"share":{"namespace":"team","name":"ws1"}} trailing)",
      R"({"share":{"namespace":"team","name":"ws1"}}{})",
      R"({"share":{"namespace":"team"}})",
      R"({"share":{"namespace":"team","name":7}})",
      R"({"share":null})",
      R"({})",
      "box-ready",
      R"({"share":{"namespace":"team ","name":"ws1"}})",
  };
  for (const char* id : bad) EXPECT_EQ(Choose(id), failed(errNoticeID)) << id;
  // Refusal has to come before the window is raised, so ten bad ids leave the count at zero.
  EXPECT_EQ(rec_.Get(&HostRecorder::shows), 0);
  EXPECT_TRUE(Opens().empty());

  // White space after the object is still the same JSON document, unlike the trailing word and the
  // second object above.
  EXPECT_EQ(Choose(good + "\n "), "true,null");
  EXPECT_EQ(rec_.Get(&HostRecorder::shows), 1);
  EXPECT_THAT(Opens(), ElementsAre(R"(window.__qmOpenShare?.({"namespace":"team","name":"ws1"}))"));
}

TEST_F(ShareNoticeTest, AChoiceBeforeThePageLoadedOpensOnceItHas) {
  EXPECT_EQ(Choose(R"({"share":{"namespace":"team","name":"first"}})"), "true,null");
  EXPECT_EQ(Choose(R"({"share":{"namespace":"team","name":"ws1","session":"t<1>"}})"),
            "true,null");
  // Each held choice still raises the window at once; only the opening waits.
  EXPECT_EQ(rec_.Get(&HostRecorder::shows), 2);
  EXPECT_TRUE(Opens().empty());
  ShareNoticeTestPeer::PageLoaded(*app_);
  // Only the later choice opens, its text made safe for the script.
  EXPECT_THAT(Opens(), ElementsAre("window.__qmOpenShare?.({\"namespace\":\"team\",\"name\":"
                                   "\"ws1\",\"session\":\"t\\u003c1\\u003e\"})"));
}

TEST(ShareNoticeIDTest, RoundTrip) {
  // An empty session is left out of the id and must come back empty; the quote, the backslash and
  // the accented letter must survive JSON escaping both ways.
  const shareTarget cases[] = {{"team", "ws1", ""}, {"équipe", "a\"b", "t\\1"}};
  for (const shareTarget& t : cases) {
    base::Expected<shareTarget> back = DecodeShareNoticeID(EncodeShareNoticeID(t));
    ASSERT_TRUE(back.has_value()) << t.Name;
    EXPECT_EQ(*back, t);
  }
}

}  // namespace
}  // namespace qm::bridge
