// The sample fleet's agent sign-in terminals: a workstation read at its
// control plane, and a small store of terminal sessions that sign-in
// creates, searches and deletes. A sign-in terminal's screen shows the
// agent's success text ten seconds after it was made, so the details
// screen's sign-in drawer runs to its end against the sample.
//
//   SampleSignIn signIn(model);
//   signIn.Serve(daemon);
//
// Test fixture, not product code. Thread-safety: Serve before the daemon
// serves; the handlers lock the store themselves.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_SIGNIN_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_SIGNIN_H_

#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_daemon/fake_daemon.h"
#include "testing/sample_fleet/fleet_model.h"

namespace qmtest {

class SampleSignIn {
 public:
  explicit SampleSignIn(const FleetModel* model) : model_(model) {}
  void Serve(FakeDaemon& daemon);
  // The sign-in terminals made so far, as the fleet's terminal list carries
  // them: the app opens a sign-in's pane only once it is listed there.
  std::vector<std::string> Objects();

 private:
  Response create(const std::string& ns, const std::string& body);
  Response list(const std::string& ns, const RecordedRequest& r);
  Response read(const std::string& ns, const std::string& name);
  Response search(const std::string& ns, const std::string& name, const std::string& body);
  Response remove(const std::string& ns, const std::string& name, const std::string& body);

  const FleetModel* model_;
  std::mutex mu_;
  // By namespace + "/" + name.
  std::map<std::string, nlohmann::json> sessions_;
  std::map<std::string, std::chrono::steady_clock::time_point> made_;
  int uids_ = 0;
};

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_SIGNIN_H_
