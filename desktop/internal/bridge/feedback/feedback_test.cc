// The feedback rules: endpoints, outcomes, the account address, the body
// and what Send answers and sends.
#include "desktop/internal/bridge/feedback/feedback.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "testing/temp_dir.h"

namespace qm::feedback {
namespace {

// Runs the feedback rules over tables of inputs and wanted answers, from the small helpers up to
// Send. The helpers are called directly, while Send is given a Poster that is a lambda, so no test
// here opens a connection. Recorder is the usual Poster: it counts calls, keeps the endpoint and
// parsed body of the latest one and hands back a canned Answer. Send reports a delivery's fate as
// an outcome word and keeps errors for malformed calls, so the tests read either its value or its
// error text.
TEST(Feedback, Endpoint) {
  const std::string prod = ProductionEndpoint();
  const std::string stg = StagingEndpoint();
  EXPECT_TRUE(prod.starts_with("https://") && prod.ends_with("/api/submit/")) << prod;
  EXPECT_TRUE(stg.starts_with("https://") && stg.ends_with("/api/submit/")) << stg;
  EXPECT_NE(prod, stg);
  struct Case {
    std::string host, want;
  };
  // The near misses show where matching stops. Case and a closing dot don't matter ("LOCALHOST."),
  // and a label ending in "-stg" counts first or last in the name, but a bare "stg" label does
  // not. A loopback name or address must be the whole host or, as in "app.localhost", its end:
  // "127.0.0.1.evil.com" and "localhost.example" go to production, as does a blank host.
  const Case cases[] = {
      {"LOCALHOST.", stg},          {"127.0.0.1", stg},        {"[::1]", stg},
      {"app.localhost", stg},       {"eu-stg.example.com", stg}, {"x.api-stg", stg},
      {"stg.example.com", prod},    {"", prod},                {"  ", prod},
      {"example.com", prod},        {"127.0.0.1.evil.com", prod}, {"127.0.x.1", prod},
      {"localhost.example", prod},
  };
  for (const Case& c : cases) EXPECT_EQ(Endpoint(c.host), c.want) << c.host;
}

TEST(Feedback, Outcome) {
  struct Case {
    int status;
    std::string body, want;
  };
  // Both halves must agree for "sent": a 2xx status and a boolean true under "ok", so the string
  // "true" fails and so does a 500 with ok true. A 429 decides by itself, even with a body that
  // isn't JSON, while a 503 needs the "rate_limited" error to count as one. Error words without an
  // outcome of their own end as "failed".
  const Case cases[] = {
      {200, R"({"ok":true})", "sent"},
      {201, R"({"ok":true,"error":"rate_limited"})", "sent"},
      {200, R"({"ok":false})", "failed"},
      {200, R"({"ok":"true"})", "failed"},
      {200, "", "failed"},
      {429, "not json", "rate_limited"},
      {503, R"({"error":"rate_limited"})", "rate_limited"},
      {400, R"({"error":"invalid_email"})", "invalid_email"},
      {400, R"({"error":"message_required"})", "invalid"},
      {400, R"({"error":"invalid_type"})", "invalid"},
      {400, R"({"error":"other"})", "failed"},
      {500, R"({"ok":true})", "failed"},
      {0, "", "failed"},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.status, c.body), c.want) << c.status << " " << c.body;
}

TEST(Feedback, AccountEmail) {
  struct Case {
    std::string user;
    bool loggedIn;
    std::string want;
  };
  // Outer whitespace is trimmed, but nothing else is repaired: a display name, angle brackets, a
  // quoted local part or an address literal gives an empty answer, not the address inside it. A
  // valid address from a signed-out user is withheld too.
  const Case cases[] = {
      {"ana@example.com", true, "ana@example.com"},
      {"  ana@example.com\n", true, "ana@example.com"},
      {"Ana <ana@example.com>", true, ""},
      {"<ana@example.com>", true, ""},
      {"ana@example.com", false, ""},
      {"ana", true, ""},
      {"a..b@example.com", true, ""},
      {".a@example.com", true, ""},
      {"a@example.", true, ""},
      {"a@@example.com", true, ""},
      {"a b@example.com", true, ""},
      {"\"a b\"@example.com", true, ""},
      {"first.last+tag@sub.example.com", true, "first.last+tag@sub.example.com"},
      {"a@[127.0.0.1]", true, ""},
      {"", true, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AccountEmail({Origin{.user = c.user, .loggedIn = c.loggedIn}}), c.want) << c.user;
  }
  // The first signed-in control plane with an address wins.
  EXPECT_EQ(AccountEmail({{.user = "x@a.example", .loggedIn = false},
                          {.user = "robot", .loggedIn = true},
                          {.user = "b@b.example", .loggedIn = true}}),
            "b@b.example");
}

TEST(Feedback, FactsTakeTheFirstControlPlanesHost) {
  EXPECT_EQ(FactsFor({}, "1.0").Host, "");
  // The URL's host wins over the host field and loses its port, and on the next line its brackets.
  // Only a URL that can't be read falls back to the field, here "h".
  EXPECT_EQ(FactsFor({{.host = "h", .url = "https://cp.example:8443/x"}}, "1.0").Host, "cp.example");
  EXPECT_EQ(FactsFor({{.host = "h", .url = "https://[::1]:8443"}}, "1.0").Host, "::1");
  EXPECT_EQ(FactsFor({{.host = "h", .url = "not a url"}}, "1.0").Host, "h");
  EXPECT_EQ(FactsFor({}, "1.2.3").AppVersion, "1.2.3");
}

TEST(Feedback, OSVersionReadsOSRelease) {
  qmtest::TempDir dir;
  const std::string path = dir.Join("os-release");
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // the file closed before osVersionFrom opens it.
  std::ofstream(path) << "PRETTY_NAME=\"Debian GNU/Linux 12\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n";
  EXPECT_EQ(osVersionFrom(path), "Debian GNU/Linux 12");
  std::ofstream(path, std::ios::trunc) << "ID=debian\n";
  // A file without PRETTY_NAME and a file that doesn't exist give the same plain "Linux", so a
  // caller has a name to send either way.
  EXPECT_EQ(osVersionFrom(path), "Linux");
  EXPECT_EQ(osVersionFrom(dir.Join("missing")), "Linux");
}

// A poster that records what it was given.
struct Recorder {
  int calls = 0;
  std::string endpoint;
  nlohmann::json body;
  // Success by default, so a test sets this only when it wants another outcome.
  Answer answer{200, R"({"ok":true})"};
  // The returned Poster holds a pointer to this Recorder, which must therefore outlive it. Posters
  // taken from one Recorder share its count, and each call overwrites endpoint and body.
  Poster poster() {
    return [this](const base::Context&, const std::string& e, const std::string& b) -> base::Expected<Answer> {
      ++calls;
      endpoint = e;
      // Parsing throws on text that isn't JSON, so a malformed body fails the test here.
      body = nlohmann::json::parse(b);
      return answer;
    };
  }
};

// The json parameter lets callers write a braced list of key and value pairs, which nlohmann turns
// into an object before it is dumped to the text Send takes.
std::string note(const nlohmann::json& n) { return n.dump(); }

TEST(Feedback, SendChecksTheNoteAndBuildsTheBody) {
  const Facts facts{.Host = "cp.example", .AccountEmail = "", .AppVersion = "1.2.3", .OS = "Debian 12"};
  // Malformed calls are refused.
  Recorder r;
  EXPECT_EQ(Send({}, r.poster(), {}, facts).error().Text(), "sendFeedback takes one note");
  EXPECT_EQ(Send({}, r.poster(), {"{}", "{}"}, facts).error().Text(), "sendFeedback takes one note");
  // Valid JSON of the wrong shape: an array where an object is needed. Only the prefix is
  // compared, which leaves the detail after it free to change.
  EXPECT_TRUE(Send({}, r.poster(), {"[1]"}, facts).error().Text().starts_with("sendFeedback: the note is not one: "));
  EXPECT_EQ(Send({}, r.poster(), {note({{"type", "Idea"}, {"message", "x"}})}, facts).error().Text(),
            R"(sendFeedback: "Idea" is not a kind of feedback)");

  // Blank or over-long messages answer "invalid" and send nothing.
  std::string five000;
  // Alternating one-byte and two-byte letters gives 5000 characters in 7500 bytes. That this text
  // is accepted below, and refused with one more "a", shows that the limit counts characters and
  // not bytes.
  for (int i = 0; i < 5000; ++i) five000 += (i % 2 ? "é" : "a");
  for (const std::string& m : {std::string("   \n "), five000 + "a"}) {
    EXPECT_EQ(*Send({}, r.poster(), {note({{"type", "idea"}, {"message", m}})}, facts), "invalid");
  }
  // Covers the malformed calls above as well as the two "invalid" ones: none of them reached the
  // Poster.
  EXPECT_EQ(r.calls, 0);
  EXPECT_EQ(*Send({}, r.poster(), {note({{"type", "idea"}, {"message", five000}})}, facts), "sent");
  EXPECT_EQ(r.calls, 1);

  struct Case {
    std::string name;
    nlohmann::json note;
    std::string accountEmail;
    nlohmann::json want;
  };
  // Each row compares the whole body, so an extra key fails as surely as a missing one. The last
  // row also spells its keys "TYPE" and "Message", which are matched whatever their case, and
  // leaves out includeContext, which then counts as off.
  const std::vector<Case> cases = {
      {"context and a kept screen",
       {{"type", "problem"}, {"message", "  it broke  "}, {"email", " me@x.example "}, {"includeContext", true},
        {"screen", "/workstations"}},
       "",
       {{"kind", "feedback"}, {"type", "problem"}, {"message", "it broke"}, {"email", "me@x.example"},
        {"page", "/workstations"}, {"appVersion", "1.2.3"}, {"os", "Debian 12"}, {"app", "desktop_app"}}},
      {"no context: none of its keys",
       {{"type", "idea"}, {"message", "m"}, {"includeContext", false}, {"screen", "/about"}},
       "",
       {{"kind", "feedback"}, {"type", "idea"}, {"message", "m"}, {"app", "desktop_app"}}},
      {"a screen without a slash, and one too long, are dropped",
       {{"type", "idea"}, {"message", "m"}, {"includeContext", true}, {"screen", "about"}},
       "",
       {{"kind", "feedback"}, {"type", "idea"}, {"message", "m"}, {"appVersion", "1.2.3"}, {"os", "Debian 12"},
        {"app", "desktop_app"}}},
      {"the account's address wins over the note's",
       {{"TYPE", "question"}, {"Message", "m"}, {"email", "other@x.example"}},
       "ana@example.com",
       {{"kind", "feedback"}, {"type", "question"}, {"message", "m"}, {"email", "ana@example.com"},
        {"app", "desktop_app"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each row keeps one row's account address out of the next.
    Facts f = facts;
    f.AccountEmail = c.accountEmail;
    EXPECT_EQ(*Send({}, r.poster(), {c.note.dump()}, f), "sent");
    EXPECT_EQ(r.body, c.want);
    EXPECT_EQ(r.endpoint, ProductionEndpoint());
  }
  // A screen of 201 bytes is not sent.
  EXPECT_EQ(*Send({}, r.poster(),
                  {note({{"type", "idea"}, {"message", "m"}, {"includeContext", true},
                         {"screen", "/" + std::string(200, 'a')}})},
                  facts),
            "sent");
  // The slash and 200 letters make 201 bytes. The note is still sent, only without its page, and
  // r.body holds this latest call because each call replaces it.
  EXPECT_FALSE(r.body.contains("page"));
  // The body's keys come in their fixed order.
  Recorder raw;
  std::string seen;
  // Recorder can't show the order, since nlohmann's default json object sorts its keys when
  // parsed. This Poster keeps the raw text instead.
  Poster keep = [&](const base::Context&, const std::string&, const std::string& b) -> base::Expected<Answer> {
    seen = b;
    return Answer{200, R"({"ok":true})"};
  };
  ASSERT_TRUE(Send({}, keep, {note({{"type", "idea"}, {"message", "m"}, {"includeContext", true}})}, facts));
  EXPECT_EQ(seen,
            R"({"kind":"feedback","type":"idea","message":"m","appVersion":"1.2.3","os":"Debian 12","app":"desktop_app"})");
}

TEST(Feedback, FailuresBecomeOutcomes) {
  const Facts facts{.Host = "localhost"};
  const std::string n = note({{"type", "idea"}, {"message", "m"}});
  // A missing Poster is an outcome like any other failed delivery, not an error and not a crash.
  EXPECT_EQ(*Send({}, nullptr, {n}, facts), "failed");
  Poster down = [](const base::Context&, const std::string&, const std::string&) -> base::Expected<Answer> {
    // A transport error stops inside Send: the caller still gets a value, and the reason text is
    // not passed on as an error.
    return base::Fail("connection refused");
  };
  EXPECT_EQ(*Send({}, down, {n}, facts), "failed");
  Recorder r;
  r.answer = {429, ""};
  EXPECT_EQ(*Send({}, r.poster(), {n}, facts), "rate_limited");
  // The host "localhost" in facts chose this endpoint, which shows that Send routes by Facts.Host.
  EXPECT_EQ(r.endpoint, StagingEndpoint());
}

}  // namespace
}  // namespace qm::feedback
