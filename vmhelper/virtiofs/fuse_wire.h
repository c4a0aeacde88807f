// The FUSE message layer of the file-system device: the request cursor, the
// error an operation fails with, the opcode set, the INIT answer, and the
// translations of error numbers and open flags between host and guest.
//
//   Reader r{request, 40};              // stands after the in-header
//   uint32_t flags = r.u32();           // 0 once the request runs out
//   auto name = r.name();               // nothing without a terminating zero
//   if (!name) return std::unexpected(FuseError{EINVAL});
//
// The guest is Linux and so is this host: host error numbers and open flags
// pass through hostErrno and openFlags. The tables for a host with other
// numbers (linuxErrno, linuxToDarwinOpenFlags) are kept as pure functions.
#ifndef VMHELPER_VIRTIOFS_FUSE_WIRE_H_
#define VMHELPER_VIRTIOFS_FUSE_WIRE_H_

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vz {

// An operation's failure: a Linux error number for the guest.
struct FuseError {
  int32_t errnum = 0;
  bool operator==(const FuseError&) const = default;
};

template <class T = void>
using FuseResult = std::expected<T, FuseError>;

inline std::unexpected<FuseError> fuseFail(int32_t errnum) {
  return std::unexpected(FuseError{errnum});
}

// The operations that reach the device, by opcode.
enum class FuseOp : uint32_t {
  lookup = 1,
  forget = 2,
  getattr = 3,
  setattr = 4,
  readlink = 5,
  symlink = 6,
  mknod = 8,
  mkdir = 9,
  unlink = 10,
  rmdir = 11,
  rename = 12,
  link = 13,
  open = 14,
  read = 15,
  write = 16,
  statfs = 17,
  release = 18,
  fsync = 20,
  setxattr = 21,
  getxattr = 22,
  listxattr = 23,
  removexattr = 24,
  flush = 25,
  init = 26,
  opendir = 27,
  readdir = 28,
  releasedir = 29,
  fsyncdir = 30,
  access = 34,
  create = 35,
  interrupt = 36,
  destroy = 38,
  batchForget = 42,
  fallocate = 43,
  readdirplus = 44,
  rename2 = 45,
  lseek = 46,
  copyFileRange = 47,
  syncfs = 50,
};

// The operation of opcode, or nothing for an opcode this server does not know.
std::optional<FuseOp> fuseOp(uint32_t opcode);

inline constexpr size_t fuseInHeaderSize = 40;
inline constexpr size_t fuseOutHeaderSize = 16;
inline constexpr uint32_t fuseMaxTransfer = 1 << 20;

// A cursor over one request. Reads past the end yield 0 and still advance,
// so every later field of a short request reads 0 as well.
class Reader {
 public:
  Reader(std::span<const uint8_t> data, size_t offset) : data_(data), offset_(offset) {}

  uint32_t u32();
  // Two u32 reads, the low word first.
  uint64_t u64();
  void skip(size_t n) { offset_ += n; }
  // The bytes up to the next zero byte, invalid UTF-8 replaced by U+FFFD,
  // and the cursor after the zero; nothing (cursor unchanged) without one.
  std::optional<std::string> name();
  size_t offset() const { return offset_; }
  std::span<const uint8_t> data() const { return data_; }

 private:
  std::span<const uint8_t> data_;
  size_t offset_;
};

// The out-header followed by payload; or the header alone carrying -errnum.
std::vector<uint8_t> fuseReply(uint64_t unique, std::span<const uint8_t> payload);
std::vector<uint8_t> fuseErrorReply(uint64_t unique, int32_t errnum);

// The 64-byte fuse_init_out for the fuse_init_in under the reader: always
// protocol 7.31, whatever the guest asked for.
std::vector<uint8_t> initReply(Reader& reader);
inline constexpr uint32_t fuseInitFlagMask = 0x00C4F029;

// A Darwin error number as the Linux number the guest understands; EIO for
// numbers without a counterpart (0 included).
int32_t linuxErrno(int32_t darwinErrno);
// The same for this host, whose numbers are Linux numbers already.
int32_t hostErrno(int errnum);

// Linux open flags as Darwin open flags: the access mode and the translated
// O_APPEND, O_TRUNC, O_EXCL and sync bits; every other bit dropped.
int32_t linuxToDarwinOpenFlags(uint32_t flags);
// The same selection for this host's open.
int32_t openFlags(uint32_t flags);

}  // namespace vz

#endif  // VMHELPER_VIRTIOFS_FUSE_WIRE_H_
