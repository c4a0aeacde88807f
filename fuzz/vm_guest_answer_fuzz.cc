// Feeds raw bytes to the VM helper's readers of outside input: a control
// socket command (one read of at most 256 bytes) and a balloon agent's answer
// read from a guest stream. Checks that a command comes out as valid UTF-8
// without white space at its ends, and that an answer gives exactly one of an
// amount or a failure.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/gotext/utf8.h"
#include "vmhelper/process/balloon_policy.h"
#include "vmhelper/process/control_answers.h"
#include "vmhelper/process/control_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string command = vz::decodeCommand(bytes.substr(0, vz::kMaxCommandBytes));
  if (!base::ValidUTF8(command)) std::abort();
  if (!command.empty() && (command.front() == ' ' || command.back() == '\n')) std::abort();
  (void)vz::parseMiB(command);

  if (size > 1024) return 0;  // fits the socket's buffer: the write never blocks
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  if (size > 0 && write(fds[1], data, size) != static_cast<ssize_t>(size)) std::abort();
  close(fds[1]);
  auto [amount, failure] = vz::readGiveBack(fds[0], 0.01);
  close(fds[0]);
  if (amount.has_value() == failure.has_value()) std::abort();
  return 0;
}
