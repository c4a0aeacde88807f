/*
 * Checks how page call arguments are read by position, using lists decoded from a real envelope.
 * The scalar readers fall back to zero values, and the record reader leaves its target alone on
 * failure.
 */
#include "desktop/internal/bridge/pagecall/args.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/internal/bridge/envelope.h"

namespace qm::bridge {
namespace {

Args argsOf(const std::string& list) {
  auto env = decodeEnvelope(R"({"fn":"x","args":)" + list + "}");
  EXPECT_TRUE(env.has_value());
  return env ? env->Args : Args();
}

TEST(ArgReadersTest, MissingNullOrMistypedReadsAsZero) {
  // Indexes 0 to 7 exist; 8 and 1000 lie past the end. The text "7" and the fraction 1.5 are not
  // converted to integers, and the largest 64-bit integer must come through exactly.
  const Args args = argsOf(R"(["ns", true, 42, null, "7", 1.5, -3, 9223372036854775807])");
  struct Case {
    std::size_t n;
    std::string str;
    bool boolean;
    std::int64_t integer;
  };
  const std::vector<Case> cases = {
      {0, "ns", false, 0}, {1, "", true, 0},
      {2, "", false, 42},  {3, "", false, 0},
      {4, "7", false, 0},  {5, "", false, 0},
      {6, "", false, -3},  {7, "", false, 9223372036854775807},
      {8, "", false, 0},   {1000, "", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(argStr(args, c.n), c.str);
    EXPECT_EQ(argBool(args, c.n), c.boolean);
    EXPECT_EQ(argInt(args, c.n), c.integer);
  }
}

struct Form {
  std::string Name;
  std::int64_t Size = 0;
  static const base::FieldSet<Form>& JSONFields() {
    static const base::FieldSet<Form> fields{{"name", &Form::Name}, {"size", &Form::Size}};
    return fields;
  }
};

TEST(ArgReadersTest, RecordsMatchKeysWithoutCaseAndFailuresLeaveTheTarget) {
  const Args args = argsOf(R"([{"NAME":"web","Size":2,"other":1}, {"name":"x","size":"big"}])");
  Form form;
  arg(args, 0, form);
  EXPECT_EQ(form.Name, "web");
  EXPECT_EQ(form.Size, 2);

  // The name in this record is valid but the size is not, so keeping "kept" shows that nothing is
  // assigned from a record that fails partway.
  Form kept{"kept", 1};
  arg(args, 1, kept);
  EXPECT_EQ(kept.Name, "kept");
  EXPECT_EQ(kept.Size, 1);
}

}  // namespace
}  // namespace qm::bridge
