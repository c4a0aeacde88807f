// The licence rules: comparison, refusal sentences, the list to write, and
// Accept's retries over a scripted AcceptIO.
#include "internal/licenseacceptance/licenseacceptance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace qm::licenseacceptance {
namespace {

using namespace std::chrono_literals;

// The catalogue the rule and Accept tests share. metal needs no licence, vulkan needs one, and
// cuda lists one live and one retired, so the choice of variant and name decides which rule a test
// reaches. The static local is built on the first call and lives until the program ends, which
// makes returning a reference valid.
const Catalog& Sample() {
  static const Catalog catalog({"metal", "vulkan", "cuda"},
                               {License{.Name = "nvidia-cuda-eula", .Variants = {"cuda"}},
                                License{.Name = "old-eula", .Variants = {"cuda"}, .Retired = true},
                                License{.Name = "vk-eula", .Variants = {"vulkan"}}});
  return catalog;
}

// Builds an endpoint named e1 by pasting spec into JSON text unescaped, so spec must itself be a
// JSON value. EXPECT_TRUE is needed here because ASSERT_TRUE returns without a value and so
// compiles only in void functions; after a failed decode the caller goes on with whatever obj
// holds.
api::Object Endpoint(std::string_view spec) {
  api::Object obj;
  const std::string json = R"({"metadata":{"name":"e1"},"spec":)" + std::string(spec) + "}";
  EXPECT_TRUE(api::DecodeObject(json, &obj).has_value()) << json;
  return obj;
}

TEST(LicenseTest, BuiltinCatalog) {
  auto [l, known] = Builtin().Known("nvidia-cuda-eula");
  ASSERT_TRUE(known);
  EXPECT_EQ(l.Publisher, "NVIDIA");
  EXPECT_EQ(l.Title, "NVIDIA's CUDA Toolkit End User License Agreement");
  EXPECT_EQ(l.Variants, std::vector<std::string>{"cuda"});
  EXPECT_FALSE(l.Page.empty());
  EXPECT_FALSE(Builtin().Known("nope").second);
}

TEST(LicenseTest, Compare) {
  // x is listed three times yet comes out once in Unknown and once in Repeated. old-eula names
  // cuda among its variants, but being retired it is neither Missing nor Unneeded. Missing holds
  // the one live cuda licence that the list lacks.
  Result r = Sample().Compare("cuda", {"vk-eula", "x", "old-eula", "x", "x"});
  EXPECT_EQ(r.Unknown, std::vector<std::string>{"x"});
  EXPECT_EQ(r.Repeated, std::vector<std::string>{"x"});
  ASSERT_EQ(r.Retired.size(), 1u);
  EXPECT_EQ(r.Retired[0].Name, "old-eula");
  ASSERT_EQ(r.Unneeded.size(), 1u);
  EXPECT_EQ(r.Unneeded[0].Name, "vk-eula");
  ASSERT_EQ(r.Missing.size(), 1u);
  EXPECT_EQ(r.Missing[0].Name, "nvidia-cuda-eula");

  // The flag takes both an empty variant and a listed name; an endpoint with neither is not
  // flagged.
  EXPECT_TRUE(Sample().Compare("", {"x"}).VariantMissing);
  EXPECT_FALSE(Sample().Compare("", {}).VariantMissing);
  // The known variants come back in the order the constructor received them, not sorted.
  Result unknown = Sample().Compare("rocm", {});
  EXPECT_TRUE(unknown.UnknownVariant);
  EXPECT_EQ(unknown.Variants, (std::vector<std::string>{"metal", "vulkan", "cuda"}));
}

TEST(LicenseTest, Refusal) {
  // old-eula lists cuda among its variants and is still refused for cuda, so its row fixes that
  // retirement wins over a matching variant.
  const struct {
    std::string variant, license, want;
  } cases[] = {
      {"cuda", "nvidia-cuda-eula", ""},
      {"metal", "nvidia-cuda-eula",
       R"(modelendpoint/e1 does not need license "nvidia-cuda-eula". Variant metal needs no license.)"},
      {"", "nvidia-cuda-eula",
       R"(modelendpoint/e1 does not need license "nvidia-cuda-eula". It names no runtime variant, so it needs no license.)"},
      {"rocm", "nvidia-cuda-eula",
       R"(modelendpoint/e1 does not need license "nvidia-cuda-eula". Its variant "rocm" is not recognized.)"},
      {"cuda", "other",
       R"(modelendpoint/e1 does not need license "other". Variant cuda needs nvidia-cuda-eula.)"},
      {"cuda", "old-eula", "License old-eula is retired. Variant cuda needs nvidia-cuda-eula."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sample().Refusal("e1", c.variant, c.license), c.want)
        << c.variant << " " << c.license;
  }
}

TEST(LicenseTest, ToWriteDropsWhatTheVariantDoesNotNeed) {
  // The repeated nvidia-cuda-eula shrinks to one entry without counting as removed, since the name
  // stays in the list. x is also listed twice but is reported once, and the removed names keep the
  // order of their first appearance.
  auto [list, removed] = Sample().ToWrite(
      "cuda", {"x", "nvidia-cuda-eula", "vk-eula", "nvidia-cuda-eula", "old-eula", "x"},
      "nvidia-cuda-eula");
  EXPECT_EQ(list, std::vector<std::string>{"nvidia-cuda-eula"});
  EXPECT_EQ(removed, (std::vector<std::string>{"x", "vk-eula", "old-eula"}));
}

// An AcceptIO over a script of write errors; Read hands out a fresh copy
// whose resource version counts the reads.
struct Scripted {
  std::vector<base::Expected<>> writes;
  std::vector<api::Object> written;
  int reads = 0;
  const base::Error conflictErr{"the object has been modified"};

  // The lambdas capture this, so the Scripted must outlive the AcceptIO and stay at the same
  // address.
  AcceptIO IO(int attempts = 6) {
    return AcceptIO{
        .Read = [this](const base::Context&) -> base::Expected<api::Object> {
          ++reads;
          // The key "other" is present in what Read returns but not in the endpoint the tests pass
          // in, so finding it in a written object proves that the object came from a read.
          api::Object fresh = Endpoint(R"({"runtime":{"variant":"cuda"},"other":1})");
          fresh.Metadata.ResourceVersion = std::to_string(reads);
          return fresh;
        },
        .Write = [this](const base::Context&, const api::Object& obj) -> base::Expected<> {
          // Recorded before the result is chosen, so failed writes count in written too.
          written.push_back(obj);
          // Once the script runs out, writes succeed: after five scripted conflicts the sixth
          // write has i = 5, which is not below 5.
          std::size_t i = written.size() - 1;
          return i < writes.size() ? writes[i] : base::Expected<>{};
        },
        .Conflict = [this](const base::Error& err) { return base::Is(err, conflictErr); },
        .Attempts = attempts,
        .Policy = {.Base = 1ms, .Max = 2ms},
    };
  }
};

TEST(AcceptTest, WritesRetriesAndGivesUp) {
  const base::Error refused{"forbidden"};
  struct Case {
    std::string name;
    int conflicts;
    bool otherError;
    std::size_t wantWrites;
    std::string wantErr;
  };
  // Attempts counts writes, the first included. Five conflicts leave room for a sixth write, while
  // six use them all up and return the last error with the count appended. "forbidden" does not
  // match conflictErr, so it ends the run after one write.
  const std::vector<Case> cases = {
      {"first write", 0, false, 1, ""},
      {"five conflicts then success", 5, false, 6, ""},
      {"six conflicts", 6, false, 6,
       "the object has been modified (retries exhausted after 6 attempts)"},
      {"another error is not retried", 0, true, 1, "forbidden"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scripted s;
    for (int i = 0; i < c.conflicts; ++i) s.writes.push_back(base::Fail(s.conflictErr));
    if (c.otherError) s.writes.push_back(base::Fail(refused));
    base::Expected<Outcome> got = Sample().Accept(
        base::Context(), Endpoint(R"({"runtime":{"variant":"cuda"}})"), "nvidia-cuda-eula", s.IO());
    EXPECT_EQ(s.written.size(), c.wantWrites);
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), c.wantErr);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    // Removed stays empty because the endpoint started with no accepted licences to drop.
    EXPECT_EQ(*got, (Outcome{.Changed = true, .Variant = "cuda"}));
    const api::Object& last = s.written.back();
    EXPECT_EQ(last.Spec["runtime"]["acceptedLicenses"],
              nlohmann::json::array({"nvidia-cuda-eula"}));
    // A retry edits the object as read again, not the failed copy.
    if (c.conflicts > 0) {
      // The first write uses the object passed in, so reads run one behind writes: after five
      // conflicts the sixth write carries version "5".
      EXPECT_EQ(last.Metadata.ResourceVersion, std::to_string(c.conflicts));
      EXPECT_EQ(last.Spec["other"], 1);
    }
  }
}

TEST(AcceptTest, NothingToDoOrRefused) {
  Scripted s;
  base::Expected<Outcome> same = Sample().Accept(
      base::Context(),
      Endpoint(R"({"runtime":{"variant":"cuda","acceptedLicenses":["nvidia-cuda-eula"]}})"),
      "nvidia-cuda-eula", s.IO());
  ASSERT_TRUE(same.has_value());
  // Even Variant stays empty when nothing changes. Lines therefore tells this case from a refusal
  // by the empty Refusal.
  EXPECT_EQ(*same, Outcome{});
  EXPECT_EQ(same->Lines("e1", "nvidia-cuda-eula"),
            "modelendpoint/e1 unchanged: nvidia-cuda-eula is already accepted\n");

  base::Expected<Outcome> refused = Sample().Accept(
      base::Context(), Endpoint(R"({"runtime":{"variant":"metal"}})"), "nvidia-cuda-eula", s.IO());
  ASSERT_TRUE(refused.has_value());
  EXPECT_FALSE(refused->Refusal.empty());
  EXPECT_EQ(refused->Lines("e1", "nvidia-cuda-eula"), "");
  // Both calls above share s, so this covers the unchanged case as well as the refusal.
  EXPECT_TRUE(s.written.empty());
}

TEST(AcceptTest, CancelledDuringTheWaitJoinsBothErrors) {
  Scripted s;
  s.writes = {base::Fail(s.conflictErr)};
  auto [ctx, cancel] = base::WithCancel(base::Context());
  AcceptIO io = s.IO();
  // With a wait this long, the test ends promptly only if cancellation cuts the wait short.
  io.Policy = {.Base = 10s, .Max = 10s};
  io.Write = [&](const base::Context&, const api::Object&) -> base::Expected<> {
    // Cancelling inside the write means the context is already cancelled when the wait before the
    // second attempt begins.
    cancel();
    return base::Fail(s.conflictErr);
  };
  base::Expected<Outcome> got =
      Sample().Accept(ctx, Endpoint(R"({"runtime":{"variant":"cuda"}})"), "nvidia-cuda-eula", io);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(base::Is(got.error(), base::ErrCanceled));
  EXPECT_TRUE(base::Is(got.error(), s.conflictErr));
  // The fresh read belongs to the next attempt, which a cancelled wait must not reach.
  EXPECT_EQ(s.reads, 0);
}

TEST(AcceptTest, Lines) {
  Outcome o{.Changed = true, .Removed = {"x"}, .Variant = "cuda"};
  EXPECT_EQ(o.Lines("e1", "nvidia-cuda-eula"),
            "modelendpoint/e1 accepted nvidia-cuda-eula\n"
            "modelendpoint/e1 removed x from spec.runtime.acceptedLicenses, because variant cuda "
            "does not need it\n");
}

}  // namespace
}  // namespace qm::licenseacceptance
