#include "vmhelper/machine/vcpu.h"

#include <fmt/format.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <chrono>
#include <exception>
#include <functional>
#include <thread>

#include "vmhelper/common/log.h"
#include "vmhelper/machine/exit_decode.h"
#include "vmhelper/machine/hv_machine.h"

namespace vz {
namespace {

using hv::Reg;
using hv::SysReg;

constexpr uint64_t kCPSRAtEntry = 0x3C5;        // EL1h, D, A, I and F masked
constexpr uint64_t kSCTLRAtReset = 0x30D00800;  // MMU and caches off

// PSCI and SMCCC function IDs.
constexpr uint32_t kSMCCCVersion = 0x80000000;
constexpr uint32_t kPSCIVersion = 0x84000000;
constexpr uint32_t kCPUSuspend = 0x84000001, kCPUSuspend64 = 0xC4000001;
constexpr uint32_t kCPUOff = 0x84000002;
constexpr uint32_t kCPUOn = 0x84000003, kCPUOn64 = 0xC4000003;
constexpr uint32_t kAffinityInfo = 0x84000004, kAffinityInfo64 = 0xC4000004;
constexpr uint32_t kMigrateInfoType = 0x84000006;
constexpr uint32_t kSystemOff = 0x84000008;
constexpr uint32_t kSystemReset = 0x84000009;
constexpr uint32_t kPSCIFeatures = 0x8400000A;

constexpr int64_t kNotSupported = -1;
constexpr int64_t kInvalidParameters = -2;
constexpr int64_t kAlreadyOn = -4;

bool psciImplements(uint64_t fid) {
  switch (fid) {
    case kSMCCCVersion:
    case kPSCIVersion:
    case kCPUSuspend:
    case kCPUOff:
    case kCPUOn:
    case kAffinityInfo:
    case kMigrateInfoType:
    case kSystemOff:
    case kSystemReset:
    case kPSCIFeatures:
    case kCPUSuspend64:
    case kCPUOn64:
    case kAffinityInfo64:
      return true;
    default:
      return false;
  }
}

const char* exitReasonText(hv::ExitReason reason) {
  switch (reason) {
    case hv::ExitReason::kCanceled:
      return "canceled";
    case hv::ExitReason::kException:
      return "exception";
    case hv::ExitReason::kVTimerActivated:
      return "vtimer activated";
    case hv::ExitReason::kUnknown:
      return "unknown";
  }
  return "unknown";
}

// A thread with a 1 MiB stack and a name, detached: whoever needs its end
// waits on a group it leaves. Its timers run with the least slack the host
// allows, as a user-interactive thread's do: an idle guest's 200-microsecond
// wait would otherwise stretch by the host's default 50.
void startThread(const std::string& name, std::function<void()> body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto* task = new std::function<void()>([name, body = std::move(body)] {
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
    ::prctl(PR_SET_TIMERSLACK, 1UL);
    body();
  });
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
        (*fn)();
        return nullptr;
      },
      task);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Without a thread of its own the work still has to run and leave its
    // groups, or whoever waits for them would wait forever.
    delete task;
    std::thread(std::move(body)).detach();
  }
}

}  // namespace

VCPU::VCPU(int index, HVMachine& machine, uint64_t vtimerOffset)
    : index(index),
      mpidr(vz::mpidr(index)),
      machine_(machine),
      hv_(machine.hv()),
      vtimerOffset_(vtimerOffset) {}

void VCPU::spawn(dispatch::Group& startup, dispatch::Group& threads) {
  startThread(fmt::format("vcpu{}", index),
              [this, &startup, &threads] { threadMain(startup, threads); });
}

bool VCPU::powerOn(uint64_t entry, uint64_t context) {
  std::lock_guard lock(mu_);
  if (on_ || pending_) return false;
  pending_ = PowerOn{entry, context};
  cond_.notify_all();
  return true;
}

void VCPU::halt() {
  std::lock_guard lock(mu_);
  halted_ = true;
  cond_.notify_all();
  // Under the lock, so the thread cannot destroy the vCPU in between.
  if (created_) {
    hv::VcpuId ids[] = {id_};
    (void)hv_.vcpusExit(ids);
  }
}

bool VCPU::isOn() {
  std::lock_guard lock(mu_);
  return on_ || pending_.has_value();
}

void VCPU::threadMain(dispatch::Group& startup, dispatch::Group& threads) {
  bool created = startUp();
  startup.leave();
  if (created) {
    while (auto request = park()) {
      setReg(Reg::kPC, request->entry);
      setReg(Reg::kCPSR, kCPSRAtEntry);
      setReg(hv::X(0), request->context);
      (void)hv_.vcpuSetSysReg(id_, SysReg::kSCTLR_EL1, kSCTLRAtReset);
      // What a device or the hypervisor throws on this thread ends the
      // machine like any failure while the guest runs.
      try {
        runLoop();
      } catch (const std::exception& e) {
        fail(fmt::format("vCPU {}: {}", index, e.what()));
      } catch (...) {
        fail(fmt::format("vCPU {}: an unknown exception", index));
      }
    }
    {
      std::lock_guard lock(mu_);
      created_ = false;
    }
    (void)hv_.vcpuDestroy(id_);
  }
  threads.leave();
}

bool VCPU::startUp() {
  auto created = hv_.vcpuCreate();
  if (!created) {
    createError_ = HVError{"hv_vcpu_create", created.error()};
    return false;
  }
  id_ = created->id;
  exitInfo_ = created->exit;
  if (auto fixed = fixGicField(); !fixed) {
    createError_ = fixed.error();
    (void)hv_.vcpuDestroy(id_);
    return false;
  }
  (void)hv_.vcpuSetSysReg(id_, SysReg::kMPIDR_EL1, mpidr);
  (void)hv_.vcpuSetVtimerOffset(id_, vtimerOffset_);
  std::lock_guard lock(mu_);
  created_ = true;
  // A halt that came while the vCPU was being created had nothing to force
  // out; parking sees halted_ and leaves.
  return true;
}

MonitorResult<> VCPU::fixGicField() {
  // The guest finds the GIC's system-register interface through this field;
  // without it, it would not use the in-kernel GICv3 at all.
  auto reported = hv_.vcpuGetSysReg(id_, SysReg::kID_AA64PFR0_EL1);
  if (!reported) {
    return std::unexpected(HVError{"hv_vcpu_get_sys_reg ID_AA64PFR0_EL1", reported.error()});
  }
  uint64_t first = *reported;
  if ((first >> 24) & 0xF) {
    if (index == 0) {
      log(fmt::format(
          "vmm: macOS reports ID_AA64PFR0_EL1 as 0x{:x}, which names the GICv3; left as it is",
          first));
    }
    return {};
  }
  if (auto set = hv_.vcpuSetSysReg(id_, SysReg::kID_AA64PFR0_EL1, first | 1ull << 24); !set) {
    return std::unexpected(HVError{
        fmt::format("hv_vcpu_set_sys_reg ID_AA64PFR0_EL1, which macOS reports as 0x{:x}", first),
        set.error()});
  }
  auto again = hv_.vcpuGetSysReg(id_, SysReg::kID_AA64PFR0_EL1);
  if (!again) {
    return std::unexpected(
        HVError{"hv_vcpu_get_sys_reg ID_AA64PFR0_EL1 after setting it", again.error()});
  }
  if (((*again >> 24) & 0xF) == 0) {
    return std::unexpected(VMMError{fmt::format(
        "ID_AA64PFR0_EL1 names no GICv3: macOS reports 0x{:x}, and it reads 0x{:x} after "
        "setting it",
        first, *again)});
  }
  if (index == 0) {
    log(
        fmt::format("vmm: macOS reports ID_AA64PFR0_EL1 as 0x{:x}, which names no GICv3; set to "
                    "0x{:x}",
                    first, *again));
  }
  return {};
}

std::optional<VCPU::PowerOn> VCPU::park() {
  std::unique_lock lock(mu_);
  cond_.wait(lock, [&] { return halted_ || pending_.has_value(); });
  if (halted_) return std::nullopt;
  PowerOn request = *pending_;
  pending_.reset();
  on_ = true;
  return request;
}

void VCPU::runLoop() {
  for (;;) {
    if (auto ran = hv_.vcpuRun(id_); !ran) {
      fail(fmt::format("vCPU {}: hv_vcpu_run: {}", index,
                       HVError{"run", ran.error()}.description()));
      return;
    }
    {
      std::lock_guard lock(mu_);
      if (halted_) return;
    }
    switch (exitInfo_->reason) {
      case hv::ExitReason::kCanceled:
        continue;
      case hv::ExitReason::kVTimerActivated:
        // The hypervisor masks the timer when it fires; the guest's handler
        // has to see the next one.
        (void)hv_.vcpuSetVtimerMask(id_, false);
        continue;
      case hv::ExitReason::kException:
        if (handleException() == Next::kPark) return;
        continue;
      default:
        fail(fmt::format("vCPU {}: an exit the VM monitor does not know ({})", index,
                         exitReasonText(exitInfo_->reason)));
        return;
    }
  }
}

VCPU::Next VCPU::handleException() {
  uint64_t syndrome = exitInfo_->exception.syndrome;
  switch (exceptionClass(syndrome)) {
    case 0x01:  // WFI or WFE
      advancePC();
      // An idle guest polls at this rate instead of blocking on its timer.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      return Next::kRun;
    case 0x16:  // HVC: the return address already follows the instruction
      return hypercall();
    case 0x17:  // SMC: the return address is the instruction itself
      advancePC();
      return hypercall();
    case 0x18:
      trappedSysReg(syndrome);
      advancePC();
      return Next::kRun;
    case 0x24:
      return dataAbort(syndrome);
    default:
      fail(
          fmt::format("vCPU {}: exception class 0x{:02x} (syndrome 0x{:x}) at pc 0x{:x}, "
                      "address 0x{:x}",
                      index, exceptionClass(syndrome), syndrome, reg(Reg::kPC),
                      exitInfo_->exception.physicalAddress));
      return Next::kPark;
  }
}

VCPU::Next VCPU::hypercall() {
  uint32_t fid = static_cast<uint32_t>(reg(hv::X(0)));
  auto result = [&](int64_t value) {
    setReg(hv::X(0), static_cast<uint64_t>(value));
    return Next::kRun;
  };
  switch (fid) {
    case kSMCCCVersion:
      return result(0x10001);
    case kPSCIVersion:
      return result(0x10000);
    case kCPUSuspend:
    case kCPUSuspend64:
      return result(0);
    case kCPUOff: {
      std::lock_guard lock(mu_);
      on_ = false;
      return Next::kPark;
    }
    case kCPUOn:
    case kCPUOn64: {
      VCPU* target = machine_.vcpu(reg(hv::X(1)));
      if (target == nullptr) return result(kInvalidParameters);
      uint64_t entry = reg(hv::X(2));
      uint64_t context = reg(hv::X(3));
      return result(target->powerOn(entry, context) ? 0 : kAlreadyOn);
    }
    case kAffinityInfo:
    case kAffinityInfo64: {
      VCPU* target = machine_.vcpu(reg(hv::X(1)));
      if (target == nullptr) return result(kInvalidParameters);
      return result(target->isOn() ? 0 : 1);
    }
    case kMigrateInfoType:
      return result(2);  // no trusted OS to migrate
    case kSystemOff:
      machine_.end(MachineExit::off());
      return Next::kPark;
    case kSystemReset:
      machine_.end(MachineExit::reset());
      return Next::kPark;
    case kPSCIFeatures:
      return result(psciImplements(reg(hv::X(1))) ? 0 : kNotSupported);
    default:
      return result(kNotSupported);
  }
}

void VCPU::trappedSysReg(uint64_t syndrome) {
  SysRegTrap t = decodeSysRegTrap(syndrome);
  if (t.read && t.rt != 31) setReg(hv::X(t.rt), 0);
  warnOnce(
      sysRegKey(syndrome),
      fmt::format("vCPU {}: a trapped system register {} (op0 {} op1 {} CRn {} CRm {} op2 {}) {}",
                  index, t.read ? "read" : "write", t.op0, t.op1, t.crn, t.crm, t.op2,
                  t.read ? "reads as 0" : "is ignored"));
}

VCPU::Next VCPU::dataAbort(uint64_t syndrome) {
  uint64_t address = exitInfo_->exception.physicalAddress;
  DataAbort a = decodeDataAbort(syndrome);
  if (machine_.memory().contains(address)) {
    // RAM is briefly out of the guest while a block is given back; the access
    // works once it is mapped again.
    sched_yield();
    return Next::kRun;
  }
  if (!a.valid) {
    fail(fmt::format("vCPU {}: an MMIO access with no syndrome at pc 0x{:x}, address 0x{:x}", index,
                     reg(Reg::kPC), address));
    return Next::kPark;
  }
  if (auto hit = machine_.bus().find(address)) {
    if (a.write) {
      uint64_t value = a.srt == 31 ? 0 : reg(hv::X(a.srt));
      hit->device->write(hit->offset, a.size, storeValue(a, value));
    } else {
      uint64_t value = hit->device->read(hit->offset, a.size);
      if (a.srt != 31) setReg(hv::X(a.srt), loadValue(a, value));
    }
  } else if (a.write) {
    warnOnce(address, fmt::format("vCPU {}: a store to 0x{:x}, where no device is; ignored", index,
                                  address));
  } else {
    if (a.srt != 31) setReg(hv::X(a.srt), 0);
    warnOnce(address, fmt::format("vCPU {}: a load from 0x{:x}, where no device is; read as 0",
                                  index, address));
  }
  advancePC();
  return Next::kRun;
}

void VCPU::warnOnce(uint64_t key, const std::string& message) {
  if (warnedRegs_.contains(key)) return;
  if (warnedRegs_.size() < maxWarnings) {
    warnedRegs_.insert(key);
    log(message);
  } else if (!warningsSpent_) {
    warningsSpent_ = true;
    log(
        fmt::format("vCPU {}: further trapped system registers and accesses where no device is are "
                    "not logged",
                    index));
  }
}

void VCPU::fail(const std::string& text) { machine_.end(MachineExit::failed(text)); }

uint64_t VCPU::reg(Reg r) {
  auto value = hv_.vcpuGetReg(id_, r);
  return value ? *value : 0;
}

void VCPU::setReg(Reg r, uint64_t value) { (void)hv_.vcpuSetReg(id_, r, value); }

void VCPU::advancePC() { setReg(Reg::kPC, reg(Reg::kPC) + 4); }

}  // namespace vz
