// A scripted daemon for the session-write tests: it answers session reads
// and writes from two queues, in order, and records every request.
#ifndef DESKTOP_INTERNAL_QM_SESSIONWRITE_RECORDING_DAEMON_TEST_UTIL_H_
#define DESKTOP_INTERNAL_QM_SESSIONWRITE_RECORDING_DAEMON_TEST_UTIL_H_

#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "desktop/internal/qm/apiread/exchange.h"

namespace qm::sessionwrite {

inline const std::string kConflictMessage = "the object has been modified; try again";

// A 409 whose reason is Conflict, for a write to an object that has changed since it was read.
inline apiread::Answer Conflict() {
  nlohmann::json body = {{"kind", "Status"},
                         {"status", "Failure"},
                         {"message", kConflictMessage},
                         {"reason", "Conflict"},
                         {"code", 409}};
  return {.Status = 409, .Body = body.dump()};
}

// The resourceVersion is "7" in every answer, so a test can look for it in a later write. The
// origin key is there only when an origin is given.
inline apiread::Answer SessionAnswer(nlohmann::json spec, std::string uid = "u-1",
                                     std::string origin = "") {
  nlohmann::json meta = {
      {"name", "fix"}, {"namespace", "alice"}, {"uid", uid}, {"resourceVersion", "7"}};
  if (!origin.empty()) meta["origin"] = origin;
  nlohmann::json o = {{"apiVersion", "workstations.quarrymint.dev/v1"},
                      {"kind", "AgentSession"},
                      {"metadata", meta},
                      {"spec", spec},
                      {"status", {{"phase", "Running"}}}};
  return {.Status = 200, .Body = o.dump()};
}

// A daemon that answers session reads and writes from scripts, in order,
// and records every request it is sent.
struct RecordingDaemon {
  // Both queues hold Expected, so a script can play a failed send as well as an HTTP answer.
  std::deque<base::Expected<apiread::Answer>> reads;
  std::deque<base::Expected<apiread::Answer>> writes;
  std::vector<std::string> sent;
  // Grows for agentsessions requests only, so bodies[i] goes with sent[i] just as long as no other
  // request came before it.
  std::vector<std::string> bodies;

  // The returned function holds this, so the daemon must outlive it and stay where it is.
  apiread::Exchange Exchange() {
    return [this](const base::Context&, const localapi::Request& req,
                  std::string_view body) -> base::Expected<apiread::Answer> {
      sent.push_back(req.Method + " " + req.Target);
      // Other targets get a 404 without using up a script entry, so side requests cannot shift the
      // order of the scripted answers.
      if (req.Target.find("agentsessions") == std::string::npos)
        return apiread::Answer{.Status = 404};
      // Whatever is not a GET counts as a write. It has to be a reference: popping from a copy
      // would give the same answer again on the next request.
      std::deque<base::Expected<apiread::Answer>>& script = req.Method == "GET" ? reads : writes;
      bodies.push_back(std::string(body));
      // The request is already recorded by now, so one write too many still shows in Writes().
      if (script.empty()) return base::Fail("script ran out");
      base::Expected<apiread::Answer> a = script.front();
      script.pop_front();
      return a;
    };
  }
  // Counts requests, not answers: a write that failed or found its script empty is included.
  int Writes() const {
    int n = 0;
    for (const std::string& s : sent) {
      n += !s.starts_with("GET") && s.find("agentsessions") != std::string::npos;
    }
    return n;
  }
};

}  // namespace qm::sessionwrite

#endif  // DESKTOP_INTERNAL_QM_SESSIONWRITE_RECORDING_DAEMON_TEST_UTIL_H_
