// The own machine on the scripted hypervisor: its build order, its start,
// and how its end reaches the helper, with the vCPU threads running.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "base/crypto/digest.h"
#include "platform/hv/scripted.h"
#include "testing/virtio_guest/probe_device.h"
#include "vmhelper/common/log.h"
#include "vmhelper/common/vm_folder_test_util.h"
#include "vmhelper/fwtables/fw_cfg_test_util.h"
#include "vmhelper/machine/own_machine.h"
#include "vmhelper/monitor/vmm_layout.h"

namespace vz {
namespace {

using hv::Step;
using namespace std::chrono_literals;
// Waits return once their condition holds, so a passing test does not spend this bound.
constexpr auto kWait = std::chrono::milliseconds(test::kNever);
// PSCI function IDs that a guest passes in an HVC. Bit 30 marks the 64-bit calling convention,
// which is why CPU_ON starts with 0xC4 and the other two with 0x84.
constexpr uint32_t kSystemOff = 0x84000008, kSystemReset = 0x84000009, kCPUOn64 = 0xC4000003;

// Fill bytes are enough here, because the vCPUs follow scripted steps and do not execute the
// image. Both sections must be present or make refuses the build.
std::optional<std::vector<uint8_t>> smallFirmware(std::string_view section) {
  if (section == "__code") return std::vector<uint8_t>(0x3000, 0x14);  // a page and a bit
  if (section == "__vars") return std::vector<uint8_t>(0x40000, 0xFF);
  return std::nullopt;
}

// Turns an end into text so that tests can compare whole lists of ends; a failure keeps its
// message.
std::string endName(const MachineEnd& end) {
  if (std::holds_alternative<MachineEnd::Off>(end.kind)) return "off";
  if (std::holds_alternative<MachineEnd::Reboot>(end.kind)) return "reboot";
  return "failed: " + std::get<MachineEnd::Failed>(end.kind).text;
}

// Builds and drives one OwnMachine from the test thread. The machine belongs to the main queue, so
// the helpers reach it through sync on main_, while its ends arrive on that queue and are kept
// under mu_ for the test thread to read. A test sets cfg_, macs_, nics_ and fileSystem_ first,
// then calls make, then start.
class OwnMachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entered_.emplace(vm_);  // the machine's files are relative
    ASSERT_TRUE(entered_->Entered());
    cfg_.cpus = 1;
    cfg_.memoryMiB = 64;
    cfg_.disk = "disk.img";
  }
  void TearDown() override {
    // The machine goes first and on its own queue, while the mutex and the list its end handler
    // uses still exist.
    main_->sync([&] { machine_.reset(); });
    // The queue is serial, so this empty block returns only after the blocks queued before it have
    // run.
    main_->sync([] {});  // hand-offs queued by the end
    entered_.reset();
  }

  // Copies macs_ and fileSystem_ as they are now but points at cfg_, so a later change to cfg_ is
  // seen by a machine already built.
  OwnMachineDeps deps() {
    return {.hv = hv_.get(),
            .cfg = &cfg_,
            .nicMACs = macs_,
            .main = main_.get(),
            .ended =
                [this](MachineEnd end) {
                  std::lock_guard lock(mu_);
                  ends_.push_back(endName(end));
                  endsChanged_.notify_all();
                },
            .fileSystemDevice = fileSystem_,
            .firmware = smallFirmware};
  }

  // Returns the build error, or success by default. On failure machine_ keeps its former value and
  // nics_ keeps its descriptors.
  MonitorResult<> make() {
    MonitorResult<> result;
    main_->sync([&] {
      auto m = OwnMachine::make(deps(), nics_);
      if (!m) {
        result = std::unexpected(m.error());
        return;
      }
      machine_ = std::move(*m);
    });
    return result;
  }

  // The completion writes to a local variable, which works because OwnMachine::start calls it
  // before returning.
  std::optional<std::string> start() {
    std::optional<std::string> err;
    main_->sync([&] { machine_->start([&](std::optional<std::string> e) { err = e; }); });
    return err;
  }

  std::vector<std::string> ends() {
    // Lets hand-offs already queued reach the list first. The lock is taken only afterwards,
    // because the end handler needs the same mutex and holding it here would deadlock.
    main_->sync([] {});
    std::lock_guard lock(mu_);
    return ends_;
  }
  // Returns as soon as n ends are there, so it cannot show that no more follow; tests call ends()
  // afterwards for the exact list.
  bool waitEnds(size_t n) {
    std::unique_lock lock(mu_);
    return endsChanged_.wait_for(lock, kWait, [&] { return ends_.size() >= n; });
  }

  // The device ID behind each occupied slot, in slot order.
  std::vector<uint32_t> slotDevices() {
    std::vector<uint32_t> ids;
    PCIHost& pci = machine_->hv().pci();
    for (int slot : pci.slots()) {
      // Each slot has 32 KiB of configuration space, hence the shift by 15. The first four bytes
      // hold the vendor ID below the device ID, and a modern virtio device ID is 0x1040 plus the
      // type: 0x1042 gives 2, a block device.
      uint64_t id = pci.config().read(static_cast<uint64_t>(slot) << 15, 4);
      ids.push_back(static_cast<uint32_t>(id >> 16) - 0x1040);
    }
    return ids;
  }

  test::VmFolder vm_;
  std::optional<test::EnteredVmFolder> entered_;
  VMConfig cfg_;
  // The machine borrows this pointer, so a test that replaces the hypervisor must reset machine_
  // first.
  std::unique_ptr<hv::ScriptedHypervisor> hv_ = std::make_unique<hv::ScriptedHypervisor>();
  std::unique_ptr<dispatch::Queue> main_ = dispatch::Queue::Serial("test.main");
  std::vector<std::string> macs_;
  // Emptied by a successful make and left alone by a failed one, which the tests use to check who
  // owns the descriptors.
  std::vector<base::UniqueFd> nics_;
  std::function<MonitorResult<std::shared_ptr<VirtioDevice>>(const MountConfig&)> fileSystem_;
  std::unique_ptr<OwnMachine> machine_;
  // Guards ends_, which the main queue appends to and the test thread reads.
  std::mutex mu_;
  std::condition_variable endsChanged_;
  std::vector<std::string> ends_;
};

// The peer is closed at once: the device needs a valid descriptor, but these tests send no
// packets.
base::UniqueFd datagramEnd() {
  int fds[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0, fds), 0);
  close(fds[1]);
  return base::UniqueFd(fds[0]);
}

TEST_F(OwnMachineTest, StartsVCPU0AtTheResetVectorWithX0AtTheDeviceTree) {
  cfg_.cpus = 2;
  ASSERT_TRUE(make());
  EXPECT_TRUE(vm_.Read("helper.log").find("vmm: 2 vCPUs and 64 MiB on Hypervisor.framework") !=
              std::string::npos);
  ASSERT_EQ(start(), std::nullopt);
  // The vCPU runs on its own thread, so its first entry into the guest may come after start has
  // returned.
  auto runs = hv_->waitRuns(0, 1, kWait);
  ASSERT_TRUE(runs);
  EXPECT_EQ(runs->at(0).reg(hv::Reg::kPC), 0u);
  EXPECT_EQ(runs->at(0).reg(hv::X(0)), Layout::ram);
  EXPECT_TRUE(hv_->runs(1).empty()) << "vCPU 1 stays parked until the guest starts it";
  EXPECT_EQ(hv_->createdIPABits(), 32u);

  GuestMemory& ram = machine_->hv().memory();
  // The device tree's magic is 0xd00dfeed in big-endian order, so a little-endian load gives the
  // bytes reversed.
  EXPECT_EQ(*ram.load<uint32_t>(Layout::ram), 0xedfe0dd0u) << "the tree's magic, big-endian";
  // The firmware finds its files behind fw_cfg, the ACPI ones first.
  auto hit = machine_->hv().bus().find(Layout::fwCfg);
  ASSERT_TRUE(hit);
  auto dir = test::fwCfgDirectory(*hit->device);
  std::vector<std::pair<uint16_t, std::string>> keys;
  // The directory is looked up by name; sorting by key recovers the order in which the files were
  // added.
  for (auto& [name, e] : dir) keys.emplace_back(e.key, name);
  std::sort(keys.begin(), keys.end());
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].second, "etc/acpi/rsdp");
  EXPECT_EQ(keys[2].second, "etc/table-loader");
  EXPECT_EQ(keys[3].second, "etc/smbios/smbios-anchor");
  EXPECT_EQ(keys[4].second, "etc/smbios/smbios-tables");
  auto tables =
      test::fwCfgItem(*hit->device, keys[4].first, dir.at("etc/smbios/smbios-tables").size);
  auto uuid = machineUUID();
  // The UUID lies 8 bytes into the SMBIOS System Information structure, which begins at byte 54 of
  // these tables. A change in the length of what comes before it moves that number.
  EXPECT_TRUE(std::equal(uuid.begin(), uuid.end(), tables.begin() + 54 + 8));
  // Finding the text at position 0 means the first memory call maps RAM at its base address.
  EXPECT_EQ(hv_->memoryCalls().front().rfind("map 0x40000000", 0), 0u)
      << hv_->memoryCalls().front();
}

TEST_F(OwnMachineTest, DevicesTakeSlotsInBuildOrder) {
  vm_.Write("seed.img", std::string(4096, '\0'));
  cfg_.seed = "seed.img";
  macs_ = {"52:54:00:00:00:01", "52:54:00:00:00:02"};
  nics_.push_back(datagramEnd());  // one descriptor for two MAC texts
  cfg_.mounts = std::vector<MountConfig>{
      {.tag = "src", .path = vm_.Path(), .guestPath = "/src", .readOnly = true}};
  std::vector<std::string> served;
  fileSystem_ = [&](const MountConfig& m) -> MonitorResult<std::shared_ptr<VirtioDevice>> {
    served.push_back(m.tag);
    return std::make_shared<qmtest::ProbeDevice>(26, std::vector<uint16_t>{16});
  };
  ASSERT_TRUE(make());
  // In order: disk, seed, the one NIC, console, entropy, socket, balloon and the share's probe
  // device. The second MAC text has no descriptor and so takes no slot.
  EXPECT_EQ(slotDevices(), (std::vector<uint32_t>{2, 2, 1, 3, 4, 19, 5, 26}));
  EXPECT_EQ(machine_->hv().pci().slots(), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(served, std::vector<std::string>{"src"});
  EXPECT_NE(vm_.Read("helper.log").find("share " + vm_.Path() + " -> /src (tag src, read-only)"),
            std::string::npos);
  EXPECT_TRUE(nics_.empty()) << "the machine holds the NIC ends";
}

// The reverse mismatch of the test above: the spare descriptor gets no device, and without a seed
// each later device moves up one slot.
TEST_F(OwnMachineTest, WithoutSeedTheFirstNICTakesSlot2) {
  macs_ = {"52:54:00:00:00:01"};
  nics_.push_back(datagramEnd());
  nics_.push_back(datagramEnd());  // a descriptor without a MAC text
  ASSERT_TRUE(make());
  EXPECT_EQ(slotDevices(), (std::vector<uint32_t>{2, 1, 3, 4, 19, 5}));
}

TEST_F(OwnMachineTest, DevicesPastTheLastSlotRefuseTheBuildWithTheirCount) {
  vm_.Write("seed.img", std::string(4096, '\0'));
  fileSystem_ = [](const MountConfig&) -> MonitorResult<std::shared_ptr<VirtioDevice>> {
    return std::make_shared<qmtest::ProbeDevice>(26, std::vector<uint16_t>{16});
  };
  // The device count covers the five fixed devices, the seed, the NICs and the shares, so the last
  // case gives 5 + 1 + 2 + 30 = 38.
  auto refusal = [](int devices) {
    return "the VM has " + std::to_string(devices) +
           " virtio devices and the PCI host has 31 slots; each NIC and each share takes one";
  };
  // An empty refused means the build must succeed. The first two cases reach exactly 31 devices by
  // different mixes, and the next two go one past that.
  struct Case {
    bool seed;
    size_t nics;
    size_t shares;
    std::optional<std::string> refused;
  } cases[] = {
      {true, 1, 24, std::nullopt},  // the last slot taken
      {false, 0, 26, std::nullopt},
      {true, 1, 25, refusal(32)},
      {false, 27, 0, refusal(32)},
      {true, 2, 30, refusal(38)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.nics) + " NICs, " + std::to_string(c.shares) + " shares");
    // The previous machine still points at cfg_, so it is released before the configuration
    // changes.
    main_->sync([&] { machine_.reset(); });
    cfg_.seed = c.seed ? std::optional<std::string>("seed.img") : std::nullopt;
    cfg_.mounts = std::vector<MountConfig>{};
    for (size_t i = 0; i < c.shares; ++i) {
      cfg_.mounts->push_back({.tag = "s" + std::to_string(i),
                              .path = vm_.Path(),
                              .guestPath = "/s",
                              .readOnly = true});
    }
    macs_.clear();
    nics_.clear();
    for (size_t i = 0; i < c.nics; ++i) {
      // Starting at 10 keeps two digits: 27 NICs run from 10 to 36, and each of these also reads
      // as a hexadecimal byte.
      macs_.push_back("52:54:00:00:00:" + std::to_string(10 + i));
      nics_.push_back(datagramEnd());
    }
    auto made = make();
    if (c.refused) {
      ASSERT_FALSE(made);
      EXPECT_EQ(describe(made.error()), *c.refused);
      EXPECT_EQ(nics_.size(), c.nics) << "the NIC ends stay with the caller";
    } else {
      ASSERT_TRUE(made) << describe(made.error());
      // With 31 devices the highest occupied slot must be the last one, so no slot was skipped.
      EXPECT_EQ(machine_->hv().pci().slots().back(), PCIHost::lastSlot);
    }
  }
}

// Each case stops the build at a different step: opening the disk, parsing a MAC text, or reaching
// a share after the NIC device has already borrowed its descriptor. The descriptor must stay in
// nics_ each time.
TEST_F(OwnMachineTest, BuildFailuresLeaveTheNICEndsWithTheCaller) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string text;
  };
  const Case cases[] = {
      {"bad MAC", [&] { macs_ = {"52:54:00:00:01"}; }, "bad macAddress 52:54:00:00:01"},
      {"share without a file-system device",
       [&] { cfg_.mounts = std::vector<MountConfig>{{.tag = "t", .path = "/", .guestPath = "/"}}; },
       "this helper's VM monitor has no file-system device"},
      {"missing disk", [&] { cfg_.disk = "missing.img"; }, "open missing.img: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh configuration, because a case may have left its mounts or disk name
    // behind.
    cfg_ = VMConfig{};
    cfg_.cpus = 1;
    cfg_.memoryMiB = 64;
    cfg_.disk = "disk.img";
    macs_ = {"52:54:00:00:00:01"};
    nics_.clear();
    nics_.push_back(datagramEnd());
    c.arrange();
    auto made = make();
    ASSERT_FALSE(made);
    // Compares only the start of the message, since the text for the missing disk goes on with the
    // reason the open failed.
    EXPECT_EQ(describe(made.error()).rfind(c.text, 0), 0u) << describe(made.error());
    EXPECT_EQ(nics_.size(), 1u);
  }
}

TEST_F(OwnMachineTest, MissingFirmwareNamesTheBuild) {
  auto d = deps();
  // Supplies the code section but not the variables, to show that one section alone is not enough.
  d.firmware = [](std::string_view s) -> std::optional<std::vector<uint8_t>> {
    if (s == "__code") return std::vector<uint8_t>(16, 0);
    return std::nullopt;
  };
  std::optional<std::string> text;
  main_->sync([&] {
    auto m = OwnMachine::make(d, nics_);
    if (!m) text = describe(m.error());
  });
  EXPECT_EQ(text,
            "this helper was built without the EDK2 firmware; rebuild it with `scripts/build`");
}

TEST_F(OwnMachineTest, TwoVCPUsPoweringOffAtOnceGiveOneOff) {
  cfg_.cpus = 2;
  // vCPU 0 asks for vCPU 1 to be started at address 0x1000 with context 0. Without this call vCPU
  // 1 would stay parked and only one could power off.
  hv_->script(0, {Step::hvc(kCPUOn64, 1, 0x1000, 0)});
  ASSERT_TRUE(make());
  ASSERT_EQ(start(), std::nullopt);
  // Both in the guest, then both power off.
  ASSERT_TRUE(hv_->waitRuns(0, 2, kWait));
  ASSERT_TRUE(hv_->waitRuns(1, 1, kWait));
  hv_->script(0, {Step::hvc(kSystemOff)});
  hv_->script(1, {Step::hvc(kSystemOff)});
  ASSERT_TRUE(waitEnds(1));
  // Waiting until no vCPU is left gives the second power-off its chance to report, so the check
  // below would catch a duplicate end.
  ASSERT_TRUE(hv_->waitLiveVcpus(0, kWait));
  EXPECT_EQ(ends(), std::vector<std::string>{"off"});
  // The reboot path's destroy after the end: no second end, the VM released once.
  main_->sync([&] { machine_->destroy(); });
  // A repeated destroy must do nothing more, as the destroy count of 1 below confirms.
  main_->sync([&] { machine_->destroy(); });
  EXPECT_EQ(ends(), std::vector<std::string>{"off"});
  EXPECT_EQ(hv_->vmDestroyCalls(), 1);
}

TEST_F(OwnMachineTest, SystemResetAsksForARebootInPlace) {
  // Scripted before the start, so the reset call is the first thing the guest does.
  hv_->script(0, {Step::hvc(kSystemReset)});
  ASSERT_TRUE(make());
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(waitEnds(1));
  EXPECT_EQ(ends(), std::vector<std::string>{"reboot"});
}

// OwnMachine::destroy leaves the exit handler in place, so stopping a live guest this way counts
// as an end and is reported as off.
TEST_F(OwnMachineTest, DestroyingARunningMachineReportsOffOnce) {
  ASSERT_TRUE(make());
  ASSERT_EQ(start(), std::nullopt);
  ASSERT_TRUE(hv_->waitRuns(0, 1, kWait));
  main_->sync([&] { machine_->destroy(); });
  ASSERT_TRUE(waitEnds(1));
  EXPECT_EQ(ends(), std::vector<std::string>{"off"});
  EXPECT_EQ(hv_->liveVcpus(), 0u);
  EXPECT_EQ(hv_->vmDestroyCalls(), 1);
}

TEST_F(OwnMachineTest, StartFailuresReachTheCompletionOnly) {
  // vmDestroys is 0 where the start fails before a VM exists and 1 where it fails later and must
  // release the one it created.
  struct Case {
    const char* name;
    hv::ScriptedHypervisor::Options options;
    int cpus;
    std::optional<hv::Call> failing;
    std::string text;
    int vmDestroys;
  };
  const Case cases[] = {
      {"no vCPUs",
       {},
       0,
       {},
       "this Mac runs at most 64 vCPUs in a VM, and the VM asks for 0: 0xfae9400f",
       0},
      {"too many vCPUs",
       {.maxVcpus = 4},
       5,
       {},
       "this Mac runs at most 4 vCPUs in a VM, and the VM asks for 5: 0xfae9400f",
       0},
      {"address size",
       {.maxIPABits = 31},
       1,
       {},
       "this Mac's guest physical addresses stop at 31 bits, and 64 MiB of RAM needs 32: "
       "0xfae9400f",
       0},
      {"address size unknown",
       {},
       1,
       hv::Call::kVmIPASize,
       "hv_vm_config_get_max_ipa_size: 0xfae94001",
       0},
      {"vCPU count unknown",
       {},
       1,
       hv::Call::kVmMaxVcpuCount,
       "hv_vm_get_max_vcpu_count: 0xfae94001",
       0},
      {"VM creation", {}, 1, hv::Call::kVmCreate, "hv_vm_create: 0xfae94001", 0},
      {"GIC", {}, 1, hv::Call::kGicCreate, "hv_gic_create: 0xfae94001", 1},
      {"RAM mapping", {}, 1, hv::Call::kVmMap, "hv_vm_map RAM: 0xfae94001", 1},
      {"vCPU creation", {}, 2, hv::Call::kVcpuCreate, "hv_vcpu_create: 0xfae94001", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The old machine must go before hv_ is replaced, since it holds a plain pointer to that
    // hypervisor.
    main_->sync([&] { machine_.reset(); });
    hv_ = std::make_unique<hv::ScriptedHypervisor>(c.options);
    cfg_.cpus = c.cpus;
    ASSERT_TRUE(make());
    // Armed after make, so the failure strikes a call made during the start.
    if (c.failing) hv_->failNext(*c.failing, hv::kError);
    EXPECT_EQ(start(), c.text);
    EXPECT_EQ(hv_->liveVcpus(), 0u);
    EXPECT_EQ(hv_->vmDestroyCalls(), c.vmDestroys);
    // The start silences the exit handler before its teardown; otherwise the helper could hear of
    // one failure twice.
    EXPECT_TRUE(ends().empty()) << "a failed start is no end";
  }
}

TEST_F(OwnMachineTest, StopRequestPulsesThePowerButton) {
  ASSERT_TRUE(make());
  ASSERT_EQ(start(), std::nullopt);
  // The placeholder text tells a request that returned no error from one that did not run.
  std::optional<std::string> refused = "not called";
  main_->sync([&] { refused = machine_->requestStop(); });
  EXPECT_EQ(refused, std::nullopt);
  auto history = hv_->spiHistory();
  std::vector<std::pair<uint32_t, bool>> button;
  for (auto& h : history) {
    // Keeps only the power button's interrupt, as the history may hold other lines too.
    if (h.first == 41) button.push_back(h);
  }
  // The line must go up and then down again, so that a later press can raise it anew.
  EXPECT_EQ(button, (std::vector<std::pair<uint32_t, bool>>{{41, true}, {41, false}}));
  EXPECT_TRUE(ends().empty()) << "a guest that ignores the button keeps running";
  EXPECT_FALSE(machine_->hv().ended());
}

TEST_F(OwnMachineTest, BalloonTargetsInMiBAndPages) {
  cfg_.memoryMiB = 1024;
  ASSERT_TRUE(make());
  // For 768 MiB the balloon takes 1024 - 768 = 256 MiB, or 256 * 256 = 65536 pages. A target of
  // 4096 is above the memory size, so it gives 0 pages and reads back as 1024.
  struct Case {
    uint64_t mib;
    uint32_t pages;
    uint64_t back;
  };
  const Case cases[] = {
      {1024, 0, 1024}, {768, 256 * 256, 768}, {0, 1024 * 256, 0}, {4096, 0, 1024}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mib);
    machine_->setBalloonTarget(c.mib);
    // The guest reads the target from num_pages, little-endian at offset 0.
    VirtioPCI* function = machine_->hv().pci().function(5);  // disk, console, entropy, vsock
    ASSERT_NE(function, nullptr);
    VirtioDevice& balloon = function->device();
    // Here 5 is the virtio type of a balloon; that it equals the slot number is a coincidence of
    // this build without seed or NIC.
    ASSERT_EQ(balloon.deviceID(), 5u);
    EXPECT_EQ(balloon.readConfig(0, 4), c.pages);
    EXPECT_EQ(machine_->balloonTargetMiB(), c.back);
  }
  EXPECT_EQ(machine_->balloonMinimumMiB(), 64u);
  auto reports = machine_->freedReports();
  ASSERT_TRUE(reports);
  // The machine was built but not started, so no guest could have reported freed memory.
  EXPECT_EQ(reports->reports, 0u);
}

// Works out the expected UUID from given bytes apart from machineUUID, so a change to the
// derivation shows up as a mismatch.
std::array<uint8_t, 16> uuidOf(const std::string& bytes) {
  auto digest = base::Sha256(bytes);
  std::array<uint8_t, 16> want{};
  std::copy_n(digest->begin(), 16, want.begin());
  want[6] = (want[6] & 0x0F) | 0x40;
  want[8] = (want[8] & 0x3F) | 0x80;
  return want;
}

TEST_F(OwnMachineTest, MachineUUIDFromMachineID) {
  // The failing unlink shows that no machine-id exists yet, so the next call has to make one.
  ASSERT_EQ(unlink("machine-id"), -1);
  auto first = machineUUID();
  std::string id = vm_.Read("machine-id");
  ASSERT_FALSE(id.empty()) << "made once";
  EXPECT_EQ(first, uuidOf(id));
  // The second call must read the stored file and not make a new identity, which would change the
  // guest's UUID.
  EXPECT_EQ(machineUUID(), first);
  EXPECT_EQ(vm_.Read("machine-id"), id);
  EXPECT_EQ(first[6] >> 4, 4);
  // The top two bits of byte 8 are binary 10, which is 2 after the shift.
  EXPECT_EQ(first[8] >> 6, 2);
  // A machine-id that can be neither read nor replaced.
  ASSERT_EQ(unlink("machine-id"), 0);
  // A directory cannot be read as a file, nor can a file be renamed over it, so both reads and the
  // write fail and the fixed text is hashed instead.
  ASSERT_EQ(mkdir("machine-id", 0700), 0);
  ASSERT_EQ(mkdir("machine-id/keep", 0700), 0);
  EXPECT_EQ(machineUUID(), uuidOf("quarrymint"));
}

TEST(ParseMACTest, Texts) {
  // An empty want means the text must be refused. What decides is the number of valid pieces: "zz"
  // and empty pieces are dropped and six remain, while 100 and -1 are dropped and leave five.
  // Seven valid pieces are also refused.
  struct Case {
    std::string text;
    std::optional<std::array<uint8_t, 6>> want;
  };
  const Case cases[] = {
      {"52:54:00:12:34:56", {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}}},
      {"AA:bb:Cc:0:f:FF", {{0xAA, 0xBB, 0xCC, 0x00, 0x0F, 0xFF}}},
      {"52:54:00:12:34:56:zz", {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}}},
      {"::52:54::00:12:34:56:", {{0x52, 0x54, 0x00, 0x12, 0x34, 0x56}}},
      {"52:54:00:12:34", std::nullopt},
      {"52:54:00:12:34:56:78", std::nullopt},
      {"52:54:00:12:34:100", std::nullopt},
      {"52:54:00:12:34:-1", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = parseMAC(c.text);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(describe(got.error()), "bad macAddress " + c.text);
      // A refused text has no address to compare, so the checks below are skipped.
      continue;
    }
    ASSERT_TRUE(got) << describe(got.error());
    EXPECT_EQ(*got, *c.want);
  }
}

}  // namespace
}  // namespace vz
