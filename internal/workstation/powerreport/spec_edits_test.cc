/*
 * Checks the power edits, the intents that follow them, the moved lines and the retry waits of the
 * write policy. Most tests are tables: each row gives an object as JSON, which Obj decodes, then
 * the functions change its spec and the outcome is compared as JSON text or key by key. The intent
 * test keeps the order a write must keep: copy the object, edit the spec, then run the intent with
 * the copy. A fixed clock value makes the start nonce predictable, while stop requests are random
 * and can be checked by their form alone.
 */
#include "internal/workstation/powerreport/spec_edits.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/json/write.h"
#include "internal/backoff/backoff.h"
#include "internal/workstation/powerreport/policy.h"
#include "internal/workstation/powerreport/test_objects.h"

namespace qm::powerreport {
namespace {

using ::testing::MatchesRegex;

// 2024-01-02T03:04:05.123456789Z.
const std::chrono::system_clock::time_point kNow =
    std::chrono::system_clock::time_point(std::chrono::seconds(1704164645)) +
    std::chrono::nanoseconds(123456789);

// The whole spec is compared as text, so a key that the edit dropped or added by mistake fails as
// surely as a wrong stopped value. The expected texts have their keys in alphabetical order.
TEST(SpecEditTest, SetsStoppedAndKeepsEverythingElse) {
  struct Case {
    std::string name;
    std::string spec;
    SpecEdit edit;
    std::string want;
  };
  // The size 12345678901234567890 is above the signed 64-bit maximum of 9223372036854775807 but
  // fits an unsigned one, so the start row also shows that such a number passes through without
  // rounding.
  const std::vector<Case> cases = {
      {"start", R"({"stopped":true,"size":12345678901234567890})", StartSpec,
       R"({"size":12345678901234567890,"stopped":false})"},
      {"stop", R"({"cpus":4})", StopSpec, R"({"cpus":4,"stopped":true})"},
      {"restart", R"({"stopped":true,"restartNonce":"1"})", RestartSpec("1704164645123456789"),
       R"({"restartNonce":"1704164645123456789","stopped":false})"},
      // An object without a spec decodes with a null one.
      {"start without spec", "", StartSpec, R"({"stopped":false})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::Object obj = Obj(c.spec.empty() ? "{}" : R"({"spec":)" + c.spec + "}");
    c.edit(obj.Spec);
    EXPECT_EQ(base::ToJSON(obj.Spec), c.want);
  }
}

TEST(SpecEditTest, RestartNonceIsTheCallersForEveryRetry) {
  const SpecEdit edit = RestartSpec("42");
  // Both passes begin with nonce 7 and must end with 42. An edit that gave its nonce away on the
  // first call would fail on the second.
  for (int attempt = 0; attempt < 2; ++attempt) {
    api::Object fresh = Obj(R"({"spec":{"stopped":false,"restartNonce":"7"}})");
    edit(fresh.Spec);
    EXPECT_EQ(base::ToJSON(fresh.Spec), R"({"restartNonce":"42","stopped":false})");
  }
}

// The extra fields of each intent, applied after the verb's edit as a write
// applies them. A field that must be absent is "-"; a stop request is
// matched by its form, as each one is random.
TEST(IntentTest, AddsNonceAndStopRequestOnlyWhenTheObjectNeedsThem) {
  // MatchesRegex has to match the whole value, so 31 or 33 digits fail as well as a wrong
  // character.
  const std::string kToken = "[0-9a-f]{32}";
  struct Case {
    std::string name;
    std::string before;
    SpecEdit edit;
    Intent intent;
    std::string nonce;
    std::string stopRequest;
  };
  // StartIntent takes a clock value that the Intent type has no room for, so the lambda binds
  // kNow. Its 1704164645 seconds and 123456789 nanoseconds join to the nonce 1704164645123456789
  // in the rows below.
  const Intent start = [](const api::Object* before, nlohmann::json& spec) {
    StartIntent(before, spec, kNow);
  };
  // The nonce "9" of the restart rows comes from the edit, since StartStopRequest sets no nonce.
  // The two stops of a running workstation differ just in the earlier spec: going from false to
  // true is a visible change and needs no token, while true to true changes nothing and needs one.
  const std::vector<Case> cases = {
      {"start of a stopped workstation",
       R"({"spec":{"stopped":true},"status":{"phase":"Stopped"}})", StartSpec, start,
       "1704164645123456789", "-"},
      {"start of a running workstation",
       R"({"spec":{"stopped":false},"status":{"phase":"Running"}})", StartSpec, start, "-", "-"},
      {"start of one stopping", R"({"status":{"phase":"Stopping"}})", StartSpec, start,
       "1704164645123456789", "-"},
      {"start after an idle stop",
       R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"Idle"}})", StartSpec,
       start, "1704164645123456789", kToken},
      {"start after a requested stop",
       R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"Requested"}})",
       StartSpec, start, "1704164645123456789", "-"},
      {"start of one being deleted",
       R"({"metadata":{"deletionTimestamp":"2024-01-01T00:00:00Z"},"spec":{"stopped":true},)"
       R"("status":{"phase":"Stopped","stopCause":"Idle"}})",
       StartSpec, start, "-", "-"},
      {"restart after a running-cap stop",
       R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"RunningCap"}})",
       RestartSpec("9"), StartStopRequest, "9", kToken},
      {"restart of a running workstation",
       R"({"spec":{"stopped":false},"status":{"phase":"Running"}})", RestartSpec("9"),
       StartStopRequest, "9", "-"},
      {"stop of a running workstation",
       R"({"spec":{"stopped":false},"status":{"phase":"Running"}})", StopSpec, StopIntent, "-",
       "-"},
      {"stop again while it still runs",
       R"({"spec":{"stopped":true},"status":{"phase":"Running"}})", StopSpec, StopIntent, "-",
       kToken},
      {"stop after an idle stop",
       R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"Idle"}})", StopSpec,
       StopIntent, "-", kToken},
      {"stop after a requested stop",
       R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"Requested"}})",
       StopSpec, StopIntent, "-", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    api::Object obj = Obj(c.before);
    // Taken before the edit, because afterwards obj says stopped is true in every stop row and a
    // first stop could not be told from a repeated one.
    const api::Object before = api::DeepCopy(obj);
    c.edit(obj.Spec);
    c.intent(&before, obj.Spec);
    if (c.nonce == "-") {
      EXPECT_FALSE(obj.Spec.contains("restartNonce")) << base::ToJSON(obj.Spec);
    } else {
      // The default "" stands in for a missing key, so an absent nonce shows up as a mismatch.
      EXPECT_EQ(obj.Spec.value("restartNonce", ""), c.nonce);
    }
    if (c.stopRequest == "-") {
      EXPECT_FALSE(obj.Spec.contains("stopRequest")) << base::ToJSON(obj.Spec);
    } else {
      EXPECT_THAT(obj.Spec.value("stopRequest", ""), MatchesRegex(c.stopRequest));
    }
    // The intent reads the object as it was; it never changes it.
    EXPECT_EQ(before, api::DeepCopy(Obj(c.before)));
  }
}

// The stop request of a start clears the workstation's own stop; it is only
// right when the spec being written really asks for the workstation to run.
TEST(IntentTest, StartStopRequestNeedsStoppedWrittenAsFalse) {
  // This object does call for a stop request, so the outcome below depends on the written spec
  // alone.
  const api::Object before =
      Obj(R"({"spec":{"stopped":true},"status":{"phase":"Stopped","stopCause":"Idle"}})");
  for (const std::string spec :
       {R"({})", R"({"stopped":true})", R"({"stopped":"false"})", R"({"stopped":0})"}) {
    SCOPED_TRACE(spec);
    nlohmann::json s = nlohmann::json::parse(spec);
    StartStopRequest(&before, s);
    EXPECT_FALSE(s.contains("stopRequest"));
  }
  // The nested braces build an object with one key, the same as parsing {"stopped":false}.
  nlohmann::json s = {{"stopped", false}};
  StartStopRequest(&before, s);
  EXPECT_TRUE(s.contains("stopRequest"));
}

TEST(MovedLineTest, SaysWhatTheWorkstationDoesNow) {
  const api::Object idle = Obj(R"({"status":{"stopCause":"Idle"}})");
  const api::Object requested = Obj(R"({"status":{"stopCause":"Requested"}})");
  EXPECT_EQ(StopMovedLine(&idle), "is now held stopped by request");
  EXPECT_EQ(StopMovedLine(&requested), "is stopping");
  EXPECT_EQ(StopMovedLine(nullptr), "is stopping");
  EXPECT_EQ(StaticMoved("is starting")(&idle), "is starting");
  EXPECT_EQ(StaticMoved("is restarting")(nullptr), "is restarting");
}

// The five retries of a write wait at most 2, 4, 8, 16 and 32 ms.
TEST(PolicyTest, RetriesWaitUpToTheDoublingCap) {
  // The jitter function returns the cap unchanged, which makes each wait exact instead of random.
  auto b = backoff::New(Policy, backoff::WithJitter([](auto capped) { return capped; }));
  std::vector<std::chrono::nanoseconds> waits;
  // Counting starts at 1 because the first attempt has no wait before it; five expected waits mean
  // that Attempts is 6.
  for (int retry = 1; retry < Attempts; ++retry) waits.push_back(b.Next());
  using std::chrono::milliseconds;
  EXPECT_EQ(waits, (std::vector<std::chrono::nanoseconds>{milliseconds(2), milliseconds(4),
                                                          milliseconds(8), milliseconds(16),
                                                          milliseconds(32)}));
  // Doubling 32 ms would give 64 ms, so the 50 ms here is the policy's upper limit.
  EXPECT_EQ(b.Next(), milliseconds(50));
}

}  // namespace
}  // namespace qm::powerreport
