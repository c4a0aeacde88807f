/*
 * Emulates the fw_cfg device, from which guest firmware fetches named files. The constructor fills
 * a map from 16-bit keys to byte items, and nothing here changes the items afterwards. The guest
 * selects a key, which resets the running offset, and then takes bytes through the data register
 * or a DMA record in its own memory; both paths advance the same offset. Selection, offset and the
 * pending DMA address are shared by all callers, so read and write take the lock and the methods
 * ending in Locked rely on it being held.
 */
#include "vmhelper/fwtables/fw_cfg.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vmhelper/monitor/fdt.h"

namespace vz {
namespace {

constexpr uint64_t kSignature64 = 0x47464320554D4551;  // "QEMU CFG" in address order
constexpr uint32_t kSignature32 = 0x554D4551;          // "QEMU"
constexpr uint32_t kSignatureHigh = 0x47464320;        // " CFG"
// Keys are 16 bits wide, so this is how many remain from the first file key up to 0xFFFF.
constexpr size_t kMaxFiles = 0x10000 - FwCfg::firstFileKey;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "fw_cfg: %s\n", what.c_str());
  std::abort();
}

void appendBE(std::vector<uint8_t>& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The layout is a big-endian file count, then for each file its size, its key, two reserved bytes
// and a zero-padded name of fixed width.
std::vector<uint8_t> directory(const std::vector<FwCfgFile>& files) {
  std::vector<uint8_t> out;
  auto count = be32(static_cast<uint32_t>(files.size()));
  out.insert(out.end(), count.begin(), count.end());
  for (size_t n = 0; n < files.size(); ++n) {
    auto size = be32(static_cast<uint32_t>(files[n].bytes.size()));
    out.insert(out.end(), size.begin(), size.end());
    appendBE(out, FwCfg::firstFileKey + n, 2);
    appendBE(out, 0, 2);
    size_t at = out.size();
    out.resize(at + FwCfg::nameLength, 0);
    // The copy stays inside the name field only because the constructor has already checked the
    // name lengths.
    std::memcpy(out.data() + at, files[n].name.data(), files[n].name.size());
  }
  return out;
}

template <class T>
T fromBE(T value) {
  // Swapping is its own inverse, so the same function also turns host values into big-endian ones.
  return std::endian::native == std::endian::little ? std::byteswap(value) : value;
}

}  // namespace

FwCfg::FwCfg(GuestMemory& memory, const std::vector<FwCfgFile>& files) : memory_(memory) {
  // These checks must precede directory(), which narrows sizes to 32 bits and copies names into
  // fixed fields.
  if (files.size() > kMaxFiles) broken("too many files");
  for (const auto& file : files) {
    if (file.name.size() > nameLength) broken("file name longer than 56 bytes: " + file.name);
    if (file.bytes.size() > UINT32_MAX) broken("file larger than 4 GiB: " + file.name);
  }
  items_[signatureKey] = {'Q', 'E', 'M', 'U'};
  // A little-endian feature word: bit 0 is the register interface, bit 1 the DMA interface.
  items_[interfaceKey] = {3, 0, 0, 0};
  for (size_t n = 0; n < files.size(); ++n) {
    // The key has to be computed just as in directory(), or the guest would look up one file and
    // read another.
    items_[static_cast<uint16_t>(firstFileKey + n)] = files[n].bytes;
  }
  items_[directoryKey] = directory(files);
}

uint8_t FwCfg::itemByteLocked(uint64_t position) const {
  auto it = items_.find(selected_);
  // An unknown key or a position past the end reads as 0, so a guest may read too far without an
  // error.
  if (it == items_.end() || position >= it->second.size()) return 0;
  return it->second[position];
}

uint64_t FwCfg::read(uint64_t offset, int size) {
  std::lock_guard lock(lock_);
  if (offset < 8) {
    uint64_t value = 0;
    for (int i = 0; i < size && i < 8; ++i) {
      // The first item byte lands in the lowest bits, so the guest sees the item in memory order
      // whatever the access width.
      value |= uint64_t{itemByteLocked(offset_)} << (8 * i);
      ++offset_;
    }
    return value;
  }
  if (offset == 16) return size == 8 ? kSignature64 : kSignature32;
  if (offset > 16 && offset < 24) return kSignatureHigh;
  return 0;
}

void FwCfg::write(uint64_t offset, int size, uint64_t value) {
  std::lock_guard lock(lock_);
  if (offset == 8) {
    auto low = static_cast<uint16_t>(value);
    // A two-byte selector arrives big-endian: on a little-endian host 0x1900 selects key 0x19.
    // Other widths are taken as they come.
    selected_ = size == 2 ? fromBE(low) : low;
    offset_ = 0;
  } else if (offset == 16) {
    if (size == 8) {
      dmaLocked(fromBE(value));
    } else {
      // The upper half is only stored; the transfer starts when the lower half is written to
      // offset 20.
      dmaHigh_ = uint64_t{fromBE(static_cast<uint32_t>(value))} << 32;
    }
  } else if (offset == 20) {
    uint64_t address = dmaHigh_ | fromBE(static_cast<uint32_t>(value));
    // Cleared so that a later write of the lower half alone addresses memory below 4 GiB.
    dmaHigh_ = 0;
    dmaLocked(address);
  }
}

void FwCfg::dmaLocked(uint64_t record) {
  // The record is big-endian: control, length and a 64-bit address. A field that cannot be loaded
  // counts as 0.
  uint32_t control = fromBE(memory_.load<uint32_t>(record).value_or(0));
  uint32_t length = fromBE(memory_.load<uint32_t>(record + 4).value_or(0));
  uint64_t address = fromBE(memory_.load<uint64_t>(record + 8).value_or(0));
  // The status goes back big-endian: 1 reads as the error bit.
  auto status = [&](uint32_t value) { memory_.store<uint32_t>(record, fromBE(value)); };

  // Selection comes before the transfer, so one record can both choose an item and read it from
  // the start.
  if (control & dmaSelect) {
    selected_ = static_cast<uint16_t>(control >> 16);
    offset_ = 0;
  }
  // When several operation bits are set, read wins over skip, and skip over write.
  if (control & dmaRead) {
    uint8_t* target = memory_.pointer(address, length);
    // A target range that cannot be mapped reports an error and leaves the offset where it was.
    if (target == nullptr) return status(dmaError);
    for (uint32_t i = 0; i < length; ++i) target[i] = itemByteLocked(offset_ + i);
    offset_ += length;
    return status(0);
  }
  if (control & dmaSkip) {
    offset_ += length;
    return status(0);
  }
  // Items are read-only to the guest, so a write request fails without touching any data.
  if (control & dmaWrite) return status(dmaError);
  status(0);
}

}  // namespace vz
