// The sample fleet's agent sessions: three sessions of the sample user (one
// working, one waiting for a permission answer, one done), each with a
// transcript, a resolved configuration and a live stream the app can
// follow, so the Sessions route shows rows and an open conversation.
//
//   std::vector<std::string> items = SampleSessionObjects();   // the list
//   ServeSampleSessions(daemon);   // reads, transcripts and follow streams
//
// Test fixture, not product code. Thread-safety: call before the daemon
// serves.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_SESSIONS_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_SESSIONS_H_

#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/fake_tool/fake_tool.h"

namespace qmtest {

// The session objects, as the session list carries them.
std::vector<std::string> SampleSessionObjects();

void ServeSampleSessions(FakeDaemon& daemon);
// The tool's writes that carry local files: a turn with attachments to any
// sample session is written as input 1, and a new session with attached
// files is made as "with-files".
void InstallSampleSessionWrites(FakeTool& tool);
// The grants that share the sample sessions, and who is present in them;
// grant reads other than the share check go to otherwise.
void ServeSampleSessionShares(FakeDaemon& daemon, const FakeDaemon::Handler& otherwise);

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_SESSIONS_H_
