/*
 * Turns a FakeAttach script into the child's command line. A field left at its default adds no
 * option, except the exit status, which is passed even when it is 0.
 */
#include "testing/fake_attach/fake_attach.h"

#include <string>

namespace qmtest {

std::string FakeAttachChildPath() { return QM_FAKE_ATTACH_CHILD; }

std::vector<std::string> FakeAttachArgs(const FakeAttach& script) {
  std::vector<std::string> args = {FakeAttachChildPath()};
  if (!script.greet.empty()) args.insert(args.end(), {"--greet", script.greet});
  if (!script.stderr_text.empty()) args.insert(args.end(), {"--stderr", script.stderr_text});
  if (script.stderr_bytes > 0) {
    args.insert(args.end(), {"--stderr-bytes", std::to_string(script.stderr_bytes)});
  }
  args.insert(args.end(), {"--exit", std::to_string(script.exit_code)});
  if (script.no_read) args.push_back("--no-read");
  // A version of zero or below counts as not asked for and adds nothing.
  if (script.panes > 0) args.insert(args.end(), {"--panes", std::to_string(script.panes)});
  return args;
}

Reply FakeAttachReply(const FakeAttach& script) { return Reply{.exec = FakeAttachArgs(script)}; }

}  // namespace qmtest
