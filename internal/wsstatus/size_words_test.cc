/*
 * Checks the size and disk texts for a range of decoded status objects, then plainDecimal by
 * itself at ordinary and extreme values. The first test goes through Ws, so numbers and strings
 * arrive as they would from JSON, wrong types included.
 */
#include "internal/wsstatus/size_words.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "internal/wsstatus/ws_test_util.h"

namespace qm::wsstatus {
namespace {

TEST(WorkstationSizeWordsTest, MachineTypeOrCoresAndMemory) {
  EXPECT_EQ(WorkstationSizeWords(nullptr), SizeWords{});
  struct Case {
    std::string status;
    SizeWords want;
  };
  // The 1e21 row shows that large values are written out without an exponent. Strings, booleans,
  // null and an array in place of resources all read as no value. The NUL inside the custom
  // machine type is dropped without ending the text, so the x after it is kept. In the long rows
  // 26 letters, 10 digits and ABCD make the 40 bytes; the second has spaces as well, which do not
  // count.
  const std::vector<Case> cases = {
      {R"({"machineType":"e2-standard-4","resources":{"cpus":4,"diskGiB":50}})",
       {"e2-standard-4", "50 GiB"}},
      {R"({"resources":{"machineType":"m5.large","cpus":2}})", {"m5.large", ""}},
      {R"({"machineType":"","resources":{"machineType":"m5.large"}})", {"m5.large", ""}},
      {R"({"resources":{"cpus":1,"memoryGiB":2.5}})", {"1 core \u00b7 2.5 GiB", ""}},
      {R"({"resources":{"cpus":4}})", {"4 cores", ""}},
      {R"({"resources":{"cpus":0.5,"memoryGiB":16,"diskGiB":0.25}})",
       {"0.5 cores \u00b7 16 GiB", "0.25 GiB"}},
      {R"({"resources":{"cpus":1.0}})", {"1 core", ""}},
      {R"({"resources":{"memoryGiB":8}})", {"8 GiB", ""}},
      {R"({"resources":{"cpus":1e21}})", {"1000000000000000000000 cores", ""}},
      {R"({"resources":{"cpus":-2,"memoryGiB":0,"diskGiB":-1}})", {"", ""}},
      {R"({"resources":{"cpus":"4","memoryGiB":true,"diskGiB":null}})", {"", ""}},
      {R"({"resources":[{"cpus":4}]})", {"", ""}},
      {R"({"resources":{"cpus":2}, "machineType":7})", {"2 cores", ""}},
      // Spaces and anything outside printable ASCII are dropped.
      {R"({"machineType":" n2 custom\t8\u00e9\u0000x "})", {"n2custom8x", ""}},
      // A machine type with nothing printable falls back to the resources.
      {R"({"machineType":"  \u00e9 ","resources":{"cpus":2}})", {"2 cores", ""}},
      {R"({"machineType":"abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ"})",
       {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", ""}},
      {R"({"machineType":"  abcdefghijklmnopqrstuvwxyz 0123456789ABCDEFGHIJ"})",
       {"abcdefghijklmnopqrstuvwxyz0123456789ABCD", ""}},
      {R"({})", {"", ""}},
  };
  for (const Case& c : cases) {
    const api::Object obj = Ws(R"({"status":)" + c.status + "}");
    const SizeWords got = WorkstationSizeWords(&obj);
    EXPECT_EQ(got, c.want) << c.status;
    // Checked for every row, as the limit is applied to the machine type only; the cores and
    // memory text is short enough here by its values.
    EXPECT_LE(got.Size.size(), maxSizeCell + 0) << c.status;
  }
}

TEST(PlainDecimalTest, ShortestFormWithoutExponent) {
  EXPECT_EQ(plainDecimal(2), "2");
  EXPECT_EQ(plainDecimal(0.5), "0.5");
  EXPECT_EQ(plainDecimal(0.1), "0.1");
  EXPECT_EQ(plainDecimal(1e-7), "0.0000001");
  EXPECT_EQ(plainDecimal(123456.75), "123456.75");
  // The largest double is about 1.8e308, hence 309 digits before the point, which must fit the
  // buffer.
  EXPECT_EQ(plainDecimal(std::numeric_limits<double>::max()).size(), 309u);
  // The smallest positive double is about 4.9e-324; starting with "0.00" shows it is neither
  // rounded to "0" nor given an exponent.
  EXPECT_EQ(plainDecimal(std::numeric_limits<double>::denorm_min()).substr(0, 4), "0.00");
}

}  // namespace
}  // namespace qm::wsstatus
