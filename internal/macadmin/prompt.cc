// The administrator prompt and the mapping of its failures.
#include <fmt/format.h>

#include <cctype>
#include <charconv>

#include "base/gotext/space.h"
#include "base/process/process.h"
#include "internal/macadmin/macadmin.h"

namespace qm::macadmin {

namespace {

constexpr int kCanceledCode = -128;
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecRefused = 127;

// For "helper said no (1)" code is 1 and at is 14, the length of the message left once the code is
// cut off.
struct TrailingCode {
  int code = 0;
  // Where the pattern (with the white space before it) begins.
  std::size_t at = 0;
};

// "(<number>)" at the very end of text, with optional white space before it.
std::optional<TrailingCode> trailingCode(std::string_view text) {
  // Callers trim the text first; a newline after the bracket would otherwise hide the code.
  if (!text.ends_with(')')) return std::nullopt;
  std::size_t i = text.size() - 1;
  const std::size_t digitsEnd = i;
  while (i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]))) --i;
  // Brackets without digits, as in "()" or "(-)", are ordinary text.
  if (i == digitsEnd) return std::nullopt;
  std::size_t start = i;
  if (start > 0 && text[start - 1] == '-') --start;
  if (start == 0 || text[start - 1] != '(') return std::nullopt;
  int code = 0;
  // Starts at the sign, if there is one. A number too large for int is reported as an error, so
  // "(99999999999)" counts as text and not as a wrapped code.
  const auto [end, ec] = std::from_chars(text.data() + start, text.data() + digitsEnd, code);
  if (ec != std::errc() || end != text.data() + digitsEnd) return std::nullopt;
  // The bracket test above guarantees that start is at least 1.
  std::size_t at = start - 1;
  while (at > 0 && std::isspace(static_cast<unsigned char>(text[at - 1]))) --at;
  return TrailingCode{code, at};
}

// The output without its "execution error: " lead and its code.
std::string messageOf(std::string_view text) {
  if (const std::optional<TrailingCode> code = trailingCode(text)) text = text.substr(0, code->at);
  constexpr std::string_view lead = "execution error: ";
  // Drops whatever stands before the lead as well: "0:1: execution error: helper said no" leaves
  // "helper said no".
  if (const std::size_t at = text.find(lead); at != std::string_view::npos) {
    text = text.substr(at + lead.size());
  }
  return std::string(text);
}

}  // namespace

std::string ExitError::Text() const {
  if (!Message.empty()) return Message;
  return fmt::format("the script that runs as root exited with status {}", Code);
}

// Keeps the text as it is and adds ErrScriptFailed only as something base::Is can find.
base::Error ExitError::AsError() const { return base::Error(Text()).Also(ErrScriptFailed); }

std::optional<ExitError> ScriptExit(std::string_view output) {
  const std::string_view text = base::TrimSpace(output);
  const std::optional<TrailingCode> code = trailingCode(text);
  if (!code || code->code == kCanceledCode) return std::nullopt;
  return ExitError{.Code = code->code, .Message = messageOf(text)};
}

base::Expected<> Error(std::string_view output, const std::optional<base::Error>& err) {
  if (!err) return {};
  const std::string_view text = base::TrimSpace(output);
  const std::optional<TrailingCode> code = trailingCode(text);
  if (code && code->code == kCanceledCode) return base::Fail(ErrCanceled);
  // ScriptExit cannot be empty here: it reads the same trimmed text, which has a code, and -128
  // has already been handled.
  if (code) return base::Fail(ScriptExit(text)->AsError());
  std::string message = messageOf(text);
  if (!message.empty()) return base::Fail(std::move(message));
  return base::Fail("osascript", *err);
}

base::Expected<> PkexecError(std::string_view output, const base::ExitStatus& status) {
  if (status.Success()) return {};
  if (status.Exited() && status.Code() == kPkexecDismissed) return base::Fail(ErrCanceled);
  if (status.Exited() && status.Code() == kPkexecRefused) return base::Fail(ErrNoPrompt);
  // Past this line the status is a real exit, so Code has a meaning for the ExitError below.
  if (!status.Exited()) return base::Fail("pkexec", base::Error(status.Text()));
  return base::Fail(
      ExitError{.Code = status.Code(), .Message = std::string(base::TrimSpace(output))}.AsError());
}

base::Expected<> Run(const base::Context& ctx, const std::string& script) {
  base::Command cmd;
  cmd.program = "pkexec";
  // The script is one argument, so sh is the first shell to read its quotes and semicolons.
  cmd.args = {"--disable-internal-agent", "/bin/sh", "-c", script};
  const base::RunResult r = base::Run(ctx, cmd);
  // Comes before the status so that a run ended by its context reports the context's error, not
  // the signal that killed it.
  if (r.killed) {
    if (std::optional<base::Error> done = ctx.Err()) return base::Fail("pkexec", *done);
  }
  if (!r.status) return base::Fail("pkexec", r.status.error());
  // Output comes first and errors after it, whatever order they were written in.
  return PkexecError(r.stdout_text + r.stderr_text, *r.status);
}

}  // namespace qm::macadmin
