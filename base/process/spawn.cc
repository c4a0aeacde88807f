#include "base/process/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <vector>

#include "base/process/environment.h"
#include "base/process/look_path.h"

extern char** environ;

namespace base::process_internal {

namespace {

// posix_spawn_file_actions_t and posix_spawnattr_t, destroyed on every path.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The C strings of strings, with the closing null pointer.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

Error StartError(const Command& cmd, Error cause) {
  std::string sentence = "start \"";
  sentence += cmd.program;
  sentence += '"';
  return Error(std::move(sentence), std::move(cause));
}

Expected<> CheckText(const Command& cmd) {
  bool bad = HasNul(cmd.program) || HasNul(cmd.dir);
  for (const auto& a : cmd.args) bad = bad || HasNul(a);
  if (cmd.env) {
    for (const auto& e : *cmd.env) bad = bad || HasNul(e);
  }
  if (bad) {
    return Fail(
        StartError(cmd, Error::FromErrno("argument, environment or folder holds NUL", EINVAL)));
  }
  return {};
}

// Arranges for the child's descriptor target to be child_end, which the
// parent closes once the child has started.
int Dup2(SpawnSetup& setup, const UniqueFd& child_end, int target) {
  return posix_spawn_file_actions_adddup2(&setup.actions, child_end.get(), target);
}

int DevNull(SpawnSetup& setup, int target, int flags) {
  return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null", flags, 0);
}

// Pipes for one output stream, or nothing when the stream needs none.
Expected<> WireOutput(SpawnSetup& setup, const OutputTo& to, int target, UniqueFd& parent_end,
                      UniqueFd& child_end) {
  switch (to.mode()) {
    case OutputTo::Mode::kInherit:
      return {};
    case OutputTo::Mode::kDiscard:
      if (const int rc = DevNull(setup, target, O_WRONLY); rc != 0) {
        return Fail(Error::FromErrno("redirect output", rc));
      }
      return {};
    case OutputTo::Mode::kCollect:
    case OutputTo::Mode::kPipe:
    case OutputTo::Mode::kLines:
      break;
  }
  auto pipe = MakePipe();
  if (!pipe) return Fail(pipe.error());
  if (auto ok = SetNonBlocking(pipe->read.get()); !ok) return ok;
  parent_end = std::move(pipe->read);
  child_end = std::move(pipe->write);
  if (const int rc = Dup2(setup, child_end, target); rc != 0) {
    return Fail(Error::FromErrno("redirect output", rc));
  }
  return {};
}

Expected<> WireInput(SpawnSetup& setup, const InputFrom& from, UniqueFd& parent_end,
                     UniqueFd& child_end) {
  switch (from.mode()) {
    case InputFrom::Mode::kInherit:
      return {};
    case InputFrom::Mode::kEmpty:
      if (const int rc = DevNull(setup, 0, O_RDONLY); rc != 0) {
        return Fail(Error::FromErrno("redirect input", rc));
      }
      return {};
    case InputFrom::Mode::kString:
    case InputFrom::Mode::kPipe:
      break;
  }
  auto pipe = MakePipe();
  if (!pipe) return Fail(pipe.error());
  if (auto ok = SetNonBlocking(pipe->write.get()); !ok) return ok;
  parent_end = std::move(pipe->write);
  child_end = std::move(pipe->read);
  if (const int rc = Dup2(setup, child_end, 0); rc != 0) {
    return Fail(Error::FromErrno("redirect input", rc));
  }
  return {};
}

// posix_spawn reports a failed chdir and a failed exec alike; tell them
// apart by looking at the folder, so that the message names the right one.
Error SpawnFailure(const Command& cmd, int err) {
  if (!cmd.dir.empty() && (err == ENOENT || err == ENOTDIR || err == EACCES)) {
    struct stat st;
    if (::stat(cmd.dir.c_str(), &st) != 0) {
      return StartError(cmd, Error::FromErrno("chdir " + cmd.dir, errno));
    }
    if (!S_ISDIR(st.st_mode)) return StartError(cmd, Error::FromErrno("chdir " + cmd.dir, ENOTDIR));
  }
  return StartError(cmd, Error::FromErrno("", err));
}

}  // namespace

Expected<Child> SpawnChild(const Command& cmd) {
  if (auto ok = CheckText(cmd); !ok) return Fail(ok.error());
  auto path = cmd.program.find('/') == std::string::npos
                  ? LookPath(cmd.program, cmd.search_path, cmd.dir)
                  : Expected<std::string>(cmd.program);
  if (!path) return Fail(StartError(cmd, path.error()));

  std::vector<std::string> argv_strings;
  argv_strings.reserve(cmd.args.size() + 1);
  argv_strings.push_back(cmd.program);
  argv_strings.insert(argv_strings.end(), cmd.args.begin(), cmd.args.end());
  std::vector<char*> argv = CStrings(argv_strings);

  std::vector<std::string> env_strings;
  std::vector<char*> envp;
  char** env = environ;
  if (cmd.env) {
    env_strings = DedupEnv(*cmd.env);
    envp = CStrings(env_strings);
    env = envp.data();
  }

  SpawnSetup setup;
  Child child;
  UniqueFd stdin_child;
  UniqueFd stdout_child;
  UniqueFd stderr_child;
  if (!cmd.dir.empty()) {
    if (const int rc = posix_spawn_file_actions_addchdir_np(&setup.actions, cmd.dir.c_str());
        rc != 0) {
      return Fail(StartError(cmd, Error::FromErrno("set working folder", rc)));
    }
  }
  if (auto ok = WireInput(setup, cmd.stdin_from, child.stdin_write, stdin_child); !ok) {
    return Fail(StartError(cmd, ok.error()));
  }
  if (auto ok = WireOutput(setup, cmd.stdout_to, 1, child.stdout_read, stdout_child); !ok) {
    return Fail(StartError(cmd, ok.error()));
  }
  if (auto ok = WireOutput(setup, cmd.stderr_to, 2, child.stderr_read, stderr_child); !ok) {
    return Fail(StartError(cmd, ok.error()));
  }
  // Our own descriptors are close-on-exec; this also keeps back those that
  // other code of the application opened without the flag.
  if (const int rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3); rc != 0) {
    return Fail(StartError(cmd, Error::FromErrno("close descriptors", rc)));
  }

  // The child starts with no blocked signals and default dispositions, so
  // that a SIGPIPE or SIGINT the application ignores still works in it.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigfillset(&all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (cmd.new_session) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setsigmask(&setup.attr, &none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setflags(&setup.attr, flags);

  // glibc's posix_spawn reports exec failures itself and reaps the failed
  // child, so an error here leaves no process behind.
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path->c_str(), &setup.actions, &setup.attr, argv.data(), env);
  if (rc != 0) return Fail(SpawnFailure(cmd, rc));
  child.pid = pid;
  child.own_group = cmd.new_session;
  return child;
}

}  // namespace base::process_internal
