// The excerpt set: batches, the kinds of entry, Reset during a read, the cap,
// and the tool's answers.
#include "desktop/internal/qm/promptexcerpts/promptexcerpts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace qm::promptexcerpts {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A session made without a prompt gets no Spec, so it has no inline prompt to fall back on.
api::Object Session(std::string ns, std::string name, std::string uid, std::string prompt = "") {
  api::Object o;
  o.Metadata.Namespace = std::move(ns);
  o.Metadata.Name = std::move(name);
  o.Metadata.UID = std::move(uid);
  if (!prompt.empty()) o.Spec = {{"prompt", {{"inline", prompt}}}};
  return o;
}

// Keeps the number of names rather than the names, which is enough to check the batch sizes.
struct Call {
  std::string ns;
  std::size_t names;
};

TEST(SetTest, BatchesOfAHundredInNamespaceOrder) {
  std::vector<Call> calls;
  Set set([&](const base::Context&, const std::string& ns, const std::vector<std::string>& names) {
    calls.push_back({ns, names.size()});
    Heads h;
    // UID stays empty, so keep stores each head under the uid that was asked for.
    for (const std::string& n : names) h.ByName[n] = {.Name = n, .Head = "head of " + n};
    return h;
  });
  std::vector<api::Object> objects;
  for (int i = 0; i < 250; ++i) {
    objects.push_back(Session("zeta", "s" + std::to_string(i), "u" + std::to_string(i)));
  }
  // Added last but read first, since Fill groups the asks in a map ordered by namespace.
  objects.push_back(Session("alpha", "a", "ua"));
  // Without a namespace the object cannot be asked for, so no call for it may show up in the list.
  objects.push_back(Session("", "skipped", "uz"));

  EXPECT_EQ(set.Excerpt(objects[0]), "");  // not known before a fill
  set.Fill(base::Context(), objects);
  std::vector<std::string> seen;
  for (const Call& c : calls) seen.push_back(c.ns + ":" + std::to_string(c.names));
  EXPECT_THAT(seen, ElementsAre("alpha:1", "zeta:100", "zeta:100", "zeta:50"));
  // This is the last session of the third zeta batch, so it shows that later batches are stored
  // too.
  EXPECT_EQ(set.Excerpt(objects[249]), "head of s249");

  // Everything held is not asked again.
  calls.clear();
  set.Fill(base::Context(), objects);
  EXPECT_THAT(calls, IsEmpty());
}

TEST(SetTest, WithoutASetOrWithoutTheRouteTheInlinePromptIsCut) {
  // 98 letters and three accented ones make 101 characters in 104 bytes. The cut at 100 characters
  // drops just the last one; a cut at 100 bytes would drop two.
  const std::string longPrompt = std::string(98, 'x') + "ééé";  // characters, not bytes
  const api::Object o = Session("t", "s", "u", longPrompt);
  EXPECT_EQ(ExcerptOf(nullptr, o), std::string(98, 'x') + "éé");

  Set set([](const base::Context&, const std::string&, const std::vector<std::string>&) {
    // ByName is empty here, so keep has to look at Missing first, or the session would be stored
    // as absent and its excerpt would stay empty.
    return Heads{.Missing = true};
  });
  EXPECT_EQ(ExcerptOf(&set, o), "");  // first seen: nothing until a fill answers
  set.Fill(base::Context(), std::span(&o, 1));
  EXPECT_EQ(ExcerptOf(&set, o), std::string(98, 'x') + "éé");
}

TEST(KeepTest, EntriesPerAnswer) {
  // One batch meets three outcomes: a has a head, b is in neither Unread nor ByName and becomes
  // absent, and c is unread and gets no entry. That makes two entries.
  const std::vector<ask> batch{{"a", "ua"}, {"b", "ub"}, {"c", "uc"}};
  Heads h;
  h.Unread = {"c"};
  // The empty UID puts the entry under "ua", and the 150 characters are cut to 100 on storing.
  h.ByName["a"] = {.Name = "a", .UID = "", .Head = std::string(150, 'h')};
  std::map<std::string, entry> got;
  keep(h, batch, got);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got["ua"].kind, entryKind::answered);
  EXPECT_EQ(got["ua"].excerpt, std::string(100, 'h'));
  EXPECT_EQ(got["ub"].kind, entryKind::absent);

  // A head of another incarnation of the name is kept under its own uid.
  std::map<std::string, entry> other;
  keep(Heads{.ByName = {{"a", {.Name = "a", .UID = "older", .Head = "x"}}}}, batch, other);
  EXPECT_TRUE(other.contains("older"));
  EXPECT_FALSE(other.contains("ua"));

  std::map<std::string, entry> failed;
  // ByName is filled on purpose: Failed outweighs any heads that came with it.
  keep(Heads{.Failed = true, .ByName = h.ByName}, batch, failed);
  EXPECT_THAT(failed, IsEmpty());
}

TEST(SetTest, ResetDuringAReadDropsItsAnswer) {
  // The reader has to reach the set it is passed to, which does not exist yet when the lambda is
  // written, so it goes through a pointer set before the first Fill.
  Set* self = nullptr;
  int calls = 0;
  Set set([&](const base::Context&, const std::string&, const std::vector<std::string>& names) {
    ++calls;
    // Reset takes the set's mutex on the thread that runs Fill. A std::mutex cannot be locked
    // twice by one thread, so this works only because Fill does not hold it while reading.
    if (calls == 1) self->Reset();
    Heads h;
    for (const std::string& n : names) h.ByName[n] = {.Name = n, .Head = "h"};
    return h;
  });
  self = &set;
  const api::Object o = Session("t", "s", "u");
  set.Fill(base::Context(), std::span(&o, 1));
  // Fill began at generation 0 and finds 1 after the read, so it stores nothing.
  EXPECT_EQ(set.size(), 0u);
  // The in-flight mark went with the Reset: the next fill asks again.
  set.Fill(base::Context(), std::span(&o, 1));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(set.Excerpt(o), "h");
}

TEST(SetTest, AFullMapStartsAfresh) {
  std::size_t next = 0;
  Set set([&](const base::Context&, const std::string&, const std::vector<std::string>& names) {
    Heads h;
    for (const std::string& n : names) h.ByName[n] = {.Name = n, .Head = "h"};
    next += names.size();
    return h;
  });
  std::vector<api::Object> objects;
  // The cap is tested with ">" before each batch. The last batch, of one name, finds exactly 20000
  // entries, which is not above the cap, and brings the map to 20001.
  for (std::size_t i = 0; i < maxEntries + 1; ++i) {
    objects.push_back(Session("t", "s" + std::to_string(i), "u" + std::to_string(i)));
  }
  set.Fill(base::Context(), objects);
  EXPECT_EQ(set.size(), maxEntries + 1);
  const api::Object fresh = Session("t", "new", "u-new");
  set.Fill(base::Context(), std::span(&fresh, 1));
  // This fill finds 20001 entries, clears them and stores only its own.
  EXPECT_EQ(set.size(), 1u);
  EXPECT_EQ(set.Excerpt(fresh), "h");
}

TEST(SetTest, AFailedReadIsAskedAgain) {
  int calls = 0;
  Set set([&](const base::Context&, const std::string&, const std::vector<std::string>&) {
    ++calls;
    return Heads{.Failed = true};
  });
  // The inline prompt is there so that the last check can show that a failed read does not fall
  // back to it.
  const api::Object o = Session("t", "s", "u", "inline");
  set.Fill(base::Context(), std::span(&o, 1));
  set.Fill(base::Context(), std::span(&o, 1));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(set.Excerpt(o), "");
}

// The first text is a decoy with another path and kind, so a reader of the answer must match the
// entry and not just take the first.
std::string AnswerJSON(std::string ns, std::string name, std::string uid, std::string prompt) {
  return nlohmann::json{{"namespace", ns},
                        {"name", name},
                        {"uid", uid},
                        {"texts",
                         {{{"path", "spec.input"}, {"kind", "turn"}, {"text", "not this"}},
                          {{"path", "spec.prompt.inline"}, {"kind", "prompt"}, {"text", prompt}}}}}
      .dump();
}

TEST(ParseAnswersTest, Forms) {
  // Output of nothing but white space is an empty list and not an error.
  EXPECT_THAT(ParseAnswers(" \n").value(), IsEmpty());
  auto list = ParseAnswers("[" + AnswerJSON("t", "a", "ua", "p") + "," +
                           AnswerJSON("t", "b", "ub", "q") + "]");
  ASSERT_TRUE(list.has_value()) << list.error().Text();
  EXPECT_EQ(list->size(), 2u);
  auto one = ParseAnswers(AnswerJSON("t", "a", "ua", "p"));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->front().UID, "ua");
  // Well-formed JSON, but a single object must name its session.
  EXPECT_EQ(ParseAnswers(R"({"namespace":"t"})").error().Text(), "the answer names no session");
  EXPECT_FALSE(ParseAnswers("[{").has_value());
}

TEST(HeadsFromAnswersTest, ToolOutcomes) {
  const std::vector<std::string> names{"a", "b", "c"};
  // The answer for b has no namespace and counts as one for "t". The answer for c belongs to
  // "other" and is passed over, so c stays unanswered.
  const std::vector<Answer> answers =
      ParseAnswers("[" + AnswerJSON("t", "a", "ua", "pa") + "," + AnswerJSON("", "b", "ub", "pb") +
                   "," + AnswerJSON("other", "c", "uc", "pc") + "]")
          .value();
  // Failed run: the two answered names are kept, the third is unread.
  Heads failed = HeadsFromAnswers("t", names, answers, false);
  EXPECT_EQ(failed.ByName.size(), 2u);
  EXPECT_EQ(failed.ByName["a"].Head, "pa");
  EXPECT_EQ(failed.ByName["a"].UID, "ua");
  EXPECT_THAT(failed.Unread, ElementsAre("c"));
  // Successful run: the third has no head, so keep makes it absent.
  Heads ok = HeadsFromAnswers("t", names, answers, true);
  EXPECT_THAT(ok.Unread, IsEmpty());
  std::map<std::string, entry> byUID;
  const std::vector<ask> batch{{"a", "ua"}, {"b", "ub"}, {"c", "uc"}};
  keep(ok, batch, byUID);
  // Indexing a missing uid would create an entry of kind fromObject, so finding absent proves that
  // keep stored it.
  EXPECT_EQ(byUID["uc"].kind, entryKind::absent);
}

TEST(CutTest, CountsCharacters) {
  EXPECT_EQ(Cut("short"), "short");
  EXPECT_EQ(Cut(std::string(150, 'a')), std::string(100, 'a'));
  // Invalid bytes count as one character each and are kept as they are.
  const std::string broken = std::string(99, 'a') + "\xff\xfe";
  EXPECT_EQ(Cut(broken), std::string(99, 'a') + "\xff");
}

}  // namespace
}  // namespace qm::promptexcerpts
