// FUSE requests as the guest's kernel lays them out, for tests of the
// file-system device, and readers of the fields of its replies.
//
//   auto lookup = qmtest::fuseRequest(1, /*nodeid=*/1, qmtest::FuseBody().name("x"));
//   auto reply = guest.buffer(1, head, 1);
//   EXPECT_EQ(qmtest::replyError(reply), 0);
#ifndef TESTING_VIRTIO_GUEST_FUSE_MESSAGES_H_
#define TESTING_VIRTIO_GUEST_FUSE_MESSAGES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace qmtest {

// A request body, little-endian fields appended in order.
class FuseBody {
 public:
  FuseBody& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  FuseBody& u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  FuseBody& zeros(size_t n) {
    bytes_.insert(bytes_.end(), n, 0);
    return *this;
  }
  // The name and its terminating zero.
  FuseBody& name(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    bytes_.push_back(0);
    return *this;
  }
  FuseBody& raw(const std::vector<uint8_t>& more) {
    bytes_.insert(bytes_.end(), more.begin(), more.end());
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The 40-byte in-header followed by body.
inline std::vector<uint8_t> fuseRequest(uint32_t opcode, uint64_t nodeid, const FuseBody& body,
                                        uint64_t unique = 77) {
  FuseBody out;
  out.u32(static_cast<uint32_t>(40 + body.bytes().size())).u32(opcode).u64(unique).u64(nodeid);
  out.u32(1000).u32(1000).u32(42).u32(0);  // uid, gid, pid, extension length + padding
  out.raw(body.bytes());
  return out.bytes();
}

inline uint64_t leAt(const std::vector<uint8_t>& b, size_t offset, int size) {
  uint64_t v = 0;
  for (int i = 0; i < size && offset + static_cast<size_t>(i) < b.size(); ++i) {
    v |= uint64_t{b[offset + static_cast<size_t>(i)]} << (8 * i);
  }
  return v;
}

// Fields of a reply's out-header.
inline uint32_t replyLen(const std::vector<uint8_t>& r) {
  return static_cast<uint32_t>(leAt(r, 0, 4));
}
inline int32_t replyError(const std::vector<uint8_t>& r) {
  return static_cast<int32_t>(leAt(r, 4, 4));
}
inline uint64_t replyUnique(const std::vector<uint8_t>& r) { return leAt(r, 8, 8); }

}  // namespace qmtest

#endif  // TESTING_VIRTIO_GUEST_FUSE_MESSAGES_H_
