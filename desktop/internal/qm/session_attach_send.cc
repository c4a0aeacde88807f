// Inputs of a daemon conversation: a turn with local files goes through the
// companion tool, whose answer becomes the input's result; anything else
// through the daemon's input route.
#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "base/json/read.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/session_attach.h"
#include "desktop/internal/qm/session_send.h"
#include "desktop/internal/qm/sessionfollow/conversation.h"

namespace qm {
namespace {

struct localTurn {
  std::vector<std::string> paths{};
  std::string text{};
};

// The line is a turn whose attachments all carry a local path.
std::optional<localTurn> localAttachmentPaths(std::string_view line) {
  base::Expected<nlohmann::json> doc = base::ParseJSON(line);
  if (!doc || !doc->is_object() || base::GetString(*doc, "kind") != "turn") return std::nullopt;
  auto attachments = doc->find("attachments");
  if (attachments == doc->end() || !attachments->is_array() || attachments->empty()) {
    return std::nullopt;
  }
  localTurn turn{.text = base::GetString(*doc, "text")};
  for (const nlohmann::json& a : *attachments) {
    std::string path = base::GetString(a, "path");
    // One attachment without a path rules out the tool for the whole turn: with {"path":"/a"} and
    // {"id":"x"}, nothing is returned, not just "/a".
    if (path.empty()) return std::nullopt;
    turn.paths.push_back(std::move(path));
  }
  return turn;
}

base::Expected<api::SessionInputResult> sendThroughTool(
    const base::Context& ctx, const localTurn& turn, const std::string& ns, const std::string& name,
    const std::string& uid, const Launcher& launcher) {
  std::vector<std::string> args = {"agentsession", "send", "-n", ns};
  for (const std::string& p : turn.paths) args.insert(args.end(), {"--attach", p});
  if (!uid.empty()) args.insert(args.end(), {"--session-uid", uid});
  // "--" ends the flags, so a message such as "-n" is taken as text.
  args.insert(args.end(), {"--", name});
  if (!turn.text.empty()) args.push_back(turn.text);
  Result r = RunContext(ctx, sessionSendBound, std::move(args), launcher);
  // The tool may have written the input before it was stopped, so this must not look like a
  // refusal.
  if (r.Err &&
      (base::Is(*r.Err, base::ErrDeadlineExceeded) || base::Is(*r.Err, base::ErrCanceled))) {
    return base::Fail(sendUnknownError());
  }
  if (!r.OK()) {
    // A failing exit counts as a refusal only if the tool says so; a crash leaves the outcome
    // open.
    if (!r.Err && r.ExitCode != 0 && !SendRefused(r)) return base::Fail(sendUnknownError());
    return base::Fail(stderrRefusal(r));
  }
  // Success without a readable input id is unknown too.
  auto [rec, ok] = parseSentInput(r.Output, ns, name);
  if (!ok) return base::Fail(sendUnknownError());
  return rec;
}

}  // namespace

base::Expected<> SessionAttach::sendThroughAPI(const std::string& line,
                                               const SessionObserve& observe) {
  if (std::optional<localTurn> turn = localAttachmentPaths(line)) {
    const std::string uid = conv_->cfg().UID;
    // The callback borrows turn and uid from this call, so it must finish before SendWith returns.
    // The context it is given lets Close stop a running tool.
    return conv_->SendWith(
        [&](const base::Context& ctx) {
          return sendThroughTool(ctx, *turn, namespace_, name_, uid, launcher_);
        },
        observe);
  }
  return conv_->SendObserved(line, observe);
}

}  // namespace qm
