/*
 * Pins down the strict decoding of vm.json and the choice of NIC addresses. Many documents come
 * from splicing members into one minimal valid document, so a case shows little beyond the keys it
 * is about. Refusals are matched on a part of the error text, which names the failing key by its
 * path. The NIC cases decode first and pass the result to nicList.
 */
#include "vmhelper/common/config.h"

#include <gtest/gtest.h>

namespace vz {
namespace {

// Holds the four required keys alone, so an optional key is absent unless a test adds it.
constexpr const char* kMinimal =
    R"({"cpus":2,"memoryMiB":2048,"disk":"d.img","controlSocket":"c.sock"})";

// kMinimal with extra members spliced in before the closing brace.
std::string With(const std::string& extra) {
  std::string doc = kMinimal;
  // size() - 1 is the index of the closing brace, so "vmm":"x" gives ..."c.sock","vmm":"x"}. The
  // comma is added here: extra needs at least one member and no leading comma.
  doc.insert(doc.size() - 1, "," + extra);
  return doc;
}

// balloonPort is 2^32 - 1, the largest value its type holds, and the unknown key has a nested
// value to prove that it is skipped whole.
TEST(DecodeVMConfigTest, ReadsEveryKey) {
  auto cfg = DecodeVMConfig(With(
      R"("seed":"s.img","macAddress":"52:54:00:00:00:01","nics":[{"macAddress":"52:54:00:00:00:02"}],
         "network":{"argv":["/bin/net","-v"]},"capsuleVsockPort":1024,"clockPort":1025,
         "mounts":[{"tag":"home","path":"/h","guestPath":"/g","readOnly":false}],
         "changesPort":1026,"changesSkip":["node_modules"],"balloonPort":4294967295,
         "vmm":"hypervisor","unknownKey":{"deep":[1,2]})"));
  // Stops the test on a refusal, since the checks below read through cfg.
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->cpus, 2);
  EXPECT_EQ(cfg->memoryMiB, 2048u);
  EXPECT_EQ(cfg->disk, "d.img");
  EXPECT_EQ(cfg->seed, "s.img");
  EXPECT_EQ(cfg->controlSocket, "c.sock");
  ASSERT_TRUE(cfg->network);
  EXPECT_EQ(cfg->network->argv, (std::vector<std::string>{"/bin/net", "-v"}));
  EXPECT_EQ(cfg->capsuleVsockPort, 1024u);
  EXPECT_EQ(cfg->clockPort, 1025u);
  ASSERT_TRUE(cfg->mounts);
  ASSERT_EQ(cfg->mounts->size(), 1u);
  EXPECT_EQ((*cfg->mounts)[0].guestPath, "/g");
  EXPECT_FALSE((*cfg->mounts)[0].readOnly);
  EXPECT_EQ(cfg->changesPort, 1026u);
  EXPECT_EQ(cfg->changesSkip, (std::vector<std::string>{"node_modules"}));
  EXPECT_EQ(cfg->balloonPort, 4294967295u);
  EXPECT_EQ(cfg->vmm, "hypervisor");
}

// Null must leave the optional empty instead of failing on its type, for strings, lists and
// objects alike.
TEST(DecodeVMConfigTest, NullIsAbsentForOptionalKeys) {
  auto cfg = DecodeVMConfig(With(R"("seed":null,"nics":null,"network":null,"vmm":null)"));
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_FALSE(cfg->seed);
  EXPECT_FALSE(cfg->nics);
  EXPECT_FALSE(cfg->network);
  EXPECT_FALSE(cfg->vmm);
}

// The large numbers sit one past a limit. 2^63 (9223372036854775808) is out of range for cpus,
// while 2^64 (18446744073709551616) gets the message for a wrong type instead of the one for
// range. 4294967296 is 2^32, one more than a port field holds.
TEST(DecodeVMConfigTest, RefusesNamingTheFailingKey) {
  struct Case {
    std::string doc;
    std::string want;
  } cases[] = {
      {R"({"memoryMiB":1,"disk":"d","controlSocket":"c"})", R"("cpus" is missing)"},
      {R"({"cpus":1,"disk":"d","controlSocket":"c"})", R"("memoryMiB" is missing)"},
      {R"({"cpus":1,"memoryMiB":1,"controlSocket":"c"})", R"("disk" is missing)"},
      {R"({"cpus":1,"memoryMiB":1,"disk":"d"})", R"("controlSocket" is missing)"},
      {R"({"cpus":null,"memoryMiB":1,"disk":"d","controlSocket":"c"})", R"("cpus" is missing)"},
      {R"({"CPUS":1,"memoryMiB":1,"disk":"d","controlSocket":"c"})", R"("cpus" is missing)"},
      {R"({"cpus":"2","memoryMiB":1,"disk":"d","controlSocket":"c"})",
       R"("cpus" must be a signed 64-bit integer)"},
      {R"({"cpus":2.5,"memoryMiB":1,"disk":"d","controlSocket":"c"})",
       R"("cpus" must be a signed 64-bit integer)"},
      {R"({"cpus":9223372036854775808,"memoryMiB":1,"disk":"d","controlSocket":"c"})",
       R"("cpus" is out of range for a signed 64-bit integer)"},
      {R"({"cpus":1,"memoryMiB":-1,"disk":"d","controlSocket":"c"})",
       R"("memoryMiB" is out of range for an unsigned 64-bit integer)"},
      {R"({"cpus":1,"memoryMiB":18446744073709551616,"disk":"d","controlSocket":"c"})",
       R"("memoryMiB" must be an unsigned 64-bit integer)"},
      {With(R"("capsuleVsockPort":4294967296)"),
       R"("capsuleVsockPort" is out of range for an unsigned 32-bit integer)"},
      {With(R"("balloonPort":-1)"),
       R"("balloonPort" is out of range for an unsigned 32-bit integer)"},
      {With(R"("disk":7)"), ""},  // duplicate key: the later one is read
      {With(R"("nics":[{"macAddress":"a"},{}])"), R"("nics[1].macAddress" is missing)"},
      {With(R"("nics":{"macAddress":"a"})"), R"("nics" must be a list)"},
      {With(R"("nics":["a"])"), R"("nics[0]" must be an object)"},
      {With(R"("mounts":[{"tag":"t","path":"p","guestPath":"g"}])"),
       R"("mounts[0].readOnly" is missing)"},
      {With(R"("mounts":[{"tag":"t","path":"p","guestPath":"g","readOnly":"yes"}])"),
       R"("mounts[0].readOnly" must be true or false)"},
      {With(R"("network":{})"), R"("network.argv" is missing)"},
      {With(R"("network":{"argv":["a",1]})"), R"("network.argv[1]" must be a string)"},
      {With(R"("changesSkip":[null])"), R"("changesSkip[0]" must be a string)"},
      {"[]", "the document is not a JSON object"},
      {"", "invalid json"},
      {std::string(kMinimal) + " {}", "data after the document"},
  };
  for (const Case& c : cases) {
    auto cfg = DecodeVMConfig(c.doc);
    // An empty want asks for a refusal with any text. The duplicate "disk" uses it: the later
    // value, 7, is not a string, so decoding fails although the first value is valid.
    if (c.want.empty()) {
      EXPECT_FALSE(cfg) << c.doc;
      continue;
    }
    ASSERT_FALSE(cfg) << c.doc;
    EXPECT_NE(cfg.error().Text().find(c.want), std::string::npos)
        << c.doc << "\n got: " << cfg.error().Text();
  }
}

// Without network the result is empty even when addresses are given. A nics list that is present
// but empty still wins over macAddress and yields no NIC; only an absent list falls back to "b".
// An empty argv still counts as having a network.
TEST(NicListTest, NetworkDecidesAndNicsWinOverMacAddress) {
  struct Case {
    std::string extra;
    std::vector<std::string> want;
  } cases[] = {
      {R"("nics":[{"macAddress":"a"}],"macAddress":"b")", {}},
      {R"("network":{"argv":[]},"nics":[{"macAddress":"a"},{"macAddress":"c"}],"macAddress":"b")",
       {"a", "c"}},
      {R"("network":{"argv":[]},"macAddress":"b")", {"b"}},
      {R"("network":{"argv":[]},"nics":[],"macAddress":"b")", {}},
      {R"("network":{"argv":[]})", {}},
  };
  for (const Case& c : cases) {
    auto cfg = DecodeVMConfig(With(c.extra));
    ASSERT_TRUE(cfg) << c.extra << ": " << cfg.error().Text();
    EXPECT_EQ(nicList(*cfg), c.want) << c.extra;
  }
}

}  // namespace
}  // namespace vz
