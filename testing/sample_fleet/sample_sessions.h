// The sample fleet's agent sessions: three sessions of the sample user (one
// working, one waiting for a permission answer, one done), each with a
// transcript, a resolved configuration and a live stream the app can
// follow, so the Sessions route shows rows and an open conversation. A turn
// sent to a session shows in its open conversation with the agent's reply;
// a note added to it is listed with its notes.
//
//   SampleSessions sessions;
//   sessions.Serve(daemon);        // reads, writes, transcripts and follow streams
//   std::vector<std::string> items = sessions.Objects();   // the list
//
// A rename, stop, done or resume written to a session (a merge of its spec)
// changes the session the list and its reads show; a session created through
// the daemon runs at once, its agent answering the prompt.
//
// Test fixture, not product code. Thread-safety: Serve before the daemon
// serves; Objects and the daemon's requests may then run on any threads.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_SESSIONS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_SESSIONS_H_

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"

namespace qmtest {

class SampleSessions {
 public:
  // One session the fixture serves.
  struct Seed;

  SampleSessions();
  SampleSessions(const SampleSessions&) = delete;
  SampleSessions& operator=(const SampleSessions&) = delete;

  // The session objects as they are now, as the session list carries them.
  std::vector<std::string> Objects() const;
  // REQUIRES: this outlives the daemon's serving.
  void Serve(FakeDaemon& daemon);

 private:
  // The answer to a merge of a session's spec.
  Response merge(const std::string& name, const std::string& body);
  // The answer to a new session's object; the session is then served.
  Response create(FakeDaemon& daemon, const std::string& body);
  // The reads, writes, transcript and follow stream of one session.
  void serveSession(FakeDaemon& daemon, const Seed& seed);

  mutable std::mutex mu_;
  std::map<std::string, nlohmann::json> objects_;  // by name; guarded by mu_
};
// The tool's writes that carry local files: a turn with attachments to any
// sample session is written as input 1, and a new session with attached
// files is made as "with-files".
void InstallSampleSessionWrites(FakeTool& tool);
// The grants that share the sample sessions, and who is present in them;
// grant reads other than the share check go to otherwise.
void ServeSampleSessionShares(FakeDaemon& daemon, const FakeDaemon::Handler& otherwise);

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_SESSIONS_H_
