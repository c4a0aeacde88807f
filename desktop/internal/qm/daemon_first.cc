/*
 * Turns a daemon document into a Result and settles when the tool runs instead. A failed read
 * becomes an empty optional and leaves the tool to the caller, while throughAPI calls the tool
 * itself.
 */
#include "desktop/internal/qm/daemon_first.h"

#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/daemon_socket.h"
#include "desktop/internal/qm/lost_answer.h"

namespace qm {

Result resultOf(const apiread::Doc& d) {
  Result r;
  r.Output = d.Stdout;
  r.Stderr = d.Stderr;
  r.ExitCode = d.ExitCode;
  r.StatusReason = d.Reason;
  r.SessionAbsent = d.SessionAbsent;
  r.Cursor = d.Cursor;
  r.Objects = d.Objects;
  r.ViaAPI = true;
  return r;
}

std::optional<Result> fromAPI(const base::Expected<apiread::Doc>& d) {
  if (!d) return std::nullopt;
  return resultOf(*d);
}

Result LostAnswer() {
  Result r;
  r.Stderr = std::string(lostAnswerText);
  r.ExitCode = 1;
  r.ViaAPI = true;
  return r;
}

std::optional<Result> ReadThroughAPI(const apiRead& read) { return fromAPI(read(apiSocket())); }

Result throughAPI(const WriteGate& gate, const apiSend& send, const toolRun& run) {
  // Tested before send is called, so a closed gate makes no request at all.
  if (!gate.Open()) return run();
  base::Expected<apiread::Doc> sent = send();
  if (sent) return resultOf(*sent);
  // After any other error the daemon may have acted already, and running the tool could apply the
  // write twice.
  if (base::Is(sent.error(), apiread::ErrNotSent)) return run();
  return LostAnswer();
}

}  // namespace qm
