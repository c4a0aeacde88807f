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

namespace qmtest {

// The session objects, as the session list carries them.
std::vector<std::string> SampleSessionObjects();

void ServeSampleSessions(FakeDaemon& daemon);

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_SESSIONS_H_
