/*
 * Turns raw request bytes into numbers and names, and results back into reply bytes. A request is
 * read front to back through one cursor whose reads tolerate a short buffer, so callers check
 * names but not numbers. Replies start with total length, error and request id, all little-endian.
 * Error numbers and open flags have one translation for a Linux host and one for Darwin numbering,
 * each a pure function.
 */
#include "vmhelper/virtiofs/fuse_wire.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "vmhelper/common/utf8_text.h"
#include "vmhelper/monitor/le_bytes.h"

namespace vz {

// The cast is sound because the listed numbers are exactly those of FuseOp; a new operation must
// be added in both places.
std::optional<FuseOp> fuseOp(uint32_t opcode) {
  switch (opcode) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 20:
    case 21:
    case 22:
    case 23:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29:
    case 30:
    case 34:
    case 35:
    case 36:
    case 38:
    case 42:
    case 43:
    case 44:
    case 45:
    case 46:
    case 47:
    case 50:
      return static_cast<FuseOp>(opcode);
    default:
      return std::nullopt;
  }
}

uint32_t Reader::u32() {
  uint32_t value = 0;
  // The offset may already lie past the end, so it is compared first; the unsigned subtraction
  // would wrap otherwise. With 42 bytes and offset 40 the result is 0 and the offset becomes 44.
  if (offset_ <= data_.size() && data_.size() - offset_ >= 4) {
    value = static_cast<uint32_t>(configBytes(data_, static_cast<int64_t>(offset_), 4));
  }
  offset_ += 4;
  return value;
}

uint64_t Reader::u64() {
  // Separate statements fix the order of the two reads.
  uint64_t low = u32();
  uint64_t high = u32();
  return low | high << 32;
}

std::optional<std::string> Reader::name() {
  if (offset_ >= data_.size()) return std::nullopt;
  auto rest = data_.subspan(offset_);
  auto zero = std::find(rest.begin(), rest.end(), uint8_t{0});
  if (zero == rest.end()) return std::nullopt;
  std::string_view raw(reinterpret_cast<const char*>(rest.data()),
                       static_cast<size_t>(zero - rest.begin()));
  // Advances by the raw length, since replacing invalid bytes can change the length of the text.
  offset_ += raw.size() + 1;
  return replaceInvalidUTF8(raw);
}

std::vector<uint8_t> fuseReply(uint64_t unique, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  out.reserve(fuseOutHeaderSize + payload.size());
  // The length counts the header too: a payload of 104 bytes gives 120.
  append(out, le32(static_cast<uint32_t>(fuseOutHeaderSize + payload.size())));
  append(out, le32(0));
  append(out, le64(unique));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> fuseErrorReply(uint64_t unique, int32_t errnum) {
  std::vector<uint8_t> out = le32(fuseOutHeaderSize);
  append(out, le32(static_cast<uint32_t>(-errnum)));
  append(out, le64(unique));
  return out;
}

std::vector<uint8_t> initReply(Reader& reader) {
  reader.u32();  // major
  reader.u32();  // minor
  uint32_t readahead = reader.u32();
  uint32_t flags = reader.u32();
  std::vector<uint8_t> out = le32(7);
  append(out, le32(31));
  append(out, le32(std::min(readahead, fuseMaxTransfer)));
  // A feature is on only if the guest offered it and the mask allows it.
  append(out, le32(flags & fuseInitFlagMask));
  append(out, le16(64));               // max_background
  append(out, le16(48));               // congestion_threshold
  append(out, le32(fuseMaxTransfer));  // max_write
  append(out, le32(1));                // time_gran
  // With 4 KiB pages, 256 pages are the 1 MiB of fuseMaxTransfer.
  append(out, le16(256));              // max_pages
  append(out, le16(0));                // map_alignment
  out.resize(64, 0);
  return out;
}

int32_t linuxErrno(int32_t darwinErrno) {
  // 1 to 34 agree on both systems except 11, which trades places with 35 below.
  if (darwinErrno >= 1 && darwinErrno <= 34 && darwinErrno != 11) return darwinErrno;
  switch (darwinErrno) {
    case 11:
      return 35;  // EDEADLK
    case 35:
      return 11;  // EAGAIN
    case 45:
      return 95;  // ENOTSUP
    case 60:
      return 110;  // ETIMEDOUT
    case 62:
      return 40;  // ELOOP
    case 63:
      return 36;  // ENAMETOOLONG
    case 66:
      return 39;  // ENOTEMPTY
    case 69:
      return 122;  // EDQUOT
    case 70:
      return 116;  // ESTALE
    case 77:
      return 37;  // ENOLCK
    case 78:
      return 38;  // ENOSYS
    case 84:
      return 75;  // EOVERFLOW
    case 89:
      return 125;  // ECANCELED
    case 93:
      return 61;  // ENOATTR as ENODATA
    case 102:
      return 95;  // EOPNOTSUPP
    default:
      return 5;  // EIO
  }
}

// Zero would read as success in a reply, so it becomes EIO.
int32_t hostErrno(int errnum) { return errnum > 0 ? errnum : EIO; }

namespace {
constexpr uint32_t linuxAppend = 0x400, linuxTrunc = 0x200, linuxExcl = 0x80;
constexpr uint32_t linuxDsync = 0x1000, linuxSyncBit = 0x100000;
}  // namespace

// The same bit differs in meaning: 0x400 is append coming in and truncate going out, so 0x601
// becomes 0x409.
int32_t linuxToDarwinOpenFlags(uint32_t flags) {
  int32_t out = static_cast<int32_t>(flags & 3);
  if (flags & linuxAppend) out |= 0x8;
  if (flags & linuxTrunc) out |= 0x400;
  if (flags & linuxExcl) out |= 0x800;
  if ((flags & linuxSyncBit) && (flags & linuxDsync)) {
    out |= 0x80;
  } else if (flags & linuxDsync) {
    out |= 0x400000;
  }
  return out;
}

int32_t openFlags(uint32_t flags) {
  int32_t out = static_cast<int32_t>(flags & O_ACCMODE);
  if (flags & linuxAppend) out |= O_APPEND;
  if (flags & linuxTrunc) out |= O_TRUNC;
  if (flags & linuxExcl) out |= O_EXCL;
  // Linux O_SYNC contains the O_DSYNC bit, so full sync must be tested first.
  if ((flags & linuxSyncBit) && (flags & linuxDsync)) {
    out |= O_SYNC;
  } else if (flags & linuxDsync) {
    out |= O_DSYNC;
  }
  return out;
}

}  // namespace vz
