// The local provider report from the daemon's host details: what is listed,
// what stays hidden, the opt-in lists, the fallback provider and the
// sentences that tell the user how to turn a provider on.
#include "internal/statusview/providerreport/providerreport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::providerreport {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Malformed text throws, so a typo in a fixture fails the test instead of passing as empty input.
nlohmann::json J(const char* text) { return nlohmann::json::parse(text); }

// Keeps the report's order, so ElementsAre checks the sorting as well as the membership.
std::vector<std::string> Names(const Local& l) {
  std::vector<std::string> out;
  for (const Provider& p : l.Providers) out.push_back(p.Name);
  return out;
}

TEST(LocalProvidersTest, EmptyDetailsListOnlyTheVisibleHostProvidersAsUnknown) {
  for (const char* goos : {"linux", "darwin", "windows"}) {
    SCOPED_TRACE(goos);
    const Local l = LocalProviders(goos, nlohmann::json::object(), "daemon");
    // The built-in table also names lima, wsl2 and labqemu; their unlisted entries have no
    // platform, so they are missing on all three systems.
    EXPECT_THAT(Names(l), ElementsAre("hcs", "qemu", "vz"));
    for (const Provider& p : l.Providers) {
      EXPECT_EQ(p.State, "unknown");
      // Verdict gives no reason for an unknown state; this text is filled in by LocalProviders.
      EXPECT_EQ(p.Reason, "no host probe has been published for this provider");
    }
    EXPECT_THAT(l.OptIn, IsEmpty());
    EXPECT_EQ(l.Source, "daemon");
  }
}

// The first fixture is available and still dropped, while zeta, which is in no table, is listed
// because the daemon published it.
TEST(LocalProvidersTest, ContainerFixturesAndUnknownNamesAreSortedOrDropped) {
  const Local l = LocalProviders(
      "linux",
      J(R"({"dockertest":{"available":true},"dockertestorigin":{},"zeta":{"available":true},
            "qemu":{"available":true,"default":true,"namedOnly":true}})"),
      "daemon");
  // hcs and vz were not published here; they come from the built-in table.
  EXPECT_THAT(Names(l), ElementsAre("hcs", "qemu", "vz", "zeta"));
  // The indexes rely on the order checked above: 1 is qemu and 3 is zeta.
  EXPECT_TRUE(l.Providers[1].Default);
  EXPECT_TRUE(l.Providers[1].NamedOnly);
  EXPECT_EQ(l.Providers[3].State, "available");
}

TEST(LocalProvidersTest, HiddenProvidersJoinOptInOrOptInOff) {
  // With no "registered" key, "available" alone decides the state, and the onBecause word then
  // puts lima in OptIn.
  const Local in = LocalProviders(
      "darwin", J(R"({"lima":{"available":true,"onBecause":"workstations"}})"), "daemon");
  EXPECT_THAT(in.OptIn, ElementsAre(OptInProvider{.Name = "lima", .OnBecause = "workstations"}));
  EXPECT_THAT(in.OptInOff, IsEmpty());

  // Registered false with available true gives "not-registered", so onBecause has no effect and
  // the off mark decides.
  const Local off = LocalProviders(
      "darwin",
      J(R"({"lima":{"available":true,"registered":false,"off":true,"onBecause":"workstations"}})"),
      "daemon");
  EXPECT_THAT(off.OptIn, IsEmpty());
  EXPECT_THAT(off.OptInOff, ElementsAre("lima"));
  EXPECT_EQ(off.OptInOffRemedy, OptInOffRemedy({"lima"}));
  // Being switched off does not make a hidden provider visible.
  EXPECT_THAT(Names(off), ElementsAre("hcs", "qemu", "vz"));
}

// Members not named in want are empty, so each row also checks that no unexpected reason or failed
// check appears.
TEST(VerdictTest, Table) {
  struct Case {
    const char* value;
    ProviderVerdict want;
  };
  // The rows cover a non-object, then a missing or non-boolean "registered", then false, then
  // true, and last how reasons of different JSON types are turned into text. In the second row
  // "d":1 is not a failed check because it is not a boolean, and "a" and "b" come out sorted.
  const std::vector<Case> cases = {
      {R"("text")", {.State = "unknown"}},
      {R"({"available":false,"reason":"no kvm","checks":{"b":false,"a":false,"c":true,"d":1}})",
       {.State = "unavailable", .Failed = {"a", "b"}, .Reason = "no kvm"}},
      {R"({"available":true,"reason":"x"})", {.State = "available"}},
      {R"({"registered":"yes","available":true})", {.State = "available"}},
      {R"({"registered":false,"available":false,"reason":"r","registrationReason":"rr"})",
       {.State = "unavailable", .Reason = "r"}},
      {R"({"registered":false,"available":true,"reason":"r","registrationReason":"rr"})",
       {.State = "not-registered", .Reason = "rr"}},
      {R"({"registered":true,"available":false,"checks":{"x":false},"reason":"r",
           "registrationReason":"rr"})",
       {.State = "available", .Failed = {"x"}, .Reason = "rr"}},
      {R"({"registered":true,"available":false,"reason":"r"})",
       {.State = "available", .Reason = "r"}},
      {R"({"registered":true,"available":true,"reason":"r"})", {.State = "available"}},
      {R"({"available":false,"reason":"  line one\n\n  line\ttwo  "})",
       {.State = "unavailable", .Reason = "line one line two"}},
      {R"({"available":false,"reason":2})", {.State = "unavailable", .Reason = "2"}},
      {R"({"available":false,"reason":2.5})", {.State = "unavailable", .Reason = "2.5"}},
      {R"({"available":false,"reason":2.0})", {.State = "unavailable", .Reason = "2"}},
      {R"({"available":false,"reason":true})", {.State = "unavailable", .Reason = "true"}},
      {R"({"available":false,"reason":{"a":1}})", {.State = "unavailable"}},
  };
  for (const Case& c : cases) {
    // Prints the JSON of the failing row, since the rows have no names.
    SCOPED_TRACE(c.value);
    EXPECT_EQ(Verdict(J(c.value)), c.want);
  }
}

TEST(VMPlatformTest, OnlyKnownWords) {
  EXPECT_EQ(VMPlatformOf(J(R"({"vmPlatform":"restartPending"})")), "restartPending");
  // An unknown word and a value of the wrong type both end as the empty string.
  EXPECT_EQ(VMPlatformOf(J(R"({"vmPlatform":"maybe"})")), "");
  EXPECT_EQ(VMPlatformOf(J(R"({"vmPlatform":true})")), "");
  // Goes through the whole report to show that the word is taken from the hcs entry.
  EXPECT_EQ(LocalProviders("windows", J(R"({"hcs":{"vmPlatform":"off"}})"), "daemon").VMPlatform,
            "off");
}

// A report whose listed providers cannot run, with the given opt-ins.
Local Stuck(std::vector<OptInProvider> optIn, std::vector<std::string> off = {}) {
  // One provider that is neither default nor available is the least that opens the
  // noListedProvider gate; with an empty list it would stay shut. The opt-in lists are stored as
  // given, not sorted, so callers pass them in name order to match a real report.
  Local l{.Source = "daemon", .Providers = {{.Name = "qemu", .State = "unavailable"}}};
  l.OptIn = std::move(optIn);
  l.OptInOff = std::move(off);
  return l;
}

// The first five rows pass the gate and test the choice; the other four each break one condition
// of the gate and must give an empty name, although lima is opted in.
TEST(FallbackTest, Table) {
  struct Case {
    const char* name;
    Local local;
    bool running;
    const char* goos;
    const char* want;
  };
  // In the windows row wsl2 is second in the list, so the result comes from the platform
  // preference and not from the position. The linux rows have no preference: one takes the front
  // of OptIn, the other finds OptIn empty and does not use the switched-off lima.
  const std::vector<Case> cases = {
      {"darwin prefers lima", Stuck({{"lima", "workstations"}, {"wsl2", "setting"}}), true,
       "darwin", "lima"},
      {"windows prefers wsl2", Stuck({{"lima", "setting"}, {"wsl2", "setting"}}), true, "windows",
       "wsl2"},
      {"linux takes the first opt-in", Stuck({{"labqemu", "setting"}, {"lima", "setting"}}), true,
       "linux", "labqemu"},
      {"darwin lima switched off", Stuck({}, {"lima"}), true, "darwin", "lima"},
      {"linux with only switched-off providers", Stuck({}, {"lima"}), true, "linux", ""},
      {"daemon not running", Stuck({{"lima", "setting"}}), false, "darwin", ""},
      {"a default provider",
       [] {
         Local l = Stuck({{"lima", "setting"}});
         // The state stays "unavailable", so the default mark alone has to close the gate.
         l.Providers[0].Default = true;
         return l;
       }(),
       true, "darwin", ""},
      {"an available provider",
       [] {
         Local l = Stuck({{"lima", "setting"}});
         // qemu stays unavailable; one available provider beside it is enough.
         l.Providers.push_back({.Name = "vz", .State = "available"});
         return l;
       }(),
       true, "darwin", ""},
      {"built on the device",
       [] {
         Local l = Stuck({{"lima", "setting"}});
         // Any source but "daemon" closes the gate, whatever the lists hold.
         l.Source = "device";
         return l;
       }(),
       true, "darwin", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.local.RuntimeFallbackProvider(c.running, c.goos), c.want);
  }
  // The same stuck report answers one question or the other, depending only on whether something
  // is opted in.
  EXPECT_TRUE(Stuck({}).NoLocalProvider(true));
  EXPECT_FALSE(Stuck({}).OnlyNamedLocalProvider(true));
  EXPECT_FALSE(Stuck({{"lima", "setting"}}).NoLocalProvider(true));
  EXPECT_TRUE(Stuck({{"lima", "setting"}}).OnlyNamedLocalProvider(true));
  // Without any reported provider the answer is false, not "no provider".
  EXPECT_FALSE(Local{.Source = "daemon"}.NoLocalProvider(true));
}

TEST(SentencesTest, Remedies) {
  EXPECT_EQ(OptInEnv("lima"), "QUARRYMINT_FEATURE_PROVIDER_LIMA");
  // The dash and the dot of the setting name both become underscores.
  EXPECT_EQ(OptInEnv("lab-qemu"), "QUARRYMINT_FEATURE_PROVIDER_LAB_QEMU");
  EXPECT_EQ(TurnOnCommands("lima"),
            "run `qm nodeinfo settings set provider.lima true` (or set "
            "QUARRYMINT_FEATURE_PROVIDER_LIMA=1), then `qm daemon restart`.");
  EXPECT_EQ(OptInRemedy({}), "");
  // "unreadable" counts as kept just like "workstations", and wsl2 is not mentioned because only
  // the first entry is used.
  EXPECT_EQ(OptInRemedy({{"lima", "unreadable"}, {"wsl2", "setting"}}),
            "lima runs here only for the workstations this computer already has on it, so a new "
            "workstation cannot use it. To allow new ones, " +
                TurnOnCommands("lima"));
  EXPECT_EQ(OptInRemedy({{"lima", "setting"}}),
            "A new local workstation runs here only if it names lima as its provider, for example "
            "with `qm local-runtime create --provider lima`.");
  EXPECT_EQ(OptInOffRemedy({}), "");
  // The names are deliberately out of order: the sentences follow the argument, with one space
  // between them.
  EXPECT_EQ(OptInOffRemedy({"wsl2", "lima"}),
            "wsl2 can run here, but it is off on this device. To use it, " +
                TurnOnCommands("wsl2") + " Then name wsl2 as a workstation's provider. " +
                "lima can run here, but it is off on this device. To use it, " +
                TurnOnCommands("lima") + " Then name lima as a workstation's provider.");
}

TEST(SentencesTest, NoDefaultReasonsAndRemedy) {
  // Each row takes its own path: hcs loses the trailing space and then the dot, qemu is skipped as
  // available despite its reason, vz has no reason to show, and x loses all three dots.
  Local l{.Source = "daemon",
          .Providers = {{.Name = "hcs", .State = "unknown", .Reason = "no probe. "},
                        {.Name = "qemu", .State = "available", .Reason = "ignored"},
                        {.Name = "vz", .State = "unavailable"},
                        {.Name = "x", .State = "unavailable", .Reason = "no kvm..."}}};
  EXPECT_EQ(l.NoDefaultReasons(), "hcs: no probe; x: no kvm");
  // With OptIn still empty, the remedy falls back to the switched-off list.
  l.OptInOff = {"lima"};
  EXPECT_EQ(l.NoDefaultRemedy(), OptInOffRemedy({"lima"}));
  // OptInOff is still set here, which shows that an opted-in provider takes precedence.
  l.OptIn = {{"wsl2", "setting"}};
  EXPECT_EQ(l.NoDefaultRemedy(), OptInRemedy(l.OptIn));
}

TEST(ToJSONTest, LeavesEmptyMembersOutButKeepsProviders) {
  // providers is printed even as an empty array, so readers of the output can rely on the key.
  EXPECT_EQ(Local{.Source = "device"}.ToJSON().dump(), R"({"source":"device","providers":[]})");
  Local l{.Source = "daemon",
          .Providers =
              {{.Name = "qemu", .State = "available", .Default = true, .FailedChecks = {"kvm"}}},
          .NoProvider = true,
          .OptIn = {{"lima", "workstations"}},
          .RuntimeFallback = "lima"};
  // Compares the dumped text, so the key order is checked too. Reason, namedOnly and vmPlatform
  // are unset and must not appear, while failedChecks is printed even for an available provider.
  EXPECT_EQ(l.ToJSON().dump(),
            R"({"source":"daemon","providers":[{"name":"qemu","state":"available","default":true,)"
            R"("failedChecks":["kvm"]}],"noProvider":true,"optIn":[{"name":"lima",)"
            R"("onBecause":"workstations"}],"runtimeFallback":"lima"})");
}

}  // namespace
}  // namespace qm::providerreport
