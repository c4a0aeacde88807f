// A stateful fake of the daemon's file operations on one workstation: an
// in-memory tree of folders and files behind the workstation's mount on a
// fake daemon, answering PROPFIND (Depth 0 and 1, as a multistatus),
// MKCOL, MOVE (Destination under the mount, Overwrite), DELETE, GET of a
// file (with an ETag, Range and If-Match), GET of /info, and resumable
// uploads (POST, HEAD, PATCH and DELETE of /uploads/, and their commit
// asked with GET or given a destination with POST). Scripted answers go
// first, once each, for drops and refusals.
//
//   auto daemon = qmtest::FakeDaemon::Start().value();
//   qmtest::FakeFiles files(*daemon, "ns1", "w1", "/home/u");
//   files.AddFile("/home/u/a.txt", "hello");
//   files.AddFolder("/home/u/docs");
//   // PROPFIND /local/v1/files/ns1/w1/fs/home/u with Depth 1 lists both.
//
// Thread-safety: every method may be called from any thread, also while the
// daemon serves.
#ifndef TESTING_FAKE_FILES_FAKE_FILES_H_
#define TESTING_FAKE_FILES_FAKE_FILES_H_

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"

namespace qmtest {

class FakeFiles {
 public:
  // Serves the tree below "/local/v1/files/<ns>/<ws>" on daemon; home is the
  // login user's home folder that /info names (created as a folder).
  FakeFiles(FakeDaemon& daemon, std::string ns, std::string ws, std::string home);
  FakeFiles(const FakeFiles&) = delete;
  FakeFiles& operator=(const FakeFiles&) = delete;

  // Paths are absolute and unescaped; parent folders are made as needed.
  void AddFile(const std::string& path, std::string content);
  void AddFolder(const std::string& path);
  // The file's content, or nothing for a folder or no entry.
  std::optional<std::string> File(const std::string& path) const;
  bool Exists(const std::string& path) const;
  // The tag GET answers for the file's current content.
  static std::string Tag(const std::string& content);

  // The next request whose method matches and whose route (after the
  // mount) starts with routePrefix gets r instead, once.
  void Script(std::string method, std::string routePrefix, Response r);
  // While set, a commit asked with GET answers an undecided state.
  void HoldCommits(bool hold);
  // The uploads the fake keeps: id to bytes received.
  std::map<std::string, std::string> Uploads() const;

 private:
  Response handle(const RecordedRequest& r);
  void addParentsLocked(const std::string& path);

  const std::string mount_;
  const std::string home_;
  mutable std::mutex mu_;
  Response handleUpload(const RecordedRequest& r, const std::string& route);
  Response commitLocked(const std::string& id, const std::string& destination,
                        std::optional<std::string> etag);

  // Path to content; folders have no content.
  std::map<std::string, std::optional<std::string>> entries_;
  struct upload {
    std::int64_t length = 0;
    std::string destination;
    std::string data;
  };
  std::map<std::string, upload> uploads_;
  int nextUpload_ = 0;
  bool holdCommits_ = false;
  struct scripted {
    std::string method;
    std::string prefix;
    Response response;
  };
  std::vector<scripted> scripts_;
};

}  // namespace qmtest

#endif  // TESTING_FAKE_FILES_FAKE_FILES_H_
