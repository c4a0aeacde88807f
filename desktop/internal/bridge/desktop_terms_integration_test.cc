// The desktop terms in a temporary home: what the record on disk means at
// start, accepting in each state, and the page opened in the browser.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "base/gotext/rfc3339.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/bridge/app_test_util.h"
#include "desktop/internal/bridge/dispatch_test_util.h"
#include "internal/terms/terms.h"
#include "testing/temp_home.h"

namespace qm::bridge {
namespace {

// A file that can't be opened gives an empty string, so a missing file shows up in the checks on
// its content.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each case puts a record in a fresh home and asks needsDesktopTerms directly, without an app. The
// literal versions assume that 3 is the current one, so a new version of the terms means changing
// these cases.
TEST(DesktopTerms, TheRecordOnDiskDecidesAtStart) {
  const terms::Document& doc = terms::Current();
  struct Case {
    std::string name;
    std::string record;  // empty: no file
    bool needed;
  };
  // The later version is accepted although its hash is "x": a record from newer terms isn't asked
  // about again. Version 1 with its own correct hash and a valid time still needs a new
  // acceptance.
  const std::vector<Case> cases = {
      {"no record", "", true},
      {"the current terms",
       R"({"version":"3","sha256":")" + doc.SHA256 + R"(","acceptedAt":"2026-01-02T03:04:05.5Z"})",
       false},
      {"no time", R"({"version":"3","sha256":")" + doc.SHA256 + R"("})", true},
      {"version 1 as released",
       R"({"version":"1","sha256":")" + std::string(terms::Released()[0].SHA256) +
           R"(","acceptedAt":"2025-01-01T00:00:00Z"})",
       true},
      {"a later version", R"({"version":"4","sha256":"x","acceptedAt":"2027-01-01T00:00:00Z"})",
       false},
      {"not JSON", "{version", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must exist before desktopTermsPath() is called, as the path is worked out from the home each
    // time.
    qmtest::TempHome home;
    // The temporary stream closes at the end of this statement, so the record is on disk before it
    // is read.
    if (!c.record.empty()) std::ofstream(desktopTermsPath()) << c.record;
    EXPECT_EQ(needsDesktopTerms(), c.needed);
  }
}

// The part of the answer before the comma says whether the call succeeded, and the rest is its
// value or its error. Only the "required" case may leave a file.
TEST(DesktopTerms, AcceptingInEachState) {
  struct Case {
    std::string name;
    TermsState terms;
    bool loaded;
    std::string answer;
    bool written;
  };
  // The "checking" case is loaded but leaves authKnown at its default, so the missing sign-in
  // answer alone holds it back.
  const std::vector<Case> cases = {
      {"clear", {.needsAcceptance = false}, true, "true,true", false},
      {"checking", {.needsAcceptance = true}, true,
       "false,\"Wait for Quarrymint to check whether you\u2019re signed in, then try again\"", false},
      {"required", {.needsAcceptance = true, .authKnown = true}, true, "true,true", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostRecorder rec;
    qmtest::TempHome home;
    auto app = New(rec.MakeHost());
    // Set after New, so the case decides the state and not the empty home.
    AppTestPeer::SetTerms(*app, c.terms);
    AppTestPeer::Edit(*app, [&](State& s) { s.Loaded = c.loaded; });
    EXPECT_EQ(SendCall(*app, rec, "acceptDesktopTerms"), c.answer);
    EXPECT_EQ(std::filesystem::exists(desktopTermsPath()), c.written);
    if (c.written) {
      EXPECT_EQ(AppTestPeer::CopyUnderLock(*app).TermsAgreement, "clear");
      // This rec is the parsed file and hides the HostRecorder of the same name until the block
      // ends.
      const nlohmann::json rec = nlohmann::json::parse(slurp(desktopTermsPath()));
      EXPECT_EQ(rec["version"], "3");
      EXPECT_EQ(rec["sha256"], terms::Current().SHA256);
      const std::string at = rec["acceptedAt"];
      // The time is written in UTC, and must parse again or needsDesktopTerms would ask at the
      // next start.
      EXPECT_TRUE(at.ends_with("Z")) << at;
      EXPECT_TRUE(base::ParseRFC3339(at)) << at;
      // The next launch reads it.
      EXPECT_FALSE(needsDesktopTerms());
    }
    app->Close();
  }
}

// Every other condition for "required" is met, so the refusal can only come from the managed
// sign-in.
TEST(DesktopTerms, AManagedSignInHoldsTheAcceptance) {
  HostRecorder rec;
  qmtest::TempHome home;
  auto app = New(rec.MakeHost());
  AppTestPeer::SetTerms(*app, {.needsAcceptance = true, .authKnown = true});
  AppTestPeer::Edit(*app, [](State& s) {
    s.Loaded = true;
    // Its presence is all that acceptDesktopTerms tests, so a default value will do.
    s.ManagedSignIn.emplace();
  });
  EXPECT_THAT(SendCall(*app, rec, "acceptDesktopTerms"), ::testing::StartsWith("false,"));
  EXPECT_FALSE(std::filesystem::exists(desktopTermsPath()));
  app->Close();
}

TEST(DesktopTerms, AFailedWriteKeepsAskingAndSaysWhy) {
  HostRecorder rec;
  qmtest::TempHome home;
  auto app = New(rec.MakeHost());
  AppTestPeer::SetTerms(*app, {.needsAcceptance = true, .authKnown = true});
  AppTestPeer::Edit(*app, [](State& s) { s.Loaded = true; });
  // A file can't replace a directory, so the write fails whatever rights the test runs with.
  std::filesystem::create_directory(desktopTermsPath());  // a folder in the file's place
  EXPECT_THAT(SendCall(*app, rec, "acceptDesktopTerms"),
              ::testing::StartsWith("false,\"couldn't save your agreement on this computer: "));
  // Shows that the flag is cleared only after a successful write.
  EXPECT_EQ(AppTestPeer::CopyUnderLock(*app).TermsAgreement, "required");
  app->Close();
}

// Follows the page from template to file to host: the name carries the version, the host gets
// exactly that one path, and the version is filled in both in the body and in the title.
TEST(DesktopTerms, OpeningWritesTheVersionedPageAndOpensIt) {
  HostRecorder rec;
  qmtest::TempHome home;
  auto app = New(rec.MakeHost());
  EXPECT_EQ(SendCall(*app, rec, "openDesktopTerms"), "true,true");
  const std::string path = home.Join("desktop-terms-v3.html");
  EXPECT_EQ(rec.Get(&HostRecorder::openedPaths), std::vector<std::string>{path});
  const std::string page = slurp(path);
  EXPECT_THAT(page, ::testing::HasSubstr(R"(data-tos-version="3")"));
  EXPECT_THAT(page, ::testing::HasSubstr("Terms of Service, version 3</title>"));
  app->Close();
}

}  // namespace
}  // namespace qm::bridge
