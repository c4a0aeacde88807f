/*
 * Tests the embedded images, the opening of a store, the flash command set and the guest mappings.
 * Commands are issued as plain bank writes, and their effect is checked in the bank's memory, in
 * the file read back from disk, and in what a guest read would return. Mapping tests use a
 * scripted hypervisor that records map and unmap calls and can be told to fail the next one.
 */
#include "vmhelper/machine/flash_bank.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/hv/scripted.h"
#include "vmhelper/common/log_test_util.h"
#include "vmhelper/machine/embedded_firmware.h"
#include "vmhelper/machine/exit_decode.h"
#include "vmhelper/machine/hv_machine.h"
#include "vmhelper/monitor/guest_memory.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using ::testing::ElementsAre;

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The firmware's mapped length follows the host's page size, so the expected call text has to be
// built at run time.
std::string hexText(uint64_t v) {
  std::ostringstream s;
  s << "0x" << std::hex << v;
  return s.str();
}

// Neighbouring bytes differ, so a shifted or swapped copy shows up. The sequence repeats after 256
// bytes, since 7 is odd: offsets 0 and 0x100 both hold 1.
std::vector<uint8_t> pattern(size_t n) {
  std::vector<uint8_t> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 1);
  return bytes;
}

TEST(EmbeddedFirmwareTest, CarriesTheImageAndTheStoreTemplate) {
  auto code = embeddedFirmware("__code");
  auto vars = embeddedFirmware("__vars");
  ASSERT_TRUE(code);
  ASSERT_TRUE(vars);
  EXPECT_EQ(code->size(), 0x200000u);
  EXPECT_EQ(vars->size(), 0xC0000u);
  // A firmware volume header sits near the image's start.
  std::string head(code->begin(), code->begin() + 0x2000);
  EXPECT_NE(head.find("_FVH"), std::string::npos);
  // A name other than the two known ones yields nothing, not an empty vector.
  EXPECT_FALSE(embeddedFirmware("__data"));
}

TEST(FlashBankOpenTest, FreshStoreIsTheTemplateWithOwnerOnlyMode) {
  qmtest::TempDir dir;
  std::string path = dir.Join(std::string(ownVariableStore));
  auto tmpl = *embeddedFirmware("__vars");
  auto bank = FlashBank::open(path, tmpl);
  ASSERT_TRUE(bank) << describe(bank.error());
  EXPECT_EQ((*bank)->size(), 0xC0000u);
  // The template is exactly three blocks of 0x40000, so no padding follows it and the file equals
  // it.
  EXPECT_EQ(readFile(path), tmpl);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(FlashBankOpenTest, ShortTemplateIsPaddedWithErasedBytes) {
  qmtest::TempDir dir;
  auto tmpl = pattern(0x1000);
  auto bank = FlashBank::open(dir.Join("edk2-vars"), tmpl);
  ASSERT_TRUE(bank);
  auto file = readFile(dir.Join("edk2-vars"));
  // One block is the smallest bank: 0x1000 bytes round up to 0x40000.
  ASSERT_EQ(file.size(), 0x40000u);
  EXPECT_TRUE(std::equal(tmpl.begin(), tmpl.end(), file.begin()));
  EXPECT_TRUE(std::all_of(file.begin() + 0x1000, file.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(FlashBankOpenTest, StoreOfTheRightLengthIsKeptAndOtherLengthsReplaced) {
  qmtest::TempDir dir;
  std::string path = dir.Join("edk2-vars");
  auto tmpl = pattern(0x40000);
  std::vector<uint8_t> saved(0x40000, 0x5A);
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(saved.data()), saved.size());
  {
    auto bank = FlashBank::open(path, tmpl);
    ASSERT_TRUE(bank);
    // The saved bytes, not the template's, must come back. The scope then closes this bank before
    // the file is overwritten.
    EXPECT_EQ((*bank)->read(0x100, 4), 0x5A5A5A5Au);
  }
  // Four bytes short: the variables are lost to a fresh store.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(saved.data()), saved.size() - 4);
  auto bank = FlashBank::open(path, tmpl);
  ASSERT_TRUE(bank);
  EXPECT_EQ(readFile(path), tmpl);
  EXPECT_EQ((*bank)->read(0, 1), tmpl[0]);
}

// The two paths fail at different steps. A missing folder stops the open itself, while /dev/full
// opens but has no length to match the bank's, so it fails when the fresh store is written. Only
// the prefix is compared there, as the system's own text may vary.
TEST(FlashBankOpenTest, FailuresNameTheStep) {
  qmtest::TempDir dir;
  auto tmpl = pattern(16);
  auto missing = FlashBank::open(dir.Join("no/edk2-vars"), tmpl);
  ASSERT_FALSE(missing);
  EXPECT_EQ(describe(missing.error()),
            "open " + dir.Join("no/edk2-vars") + ": No such file or directory");
  auto full = FlashBank::open("/dev/full", tmpl);
  ASSERT_FALSE(full);
  EXPECT_THAT(describe(full.error()), ::testing::StartsWith("write /dev/full: "));
}

// Each test starts from a new two-block store filled with the pattern, in read-array mode and not
// attached to a hypervisor.
class FlashBankTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bank = FlashBank::open(path_, tmpl_);
    ASSERT_TRUE(bank);
    bank_ = std::move(*bank);
  }
  std::vector<uint8_t> file() const { return readFile(path_); }

  test::HelperLog log_;
  qmtest::TempDir dir_;
  // Built from dir_, so it must be declared after it. bank_ comes last and is therefore closed
  // before the folder goes away.
  std::string path_ = dir_.Join("edk2-vars");
  std::vector<uint8_t> tmpl_ = pattern(0x80000);
  std::unique_ptr<FlashBank> bank_;
};

// The setup names the block at 0x40000 and the confirm lands in block 0, so the test shows which
// of the two offsets counts.
TEST_F(FlashBankTest, BlockEraseClearsTheWholeBlockInMemoryAndFile) {
  bank_->write(0x40000, 4, 0x20);
  bank_->write(0x12, 4, 0xD0);  // the confirm may go anywhere
  auto f = file();
  // The first byte of the erased block, one inside it and its last byte; the byte just before the
  // block is checked below.
  for (uint64_t at : {0x40000ull, 0x5FFFFull, 0x7FFFFull}) {
    EXPECT_EQ(bank_->contents()[at], 0xFF);
    EXPECT_EQ(f[at], 0xFF);
  }
  EXPECT_EQ(f[0x3FFFF], tmpl_[0x3FFFF]);
  EXPECT_EQ(bank_->read(0x40000, 4), 0x00800080u) << "status until read array";
  // A one-byte write is enough, since commands are read from the low byte.
  bank_->write(0, 1, 0xFF);
  EXPECT_EQ(bank_->read(0x40000, 4), 0xFFFFFFFFu);
}

TEST_F(FlashBankTest, LockSetupConfirmChangesNothing) {
  bank_->write(0x40000, 4, 0x60);
  bank_->write(0x40000, 4, 0xD0);
  EXPECT_EQ(file(), tmpl_);
  EXPECT_EQ(bank_->read(0x40000, 4), 0x00800080u);
  // A byte load sees the low byte of the status word.
  EXPECT_EQ(loadValue(DataAbort{.valid = true, .size = 1}, bank_->read(0x40000, 1)), 0x80u);
  // An erase setup followed by anything but 0xD0 is dropped too.
  bank_->write(0x40000, 4, 0x20);
  // 0xFF is consumed here as the second half of the erase pair, so it does not return the bank to
  // read-array mode.
  bank_->write(0x40000, 4, 0xFF);
  EXPECT_EQ(file(), tmpl_);
  EXPECT_EQ(bank_->mode().kind, FlashBank::Mode::Kind::kStatus);
}

// Walks the whole sequence: setup, count, data, confirm. The count of 3 leaves remaining at 4, the
// four data writes bring it to 0, and the fifth write ends in status mode, where 0xFF is a command
// again.
TEST_F(FlashBankTest, BufferedProgramWritesItsWordsThenTakesCommandsAgain) {
  const uint64_t a = 0x100;
  bank_->write(a, 4, 0xE8);
  bank_->write(a, 4, 3);  // four words follow
  for (uint32_t i = 0; i < 4; ++i) bank_->write(a + 4 * i, 4, 0xA0B0C0D0 + i);
  bank_->write(a, 4, 0xD0);  // confirm
  auto f = file();
  for (uint32_t i = 0; i < 4; ++i) {
    uint32_t v = 0xA0B0C0D0 + i;
    // The low byte is found first and the high byte fourth, which pins the little-endian layout in
    // both memory and file.
    EXPECT_EQ(bank_->contents()[a + 4 * i], v & 0xFF);
    EXPECT_EQ(f[a + 4 * i + 3], v >> 24);
  }
  // The word after the last one must be untouched, so neither count nor confirm was stored as
  // data.
  EXPECT_EQ(f[a + 16], tmpl_[a + 16]);
  bank_->write(0, 4, 0xFF);
  EXPECT_EQ(bank_->mode().kind, FlashBank::Mode::Kind::kReadArray);
  EXPECT_EQ(bank_->read(a + 12, 4), 0xA0B0C0D3u);
}

TEST_F(FlashBankTest, WordProgramStoresTheBytesAsWritten) {
  bank_->write(0, 4, 0x40);
  // The old byte at 0x200 is 0x01; ANDing would leave 0x01, but 0xFF is expected.
  bank_->write(0x200, 2, 0x00FF);  // not ANDed into the old contents
  bank_->write(0, 4, 0x10);
  bank_->write(0x300, 8, 0x1122334455667788);
  bank_->write(0, 4, 0x40);
  // Four bytes from 0x7FFFE would end two bytes past 0x80000. Nothing is stored, not even the part
  // that fits, yet the command still completes.
  bank_->write(0x7FFFE, 4, 0xDEADBEEF);  // reaches past the bank: ignored
  EXPECT_EQ(bank_->mode().kind, FlashBank::Mode::Kind::kStatus);
  bank_->write(0, 4, 0xFF);
  EXPECT_EQ(bank_->read(0x200, 2), 0x00FFu);
  EXPECT_EQ(bank_->read(0x300, 8), 0x1122334455667788u);
  // The pattern holds 0xF3 and 0xFA here, so the pair reads as 0xFAF3.
  EXPECT_EQ(bank_->read(0x7FFFE, 2), uint64_t{tmpl_[0x7FFFF]} << 8 | tmpl_[0x7FFFE]);
  EXPECT_EQ(bank_->read(0x7FFFE, 4), 0u) << "a read past the bank reads 0";
  auto f = file();
  EXPECT_EQ(f[0x200], 0xFF);
  EXPECT_EQ(f[0x201], 0x00);
  EXPECT_EQ(f[0x307], 0x11);
}

// These bytes have no case of their own in the command switch, so all of them lead to status mode.
TEST_F(FlashBankTest, QueriesAnswerTheStatus) {
  for (uint8_t command : {0x50, 0x70, 0x90, 0x98, 0x01}) {
    bank_->write(0, 4, command);
    EXPECT_EQ(bank_->read(0x20, 4), 0x00800080u) << int(command);
  }
  bank_->write(0, 4, 0xFF);
  EXPECT_EQ(bank_->read(0x20, 1), tmpl_[0x20]);
}

TEST_F(FlashBankTest, MappingFollowsReadArrayMode) {
  hv::ScriptedHypervisor hv;
  bank_->write(0, 4, 0x70);  // before attaching, nothing is mapped
  ASSERT_TRUE(bank_->attach(hv));
  EXPECT_TRUE(bank_->mapped());
  bank_->write(0, 4, 0xFF);
  bank_->write(0, 4, 0x70);
  bank_->write(0, 4, 0x50);  // still out of read-array: no second unmap
  bank_->write(0, 4, 0xFF);
  // Three calls for five writes and an attach: the first 0xFF finds the bank mapped already, 0x70
  // unmaps it, 0x50 changes nothing, and the last 0xFF maps it again.
  EXPECT_THAT(hv.memoryCalls(), ElementsAre("map 0x4000000 0x80000 r--", "unmap 0x4000000 0x80000",
                                            "map 0x4000000 0x80000 r--"));
  // The guest must see the very memory that programs and erases change, not a copy.
  EXPECT_EQ(hv.mappings().front().host, bank_->contents());

  hv.failNext(hv::Call::kVmUnmap, hv::kError);
  bank_->write(0, 4, 0x70);
  EXPECT_TRUE(bank_->mapped()) << "a failed unmap leaves the mapping";
  EXPECT_THAT(log_.lines(), ElementsAre("flash: hv_vm_unmap flash: 0xfae94001"));
}

TEST_F(FlashBankTest, AttachFailureIsAnHVError) {
  hv::ScriptedHypervisor hv;
  hv.failNext(hv::Call::kVmMap, hv::kNoResources);
  auto attached = bank_->attach(hv);
  ASSERT_FALSE(attached);
  EXPECT_EQ(attached.error().description(), "hv_vm_map flash: 0xfae94005");
}

// The expected list holds the firmware's mapping alone, so creating the guest memory must not add
// one.
TEST(FirmwareBankTest, MappedReadAndExecuteAtZero) {
  hv::ScriptedHypervisor hv;
  auto memory = GuestMemory::create(hv, Layout::ram, 2 << 20);
  ASSERT_TRUE(memory);
  HVMachine machine(hv, std::move(*memory), 1);
  auto image = pattern(0x1234);
  ASSERT_TRUE(machine.mapFirmware(image));
  EXPECT_EQ(machine.firmwareSize(), alignUp(0x1234, hostPage()));
  EXPECT_EQ(machine.firmwareHost()[0x1233], image[0x1233]);
  // The tail of the last page comes from fresh anonymous memory and so reads as zero.
  EXPECT_EQ(machine.firmwareHost()[0x1234], 0);
  EXPECT_THAT(hv.memoryCalls(), ElementsAre("map 0x0 " + hexText(machine.firmwareSize()) + " r-x"));
}

}  // namespace
}  // namespace vz
