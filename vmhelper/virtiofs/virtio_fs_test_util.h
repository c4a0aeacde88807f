// A file-system device on a temporary share, its operations called the way
// the request loop calls them, for tests of nodes, paths and operations.
#ifndef VMHELPER_VIRTIOFS_VIRTIO_FS_TEST_UTIL_H_
#define VMHELPER_VIRTIOFS_VIRTIO_FS_TEST_UTIL_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "testing/temp_dir.h"
#include "testing/virtio_guest/fuse_messages.h"
#include "vmhelper/virtiofs/virtio_fs.h"

namespace vz {

class FuseShare {
 public:
  explicit FuseShare(bool readOnly = false, std::string sub = "share",
                     std::size_t maxOpenFiles = VirtioFS::defaultMaxOpenFiles)
      : path_(dir_.Join(sub)) {
    ::mkdir(path_.c_str(), 0755);
    fs_ = VirtioFS::create("t", path_, readOnly, nullptr, maxOpenFiles);
  }

  VirtioFS& fs() { return *fs_; }
  std::shared_ptr<VirtioFS> device() { return fs_; }
  // The share and a folder beside it that the guest must never reach.
  std::string path(const std::string& rel = "") const {
    return rel.empty() ? path_ : path_ + "/" + rel;
  }
  std::string outside(const std::string& rel = "") const {
    std::string o = dir_.Join("outside");
    ::mkdir(o.c_str(), 0755);
    return rel.empty() ? o : o + "/" + rel;
  }

  FuseResult<std::vector<uint8_t>> call(uint32_t opcode, uint64_t node,
                                        const qmtest::FuseBody& body = {}) {
    auto request = qmtest::fuseRequest(opcode, node, body);
    Reader reader(request, fuseInHeaderSize);
    return fs_->dispatch(*fuseOp(opcode), node, reader);
  }
  // The node id of name in parent (a LOOKUP); 0 on failure.
  uint64_t lookup(uint64_t parent, const std::string& name) {
    auto e = call(1, parent, qmtest::FuseBody().name(name));
    return e ? qmtest::leAt(*e, 0, 8) : 0;
  }
  int32_t error(const FuseResult<std::vector<uint8_t>>& r) { return r ? 0 : r.error().errnum; }

  void write(const std::string& rel, const std::string& bytes) {
    std::ofstream(path(rel), std::ios::binary) << bytes;
  }
  static std::string slurp(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  qmtest::TempDir dir_;
  std::string path_;
  std::shared_ptr<VirtioFS> fs_;
};

}  // namespace vz

#endif  // VMHELPER_VIRTIOFS_VIRTIO_FS_TEST_UTIL_H_
