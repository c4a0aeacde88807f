// The device-code sign-in run through the tool.
#include "desktop/internal/qm/login_session.h"

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json/record.h"
#include "desktop/internal/qm/auth_reads.h"
#include "desktop/internal/qm/run.h"
#include "desktop/internal/qm/web_link.h"

namespace qm {
namespace {

// One line of the tool's sign-in output.
struct loginLine {
  std::string Event{};
  std::string UserCode{};
  std::string VerificationURI{};
  std::string VerificationURIComplete{};
  std::string Message{};

  static const base::FieldSet<loginLine>& JSONFields() {
    using T = loginLine;
    static const base::FieldSet<T> fields{
        {"event", &T::Event},
        {"user_code", &T::UserCode},
        {"verification_uri", &T::VerificationURI},
        {"verification_uri_complete", &T::VerificationURIComplete},
        {"message", &T::Message},
    };
    return fields;
  }
};

// What the lines said so far about the end of the sign-in.
struct loginOutcome {
  bool succeeded = false;
  // The message of the last "error" line; empty says nothing.
  std::string failure;
};

LoginEvent finalEvent(const loginOutcome& seen, bool exited_with_error) {
  LoginEvent e{.Done = true};
  // The tool's own words say more than its exit status.
  if (!seen.failure.empty()) {
    e.ErrMsg = seen.failure;
  } else if (seen.succeeded) {
    e.OK = true;
  } else if (exited_with_error) {
    e.ErrMsg = "sign-in failed";
  } else {
    e.ErrMsg = "sign-in cancelled";
  }
  return e;
}

}  // namespace

std::optional<std::string> LoginEvent::OpenableVerifyURL() const {
  base::Expected<std::string> link = WebLink(VerifyURL);
  if (!link) return std::nullopt;
  return std::move(*link);
}

void RunLoginSession(const base::Context& ctx, std::string_view originURL,
                     const std::function<void(const LoginEvent&)>& onEvent,
                     const Launcher& launcher) {
  if (!originURL.empty() && originURL[0] == '-') {
    onEvent(LoginEvent{.Done = true, .ErrMsg = ErrOptionLikeArgument.Text()});
    return;
  }
  std::vector<std::string> args = {"auth", "login"};
  if (!originURL.empty()) args.emplace_back(originURL);
  args.insert(args.end(), {"-o", "json"});

  loginOutcome seen;
  bool any_line = false;
  StreamEnd end = RunStream(
      ctx,
      [&](std::string_view text) {
        any_line = true;
        base::Expected<loginLine> line = base::DecodeJSON<loginLine>(text);
        if (!line) return;  // not one of the tool's event lines
        if (line->Event == "device_code") {
          const std::string& url = line->VerificationURIComplete.empty()
                                       ? line->VerificationURI
                                       : line->VerificationURIComplete;
          onEvent(LoginEvent{.UserCode = line->UserCode, .VerifyURL = url});
        } else if (line->Event == "success") {
          seen.succeeded = true;
        } else if (line->Event == "error") {
          seen.failure = line->Message;
        }
      },
      std::move(args), launcher);

  // RunStream reports a tool that never started as an error with nothing
  // read; the context ending or an overlong line are ends of a started run.
  const bool never_started =
      end.Err && !any_line && !ctx.Err() && !base::Is(*end.Err, ErrStreamLineTooLong);
  if (never_started) {
    onEvent(LoginEvent{.Done = true, .ErrMsg = end.Err->Text()});
    return;
  }
  onEvent(finalEvent(seen, end.Err.has_value() || end.ExitCode != 0));
}

}  // namespace qm
