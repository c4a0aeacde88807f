/*
 * Tests the configuration objects on their own and then assembled. The parsing and tag tests need
 * no files, while the fixture's tests work in a temporary directory where SetUp has placed a small
 * disk image. Valid() builds a configuration that passes validation, and the table test damages
 * one aspect of it at a time, so that a failure can be tied to a single rule.
 */
#include "platform/vzf/configuration.h"

#include <gtest/gtest.h>

#include "base/files/atomic_write.h"
#include "testing/temp_dir.h"

namespace vzf {
namespace {

// Accepted texts are compared through string(), which covers parsing and printing together: short
// groups gain a leading zero and upper case becomes lower, so the output may differ from the
// input.
TEST(MACAddressTest, ParsesSixColonSeparatedHexBytesOnly) {
  struct Case {
    const char* text;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"52:54:00:12:34:56", "52:54:00:12:34:56"},
      {"52:54:00:AB:cd:Ef", "52:54:00:ab:cd:ef"},
      {"2:4:0:a:b:c", "02:04:00:0a:0b:0c"},
      {"52:54:00:12:34", nullptr},
      {"52:54:00:12:34:56:78", nullptr},
      {"52-54-00-12-34-56", nullptr},
      {"52:54:00:12:34:567", nullptr},
      {"52:54::12:34:56", nullptr},
      {"52:54:00:12:34:5g", nullptr},
      {"", nullptr},
      {" 52:54:00:12:34:56", nullptr},
  };
  for (const Case& c : cases) {
    auto mac = MACAddress::FromString(c.text);
    if (c.want == nullptr) {
      EXPECT_FALSE(mac) << c.text;
    } else {
      // ASSERT rather than EXPECT, because the next line dereferences the result.
      ASSERT_TRUE(mac) << c.text;
      EXPECT_EQ(mac->string(), c.want);
    }
  }
}

TEST(GenericMachineIdentifierTest, DataRepresentationRoundTripsAndOtherBytesAreRefused) {
  GenericMachineIdentifier a = GenericMachineIdentifier::New();
  GenericMachineIdentifier b = GenericMachineIdentifier::New();
  // Two random 16-byte values are equal with negligible probability, so this does not make the
  // test flaky.
  EXPECT_NE(a, b);
  auto back = GenericMachineIdentifier::FromDataRepresentation(a.dataRepresentation());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  std::string data = a.dataRepresentation();
  EXPECT_FALSE(GenericMachineIdentifier::FromDataRepresentation(""));
  // One byte short here and one byte long in the next check: both are refused by the exact length
  // test.
  EXPECT_FALSE(GenericMachineIdentifier::FromDataRepresentation(data.substr(1)));
  EXPECT_FALSE(GenericMachineIdentifier::FromDataRepresentation(data + "x"));
  // This text has 33 bytes, the same length as a real representation, so only the marker
  // comparison can refuse it.
  EXPECT_FALSE(GenericMachineIdentifier::FromDataRepresentation("garbage-garbage-garbage-garbage!!"));
}

TEST(FileSystemTagTest, RefusesEmptyAndOverlongTags) {
  EXPECT_TRUE(VirtioFileSystemDeviceConfiguration::validateTag("home"));
  // 36 bytes is the longest tag allowed; the 37-byte one below is the first refused.
  EXPECT_TRUE(VirtioFileSystemDeviceConfiguration::validateTag(std::string(36, 't')));
  EXPECT_FALSE(VirtioFileSystemDeviceConfiguration::validateTag(""));
  EXPECT_FALSE(VirtioFileSystemDeviceConfiguration::validateTag(std::string(37, 't')));
}

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Valid() opens this image without checking the result, so it has to exist before a test body
    // runs.
    ASSERT_TRUE(base::WriteFileAtomic(dir_.Join("disk.img"), std::string(4096, '\0')));
  }
  VirtualMachineConfiguration Valid() {
    VirtualMachineConfiguration c;
    c.cpuCount = 2;
    c.memorySize = 512 * kMiB;
    c.platform.emplace();
    auto store = EFIVariableStore::Create(dir_.Join("efi-vars"));
    // The table test calls Valid() repeatedly in one directory. Create succeeds only the first
    // time, and later calls reopen the store it left.
    if (!store) store = EFIVariableStore::Open(dir_.Join("efi-vars"));
    c.bootLoader = EFIBootLoader{*store};
    auto disk = DiskImageAttachment::Make(dir_.Join("disk.img"), false);
    c.storageDevices.push_back({std::move(*disk)});
    return c;
  }
  qmtest::TempDir dir_;
};

TEST_F(ConfigurationTest, ValidateNamesWhatIsWrong) {
  // The baseline must pass first; otherwise the cases below could fail for a reason other than
  // their own change.
  EXPECT_TRUE(Valid().validate());
  struct Case {
    const char* name;
    std::function<void(VirtualMachineConfiguration&)> spoil;
    const char* want;
  } cases[] = {
      {"no cpus", [](auto& c) { c.cpuCount = 0; }, "CPU count 0"},
      {"too many cpus", [](auto& c) { c.cpuCount = 65; }, "CPU count 65"},
      {"little memory", [](auto& c) { c.memorySize = 64 * kMiB; }, "memory size"},
      {"odd memory", [](auto& c) { c.memorySize = 512 * kMiB + 1; }, "multiple of 1 MiB"},
      {"no platform", [](auto& c) { c.platform.reset(); }, "no platform"},
      {"no disk", [](auto& c) { c.storageDevices.clear(); }, "no storage"},
      {"missing share",
       [](auto& c) { c.directorySharingDevices.push_back({"home", {"/nonexistent/x", false}}); },
       "shared directory /nonexistent/x"},
      {"bad tag", [](auto& c) { c.directorySharingDevices.push_back({"", {"/", false}}); },
       "share tag : the tag is empty"},
  };
  for (const Case& c : cases) {
    // A fresh configuration for each case keeps one case's damage out of the next.
    VirtualMachineConfiguration config = Valid();
    c.spoil(config);
    auto ok = config.validate();
    ASSERT_FALSE(ok) << c.name;
    // Looks for a fragment, not the full message, so the wording around it can change. The memory
    // case expects only "memory size", for example, and not the limits.
    EXPECT_NE(ok.error().Text().find(c.want), std::string::npos) << c.name << ": " << ok.error().Text();
  }
}

TEST_F(ConfigurationTest, VariableStoreIsCreatedOnceAndCheckedWhenOpened) {
  std::string path = dir_.Join("vars");
  auto created = EFIVariableStore::Create(path);
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->check());
  EXPECT_FALSE(EFIVariableStore::Create(path)) << "an existing store is never re-created";
  EXPECT_TRUE(EFIVariableStore::Open(path).check());
  // Opening a missing store succeeds by itself; the error comes from check().
  EXPECT_FALSE(EFIVariableStore::Open(dir_.Join("missing")).check());
  ASSERT_TRUE(base::WriteFileAtomic(dir_.Join("junk"), "not a store"));
  // The file is readable but lacks the marker, which is a different failure from the missing file
  // above.
  EXPECT_FALSE(EFIVariableStore::Open(dir_.Join("junk")).check());
}

TEST_F(ConfigurationTest, DiskImagesMustExist) {
  // Also shows that making an attachment does not create the image.
  EXPECT_FALSE(DiskImageAttachment::Make(dir_.Join("missing.img"), true));
  auto disk = DiskImageAttachment::Make(dir_.Join("disk.img"), true);
  ASSERT_TRUE(disk);
  EXPECT_TRUE(disk->readOnly());
  EXPECT_EQ(disk->cachingMode(), CachingMode::kAutomatic);
}

}  // namespace
}  // namespace vzf
