/*
 * Checks which differences between two objects count as the user's own, using objects that Obj
 * parses from JSON text. One table compares variants of kBase, another compares single large
 * numbers, and the remaining tests cover missing or unwritable objects, the stripping itself, and
 * the promise that AppliedChange leaves its arguments alone.
 */
#include "internal/workstation/powerreport/applied_change.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "internal/workstation/powerreport/test_objects.h"

namespace qm::powerreport {
namespace {

// Holds server-managed fields (uid, resourceVersion, generation) beside the user's label,
// annotation and spec. Several variants below leave the former out, which must not count, so only
// the difference named by the case decides the result.
const std::string kBase =
    R"({"apiVersion":"workstations.quarrymint.dev/v1","kind":"Workstation",)"
    R"("metadata":{"namespace":"alice","name":"dev","uid":"u1","resourceVersion":"7",)"
    R"("generation":3,"labels":{"team":"a"},"annotations":{"note":"x"}},)"
    R"("spec":{"stopped":false,"diskGiB":100}})";

TEST(AppliedChangeTest, ComparesWhatTheUserWrote) {
  struct Case {
    std::string name;
    std::string out;
    std::vector<std::string> stamped;
    std::vector<std::string> prefixes;
    bool want;
  };
  // The second case also swaps the order of the two spec keys, which must not count because the
  // text is encoded with sorted keys. The last two annotation cases use the same object: srv/seen
  // and stamp are a change with empty lists, and none once the prefix and the stamped key are
  // given.
  const std::vector<Case> cases = {
      {"same object", kBase, {}, {}, false},
      {"only server-managed fields differ",
       R"({"apiVersion":"workstations.quarrymint.dev/v1","kind":"Workstation",)"
       R"("metadata":{"namespace":"alice","name":"dev","uid":"u2","resourceVersion":"9",)"
       R"("generation":4,"creationTimestamp":"2024-01-01T00:00:00Z",)"
       R"("deletionTimestamp":"2024-01-02T00:00:00Z","origin":"acme","origins":["acme"],)"
       R"("finalizers":["f"],"ownerReferences":[{"name":"o"}],)"
       R"("labels":{"team":"a"},"annotations":{"note":"x"}},)"
       R"("spec":{"diskGiB":100,"stopped":false},"status":{"phase":"Running"}})",
       {},
       {},
       false},
      {"spec value differs",
       R"({"apiVersion":"workstations.quarrymint.dev/v1",)"
       R"("kind":"Workstation","metadata":{"namespace":"alice",)"
       R"("name":"dev","labels":{"team":"a"},"annotations":{"note":"x"}},)"
       R"("spec":{"stopped":true,"diskGiB":100}})",
       {},
       {},
       true},
      {"spec field added",
       R"({"apiVersion":"workstations.quarrymint.dev/v1",)"
       R"("kind":"Workstation","metadata":{"namespace":"alice",)"
       R"("name":"dev","labels":{"team":"a"},"annotations":{"note":"x"}},)"
       R"("spec":{"stopped":false,"diskGiB":100,"stopRequest":"ab"}})",
       {},
       {},
       true},
      {"label differs",
       R"({"apiVersion":"workstations.quarrymint.dev/v1",)"
       R"("kind":"Workstation","metadata":{"namespace":"alice",)"
       R"("name":"dev","labels":{"team":"b"},"annotations":{"note":"x"}},)"
       R"("spec":{"stopped":false,"diskGiB":100}})",
       {},
       {},
       true},
      {"annotation added",
       R"({"apiVersion":"workstations.quarrymint.dev/v1",)"
       R"("kind":"Workstation","metadata":{"namespace":"alice",)"
       R"("name":"dev","labels":{"team":"a"},)"
       R"("annotations":{"note":"x","srv/seen":"1","stamp":"2"}},)"
       R"("spec":{"stopped":false,"diskGiB":100}})",
       {},
       {},
       true},
      {"stamped and prefixed annotations left out",
       R"({"apiVersion":"workstations.quarrymint.dev/v1",)"
       R"("kind":"Workstation","metadata":{"namespace":"alice",)"
       R"("name":"dev","labels":{"team":"a"},)"
       R"("annotations":{"note":"x","srv/seen":"1","stamp":"2"}},)"
       R"("spec":{"stopped":false,"diskGiB":100}})",
       {"stamp"},
       {"srv/"},
       false},
      // The same number written another way is a change the user made, and a
      // value past double precision still counts by its last digit.
      {"integer becomes fraction",
       R"({"apiVersion":"workstations.quarrymint.dev/v1",)"
       R"("kind":"Workstation","metadata":{"namespace":"alice",)"
       R"("name":"dev","labels":{"team":"a"},)"
       R"("annotations":{"note":"x"}},)"
       R"("spec":{"stopped":false,"diskGiB":100.5}})",
       {},
       {},
       true},
  };
  const api::Object pre = Obj(kBase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const api::Object out = Obj(c.out);
    EXPECT_EQ(AppliedChange(&pre, &out, c.stamped, c.prefixes), c.want);
    // The answer must not depend on which object came first: a field removed is as much a change
    // as a field added.
    EXPECT_EQ(AppliedChange(&out, &pre, c.stamped, c.prefixes), c.want);
  }
}

TEST(AppliedChangeTest, LargeNumbersCompareExactly) {
  struct Case {
    std::string pre;
    std::string out;
    bool want;
  };
  // The first pair is 2^53 + 1 and 2^53, which become the same value as doubles. The second pair
  // fits only an unsigned 64-bit integer, and the 30-digit numbers fit no 64-bit type, so their
  // digits must survive both parsing and encoding for the last one to count.
  const std::vector<Case> cases = {
      {"9007199254740993", "9007199254740992", true},
      {"12345678901234567891", "12345678901234567890", true},
      {"123456789012345678901234567890", "123456789012345678901234567891", true},
      {"123456789012345678901234567890", "123456789012345678901234567890", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pre + " " + c.out);
    const api::Object pre = Obj(R"({"spec":{"n":)" + c.pre + "}}");
    const api::Object out = Obj(R"({"spec":{"n":)" + c.out + "}}");
    EXPECT_EQ(AppliedChange(&pre, &out, {}, {}), c.want);
  }
}

TEST(AppliedChangeTest, MissingOrUnwritableObjectsCountAsChanged) {
  const api::Object obj = Obj(kBase);
  EXPECT_TRUE(AppliedChange(nullptr, &obj, {}, {}));
  EXPECT_TRUE(AppliedChange(&obj, nullptr, {}, {}));
  api::Object nan = obj;
  // Set directly on the parsed spec, since JSON text cannot express NaN.
  nan.Spec["cpus"] = std::numeric_limits<double>::quiet_NaN();
  // The object is compared with itself and still counts as changed, because without a text there
  // is no proof that it is the same.
  EXPECT_TRUE(AppliedChange(&nan, &nan, {}, {}));
  api::Object inf = obj;
  // The infinity sits one level down, where writable finds it by walking into the nested object.
  // Here obj gets its text first, so it is the second surface that is refused.
  inf.Spec["limits"] = {{"cpu", std::numeric_limits<double>::infinity()}};
  EXPECT_TRUE(AppliedChange(&obj, &inf, {}, {}));
}

TEST(StripServerManagedTest, LeavesTheUsersFieldsAndDropsEmptiedAnnotations) {
  api::Object obj =
      Obj(R"({"kind":"Workstation","metadata":{"name":"dev","uid":"u","resourceVersion":"7",)"
          R"("generation":2,"origin":"acme","annotations":{"srv/a":"1","stamp":"2"}},)"
          R"("spec":{"stopped":true},"status":{"phase":"Stopped"}})");
  const std::vector<std::string> stamped = {"stamp"};
  const std::vector<std::string> prefixes = {"srv/"};
  StripServerManaged(&obj, stamped, prefixes);
  // Both annotations are gone, one by its exact key and one by its prefix, and the emptied map
  // must equal that of an object parsed without annotations. The cleared status must likewise
  // equal one that was never there.
  EXPECT_EQ(obj, Obj(R"({"kind":"Workstation","metadata":{"name":"dev"},)"
                     R"("spec":{"stopped":true}})"));
  // A null object is accepted and nothing happens; the check is that the call returns.
  StripServerManaged(nullptr, stamped, prefixes);
}

TEST(AppliedChangeTest, LeavesTheCallersObjectsAlone) {
  const api::Object pre = Obj(kBase);
  // Carries a status and a resourceVersion, which stripping would clear, so work done on the
  // caller's object instead of a copy would show in the comparison below.
  const api::Object out =
      Obj(R"({"metadata":{"name":"dev","resourceVersion":"8"},"status":{"phase":"Running"}})");
  const api::Object preCopy = pre;
  const api::Object outCopy = out;
  AppliedChange(&pre, &out, {}, {});
  EXPECT_EQ(pre, preCopy);
  EXPECT_EQ(out, outCopy);
}

}  // namespace
}  // namespace qm::powerreport
