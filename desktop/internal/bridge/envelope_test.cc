/*
 * Checks the envelope decoder and the log form of call names with tables of inputs. Accepted
 * payloads are compared by id, fn and argument count, with absent parts expected at their
 * defaults. Refused payloads are compared by exact sentence and by the fn and id read before the
 * fault. The rows share no state, so a new case needs only a new row.
 */
#include "desktop/internal/bridge/envelope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qm::bridge {
namespace {

TEST(DecodeEnvelopeTest, ReadsIdFnAndArgsLeniently) {
  struct Case {
    std::string name;
    std::string payload;
    std::int64_t id;
    std::string fn;
    std::size_t args;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold; read as one it would become
  // 9007199254740992 and the row would fail.
  const std::vector<Case> cases = {
      {"full", R"({"id":3,"fn":"getState","args":[1,"a",null]})", 3, "getState", 3},
      {"no id asks for no answer", R"({"fn":"quitApp"})", 0, "quitApp", 0},
      {"null members are absent", R"({"id":null,"fn":null,"args":null})", 0, "", 0},
      {"keys ignore case", R"({"ID":7,"Fn":"x","ARGS":[true]})", 7, "x", 1},
      {"exact key wins over a case variant", R"({"FN":"b","fn":"a"})", 0, "a", 0},
      {"unknown keys ignored", R"({"id":1,"fn":"x","extra":{"y":1}})", 1, "x", 0},
      {"large id stays exact", R"({"id":9007199254740993,"fn":"x"})", 9007199254740993, "x", 0},
      {"white space around", " \n{\"id\":2,\"fn\":\"x\"}\t", 2, "x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = decodeEnvelope(c.payload);
    // ASSERT leaves the whole test at the first refused row, because the lines below dereference
    // env.
    ASSERT_TRUE(env.has_value()) << env.error().Err.Text();
    EXPECT_EQ(env->ID, c.id);
    EXPECT_EQ(env->Fn, c.fn);
    EXPECT_EQ(env->Args.size(), c.args);
  }
}

TEST(DecodeEnvelopeTest, RefusesWithoutQuotingThePayload) {
  struct Case {
    std::string name;
    std::string payload;
    std::string want;
    std::optional<std::string> fn;
    std::optional<std::int64_t> id;
  };
  // The expected fn and id follow the reading order fn, id, args. A string id keeps the fn but no
  // id, a bad args keeps both "x" and 4, and a numeric fn reports no id although its id of 1 is
  // valid.
  const std::vector<Case> cases = {
      {"not JSON", "secret-token {", "the envelope is not one JSON value", {}, {}},
      {"empty", "", "the envelope is not one JSON value", {}, {}},
      {"two documents", R"({"fn":"a"} {"fn":"b"})", "the envelope is not one JSON value", {}, {}},
      {"a list", R"(["getState"])", "the envelope is not a JSON object", {}, {}},
      {"string id",
       R"({"id":"7","fn":"getState","args":["secret"]})",
       "the envelope's id is not an integer",
       "getState",
       {}},
      {"fractional id", R"({"id":1.5,"fn":"x"})", "the envelope's id is not an integer", "x", {}},
      {"exponent id", R"({"id":1e3,"fn":"x"})", "the envelope's id is not an integer", "x", {}},
      {"fn a number", R"({"id":1,"fn":5})", "the envelope's fn is not a string", {}, {}},
      {"args an object", R"({"id":4,"fn":"x","args":{"password":"hunter2"}})",
       "the envelope's args is not a list", "x", 4},
      {"invalid UTF-8", "{\"fn\":\"\xff\"}", "the envelope is not one JSON value", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto env = decodeEnvelope(c.payload);
    ASSERT_FALSE(env.has_value());
    // Comparing the full sentence also proves that payload text such as hunter2 is not in it.
    EXPECT_EQ(env.error().Err.Text(), c.want);
    EXPECT_EQ(env.error().Fn, c.fn);
    EXPECT_EQ(env.error().ID, c.id);
  }
}

TEST(LoggedNameTest, PlainNamesAsTheyAreOthersQuotedAndCut) {
  struct Case {
    std::string fn;
    std::string want;
  };
  // The limit is 64 bytes: 70 letters are cut to 64, with the ellipsis outside the closing quote.
  // In the last row the two-byte character would fill bytes 64 and 65, so only the 63 letters
  // before it remain.
  const std::vector<Case> cases = {
      {"getState", "getState"},
      {"errors.list", "errors.list"},
      {"", R"("")"},
      {"a\nbridge <- forged#1", R"("a\nbridge <- forged#1")"},
      {"</script>", R"("</script>")"},
      {std::string(70, 'a'), "\"" + std::string(64, 'a') + "\"…"},
      // A cut inside a two-byte character keeps the character whole or out.
      {std::string(63, 'a') + "\xc3\xa9z", "\"" + std::string(63, 'a') + "\"…"},
  };
  for (const Case& c : cases) EXPECT_EQ(loggedName(c.fn), c.want) << c.fn;
}

}  // namespace
}  // namespace qm::bridge
