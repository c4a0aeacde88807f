// The daemon-first rule: every read and write can reach the local daemon by
// its API or by running the companion tool, and these functions choose and
// turn either outcome into one Result.
//
// A read asks the daemon first and runs the tool only when the request
// failed in transport (a read may safely be repeated):
//
//   std::optional<qm::Result> r = qm::ReadThroughAPI([&](const std::string& socket) {
//     return qm::apiread::list(ctx, socket, 15s, page);
//   });
//   if (!r) r = qm::RunContext(ctx, 15s, {"workstation", "get", "-A", "--mine", "-o", "json"});
//
// A write goes through the daemon only while the write gate is open, and
// runs the tool only when the request never reached the daemon; when the
// answer was lost the write may have taken effect, so it is neither sent
// again nor handed to the tool:
//
//   qm::Result r = qm::throughAPI(gate, [&] { return SendStart(ctx, socket, name); },
//                                 [&] { return qm::RunContext(ctx, 60s, {"workstation", "start",
//                                 name}); });
//   if (r.AnswerLost()) ...  // the next refresh shows the truth
//
// A refusal of the daemon is a failed document (exit code 1, the refusal on
// Stderr) and is shown as it is; the tool is not tried.
//
// Thread-safety: free functions without shared state.
#ifndef DESKTOP_INTERNAL_QM_DAEMON_FIRST_H_
#define DESKTOP_INTERNAL_QM_DAEMON_FIRST_H_

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "desktop/internal/qm/apiread/doc.h"
#include "desktop/internal/qm/result.h"
#include "desktop/internal/qm/write_gate.h"

namespace qm {

// A daemon read on the given socket.
using apiRead = std::function<base::Expected<apiread::Doc>(const std::string& socket)>;
// A daemon write, its answer as a document.
using apiSend = std::function<base::Expected<apiread::Doc>()>;
// The tool command that does the same.
using toolRun = std::function<Result()>;

// The document as a Result from the daemon: ViaAPI set, no Err.
Result resultOf(const apiread::Doc& d);
// resultOf the document; nothing when the read failed.
std::optional<Result> fromAPI(const base::Expected<apiread::Doc>& d);
// The result of a write whose answer was lost: exit code 1, ViaAPI, and
// lostAnswerText on Stderr.
Result LostAnswer();

// read on apiSocket(); nothing when it failed in any way, so that the
// caller runs its tool command instead.
std::optional<Result> ReadThroughAPI(const apiRead& read);

// The write rule: run() with the gate closed or when send never reached the
// daemon; the lost answer when send failed after that; else send's document.
Result throughAPI(const WriteGate& gate, const apiSend& send, const toolRun& run);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_DAEMON_FIRST_H_
