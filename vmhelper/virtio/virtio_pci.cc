/*
 * Answers a guest driver's accesses to one virtio device on the PCI bus. Configuration writes
 * place BAR 0 and switch decoding on; accesses inside the BAR are routed by offset to the common
 * registers, the interrupt status, the device or its queues. Header and common register bytes are
 * built afresh from the fields on each read, under one lock. A status write decides under that
 * lock what must follow, and writeBAR carries it out after release. In the other direction the
 * device calls interrupt or configChanged, which set a status bit and, unless the guest disabled
 * it, raise the interrupt line.
 */
#include "vmhelper/virtio/virtio_pci.h"

#include <algorithm>

#include "vmhelper/monitor/le_bytes.h"
#include "vmhelper/virtio/pci_host.h"

namespace vz {
namespace {

constexpr uint16_t commandMask = 0x407;  // I/O, memory, bus master, interrupt disable
constexpr uint16_t commandMemory = 0x2;
constexpr uint16_t commandInterruptDisable = 0x400;
// The low 14 bits read back as zero, which is how a driver sizes the BAR: it writes 0xFFFFFFFF,
// reads 0xFFFFC000, and the complement plus one is 0x4000.
constexpr uint64_t barAddressMask = 0xFFFFC000;  // a 16 KiB 32-bit memory BAR
constexpr size_t commonLength = 60;

// Overwrites in place and never grows bytes, so at plus the value's length must stay within it.
void put(std::vector<uint8_t>& bytes, size_t at, const std::vector<uint8_t>& value) {
  std::copy(value.begin(), value.end(), bytes.begin() + static_cast<ptrdiff_t>(at));
}

// Programming interface, subclass and class, by device type.
std::vector<uint8_t> classCode(uint32_t deviceID) {
  switch (deviceID) {
    case 1:
      return {0x00, 0x00, 0x02};  // Ethernet controller
    case 2:
      return {0x00, 0x00, 0x01};  // mass storage, SCSI
    case 3:
      return {0x00, 0x80, 0x07};  // other communication controller
    default:
      return {0x00, 0x00, 0xFF};
  }
}

// A vendor-specific capability pointing into BAR 0.
std::vector<uint8_t> capability(uint8_t next, uint8_t length, uint8_t type, uint32_t offset,
                                uint32_t regionLength) {
  std::vector<uint8_t> cap = {0x09, next, length, type, 0, 0, 0, 0};
  append(cap, le32(offset));
  append(cap, le32(regionLength));
  return cap;
}

// With value 0x1111111122222222 and half 0x33333333, high gives 0x3333333322222222 and low gives
// 0x1111111133333333.
uint64_t replaceHalf(uint64_t value, bool high, uint64_t half) {
  half &= 0xFFFFFFFF;
  return high ? (value & 0xFFFFFFFF) | (half << 32) : (value & ~uint64_t{0xFFFFFFFF}) | half;
}

}  // namespace

VirtioPCI::VirtioPCI(std::shared_ptr<VirtioDevice> device, GuestMemory& memory, int slot,
                     PCIHost& host)
    : device_(std::move(device)),
      memory_(memory),
      slot_(slot),
      host_(host),
      offered_(device_->features() | VirtioFeature::version1 | VirtioFeature::indirectDesc) {
  // The order of queueSizes fixes the numbering: entry n becomes the queue the guest selects and
  // notifies as n.
  for (uint16_t max : device_->queueSizes()) {
    queues_.push_back(std::make_unique<Virtqueue>(memory_, max));
  }
}

std::vector<uint8_t> VirtioPCI::headerLocked() const {
  std::vector<uint8_t> h(256, 0);
  put(h, 0x00, le16(0x1AF4));
  put(h, 0x02, le16(static_cast<uint16_t>(0x1040 + device_->deviceID())));
  put(h, 0x04, le16(command_));
  put(h, 0x06, le16(isr_ != 0 ? 0x18 : 0x10));
  h[0x08] = 1;
  put(h, 0x09, classCode(device_->deviceID()));
  put(h, 0x10, le32(static_cast<uint32_t>(bar_ & barAddressMask)));
  put(h, 0x2C, le16(0x1AF4));
  put(h, 0x2E, le16(0x1100));
  // Start of the capability list, where each entry names the next and begins right after the one
  // before: 0x40 + 16 = 0x50, + 20 = 0x64, + 16 = 0x74, whose next of 0 ends it.
  h[0x34] = 0x40;
  h[0x3C] = interruptLine_;
  h[0x3D] = 1;  // INTA#
  put(h, 0x40, capability(0x50, 16, 1, commonOffset, 0x40));
  auto notify = capability(0x64, 20, 2, notifyOffset, static_cast<uint32_t>(4 * queues_.size()));
  // Queue n's doorbell lies 4 * n bytes into the region, which writeBAR undoes with its division
  // by 4.
  append(notify, le32(4));  // notify_off_multiplier
  put(h, 0x50, notify);
  put(h, 0x64, capability(0x74, 16, 3, isrOffset, 1));
  put(h, 0x74, capability(0x00, 16, 4, deviceOffset, 0x1000));
  return h;
}

uint64_t VirtioPCI::readConfig(uint64_t offset, int size) {
  if (offset >= 0x100) return 0;
  std::lock_guard guard(lock_);
  return configBytes(headerLocked(), static_cast<int64_t>(offset), size);
}

void VirtioPCI::writeConfig(uint64_t offset, int size, uint64_t value) {
  std::lock_guard guard(lock_);
  if (offset == 0x3C) {
    interruptLine_ = static_cast<uint8_t>(value);
  } else if (offset == 0x10) {
    // Kept with its low bits; headerLocked and decodedBAR mask them off on use.
    bar_ = value & 0xFFFFFFFF;
  } else if (offset == 0x04 && size >= 2) {
    command_ = static_cast<uint16_t>(value & commandMask);
  }
}

std::optional<uint64_t> VirtioPCI::decodedBAR() const {
  std::lock_guard guard(lock_);
  uint64_t base = bar_ & barAddressMask;
  if ((command_ & commandMemory) == 0 || base == 0) return std::nullopt;
  return base;
}

uint64_t VirtioPCI::offered() const { return offered_; }

uint64_t VirtioPCI::negotiated() const {
  std::lock_guard guard(lock_);
  return driverFeatures_;
}

std::vector<uint8_t> VirtioPCI::commonLocked() const {
  std::vector<uint8_t> c(commonLength, 0);
  uint32_t deviceFeature = deviceFeatureSel_ == 0   ? static_cast<uint32_t>(offered_)
                           : deviceFeatureSel_ == 1 ? static_cast<uint32_t>(offered_ >> 32)
                                                    : 0;
  uint32_t driverFeature = driverFeatureSel_ == 0   ? static_cast<uint32_t>(driverFeatures_)
                           : driverFeatureSel_ == 1 ? static_cast<uint32_t>(driverFeatures_ >> 32)
                                                    : 0;
  put(c, 0, le32(deviceFeatureSel_));
  put(c, 4, le32(deviceFeature));
  put(c, 8, le32(driverFeatureSel_));
  put(c, 12, le32(driverFeature));
  put(c, 16, le16(0xFFFF));
  put(c, 18, le16(static_cast<uint16_t>(queues_.size())));
  c[20] = status_;
  c[21] = configGeneration_;
  put(c, 22, le16(static_cast<uint16_t>(queueSel_)));
  put(c, 26, le16(0xFFFF));
  put(c, 30, le16(static_cast<uint16_t>(queueSel_)));
  // For a selected index past the last queue the size stays 0, which tells the driver that no such
  // queue exists.
  if (queueSel_ >= 0 && static_cast<size_t>(queueSel_) < queues_.size()) {
    auto r = queues_[queueSel_]->registers();
    put(c, 24, le16(r.size));
    put(c, 28, le16(r.ready ? 1 : 0));
    put(c, 32, le64(r.desc));
    put(c, 40, le64(r.avail));
    put(c, 48, le64(r.used));
  }
  return c;
}

uint64_t VirtioPCI::readBAR(uint64_t offset, int size) {
  if (offset >= deviceOffset && offset < notifyOffset) {
    return device_->readConfig(static_cast<int64_t>(offset - deviceOffset), size);
  }
  if (offset == isrOffset) {
    uint8_t taken;
    {
      // Reading acknowledges. The bits are taken and cleared in one locked step, so a bit raised
      // by another thread is either returned here or kept for the next read.
      std::lock_guard guard(lock_);
      taken = isr_;
      isr_ = 0;
    }
    host_.setINTx(slot_, false);
    return taken;
  }
  if (offset >= 0x1000) return 0;
  std::lock_guard guard(lock_);
  return configBytes(commonLocked(), static_cast<int64_t>(offset), size);
}

void VirtioPCI::writeBAR(uint64_t offset, int size, uint64_t value) {
  if (offset >= notifyOffset && offset < notifyOffset + 0x1000) {
    // The address alone picks the queue and the written value is ignored: offset 0x3004 notifies
    // queue 1.
    uint64_t index = (offset - notifyOffset) / 4;
    if (index < queues_.size()) device_->notify(static_cast<int>(index));
    return;
  }
  if (offset >= deviceOffset && offset < notifyOffset) {
    device_->writeConfig(static_cast<int64_t>(offset - deviceOffset), size, value);
    return;
  }
  if (offset >= 0x1000) return;

  AfterStatus after = AfterStatus::nothing;
  bool eventIdx = false;
  {
    std::lock_guard guard(lock_);
    if (offset == 20) {
      after = writeStatusLocked(static_cast<uint8_t>(value));
      eventIdx = (driverFeatures_ & VirtioFeature::eventIdx) != 0;
    } else {
      writeCommonLocked(offset, size, value);
    }
  }
  // Done with the lock released, because the device may call back into the transport, for example
  // interrupt, and taking this non-recursive mutex twice on one thread would deadlock.
  switch (after) {
    case AfterStatus::nothing:
      break;
    case AfterStatus::reset:
      host_.setINTx(slot_, false);
      device_->reset();
      break;
    case AfterStatus::activate:
      // Set before activate, so the queues already follow the negotiated mode when the device
      // first uses them.
      for (auto& q : queues_) q->setEventIdx(eventIdx);
      device_->activate(*this);
      break;
  }
}

VirtioPCI::AfterStatus VirtioPCI::writeStatusLocked(uint8_t status) {
  if (status == 0) {
    status_ = 0;
    isr_ = 0;
    driverFeatures_ = 0;
    active_ = false;
    for (auto& q : queues_) q->reset();
    return AfterStatus::reset;
  }
  status_ = status;
  // active_ makes activation happen once per reset: writing 0x0F twice activates on the first
  // write, and the second merely stores the status.
  if ((status & driverOK) != 0 && !active_) {
    active_ = true;
    return AfterStatus::activate;
  }
  return AfterStatus::nothing;
}

void VirtioPCI::writeCommonLocked(uint64_t offset, int size, uint64_t value) {
  if (offset % 2 != 0 || offset >= 54) return;
  Virtqueue* q = queueSel_ >= 0 && static_cast<size_t>(queueSel_) < queues_.size()
                     ? queues_[queueSel_].get()
                     : nullptr;
  // An 8-byte write replaces the whole address. A narrower one replaces one half and keeps the
  // other, so a driver may write the low half at 32 and the high half at 36.
  auto address = [&](Virtqueue::Register which, uint64_t current, bool high) {
    if (q == nullptr) return;
    q->set(which, size == 8 ? value : replaceHalf(current, high, value));
  };
  switch (offset) {
    case 0:
      deviceFeatureSel_ = static_cast<uint32_t>(value);
      break;
    case 8:
      driverFeatureSel_ = static_cast<uint32_t>(value);
      break;
    case 12:
      if (driverFeatureSel_ <= 1) {
        driverFeatures_ = replaceHalf(driverFeatures_, driverFeatureSel_ == 1, value);
      }
      // Bits the device never offered are dropped, so a driver that reads its features back sees
      // what was really accepted.
      driverFeatures_ &= offered_;
      break;
    case 22:
      queueSel_ = static_cast<int>(value & 0xFFFF);
      break;
    case 24:
      if (q != nullptr) q->set(Virtqueue::Register::size, value & 0xFFFF);
      break;
    case 28:
      if (q != nullptr) q->set(Virtqueue::Register::ready, value);
      break;
    case 32:
    case 36:
      if (q != nullptr) address(Virtqueue::Register::desc, q->registers().desc, offset == 36);
      break;
    case 40:
    case 44:
      if (q != nullptr) address(Virtqueue::Register::avail, q->registers().avail, offset == 44);
      break;
    case 48:
    case 52:
      if (q != nullptr) address(Virtqueue::Register::used, q->registers().used, offset == 52);
      break;
    default:
      break;
  }
}

void VirtioPCI::raise(uint8_t bit) {
  bool disabled;
  {
    std::lock_guard guard(lock_);
    // Recorded even while the guest has interrupts disabled, so a driver that polls the status
    // still finds it.
    isr_ |= bit;
    disabled = (command_ & commandInterruptDisable) != 0;
  }
  if (!disabled) host_.setINTx(slot_, true);
}

void VirtioPCI::interrupt() { raise(1); }

void VirtioPCI::configChanged() {
  {
    std::lock_guard guard(lock_);
    // Bumped before the interrupt goes out, so a driver reacting to it already sees the new
    // generation.
    ++configGeneration_;
  }
  raise(2);
}

}  // namespace vz
