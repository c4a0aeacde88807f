#include "testing/fake_tool/fake_tool.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include "base/error.h"
#include "base/files/files.h"
#include "base/unique_fd.h"

namespace qmtest {
namespace {

[[noreturn]] void Die(const std::string& what, const base::Error& err) {
  std::fprintf(stderr, "qmtest::FakeTool: %s: %s\n", what.c_str(), err.Text().c_str());
  std::abort();
}

[[noreturn]] void DieErrno(const std::string& what) {
  Die(what, base::Error::FromErrno("", errno));
}

// Plain writes: nothing here needs to survive a crash, and syncing every
// file would make tests slow.
void WriteFile(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
  base::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (!fd.valid()) DieErrno("create " + path);
  if (base::Expected<> ok = base::WriteAll(fd.get(), bytes); !ok) Die("write " + path, ok.error());
  if (fchmod(fd.get(), mode) != 0) DieErrno("chmod " + path);
  if (base::Expected<> ok = fd.Close(); !ok) Die("close " + path, ok.error());
}

// Written beside and renamed into place, so that a run starting meanwhile
// reads the old file or the new one, never half of one.
void ReplaceFile(const std::string& path, std::string_view bytes, mode_t mode = 0644) {
  std::string tmp = path + ".fake-tool-tmp";
  WriteFile(tmp, bytes, mode);
  if (rename(tmp.c_str(), path.c_str()) != 0) DieErrno("rename " + tmp);
}

void MakeDir(const std::string& path) {
  if (base::Expected<> ok = base::MakeDirs(path, 0700); !ok) Die("create folder", ok.error());
}

std::vector<std::string> SplitNul(std::string_view data) {
  std::vector<std::string> out;
  while (!data.empty()) {
    std::size_t end = data.find('\0');
    if (end == std::string_view::npos) end = data.size();
    out.emplace_back(data.substr(0, end));
    data.remove_prefix(std::min(end + 1, data.size()));
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> Invocation::Env(std::string_view key) const {
  for (const std::string& entry : env) {
    if (entry.size() > key.size() && entry.starts_with(key) && entry[key.size()] == '=') {
      return entry.substr(key.size() + 1);
    }
  }
  return std::nullopt;
}

FakeTool::FakeTool() : FakeTool("", "qm") {}

FakeTool::FakeTool(const std::string& dir, const std::string& name)
    : root_("qm-fake-tool-"), state_(root_.Join("state")) {
  MakeDir(state_ + "/calls");
  MakeDir(state_ + "/replies");
  dir_ = dir.empty() ? root_.Join("bin") : dir;
  if (dir.empty()) MakeDir(dir_);
  path_ = InstallAs(dir_, name);
}

std::string FakeTool::InstallAs(const std::string& dir, const std::string& name) const {
  std::string path = dir + "/" + name;
  ReplaceFile(path, FakeToolScript(state_), 0755);
  return path;
}

std::string FakeTool::PathPrepended(std::string_view path_value) const {
  if (path_value.empty()) return dir_;
  return dir_ + ":" + std::string(path_value);
}

void FakeTool::WriteSideFiles(const AnswerCode& answer) {
  for (const auto& [path, bytes] : answer.side_files) {
    MakeDir(path.substr(0, path.find_last_of('/')));
    WriteFile(path, bytes);
  }
}

void FakeTool::WriteRulesLocked() {
  std::string text = "pick() {\n" + picks_;
  if (!default_answer_.empty()) text += "  rule=default\n";
  text += "}\n" + answers_ + default_answer_;
  ReplaceFile(state_ + "/rules.sh", text);
}

void FakeTool::On(const Match& match, const Reply& reply) {
  std::lock_guard lock(mu_);
  std::string rule = std::to_string(rules_++);
  AnswerCode answer = MakeAnswerCode(reply, rule, state_ + "/replies/" + rule);
  WriteSideFiles(answer);
  picks_ += PickCode(match, rule);
  answers_ += answer.code;
  WriteRulesLocked();
}

void FakeTool::Default(const Reply& reply) {
  std::lock_guard lock(mu_);
  // A folder of its own per default: a run still answering by the previous
  // default may be reading its files.
  AnswerCode answer =
      MakeAnswerCode(reply, "default", fmt::format("{}/replies/default{}", state_, defaults_++));
  WriteSideFiles(answer);
  default_answer_ = answer.code;
  WriteRulesLocked();
}

std::vector<std::vector<std::string>> FakeTool::InvocationArgs() const {
  std::vector<std::vector<std::string>> out;
  for (Invocation& i : Invocations()) out.push_back(std::move(i.args));
  return out;
}

std::vector<Invocation> FakeTool::Invocations() const {
  const std::string calls = state_ + "/calls";
  std::vector<int> numbers;
  const int firstKept = first_kept_.load();
  if (DIR* d = opendir(calls.c_str())) {
    while (const dirent* e = readdir(d)) {
      char* end = nullptr;
      long n = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && std::string_view(end) == ".ready" && n >= firstKept) {
        numbers.push_back(static_cast<int>(n));
      }
    }
    closedir(d);
  }
  std::sort(numbers.begin(), numbers.end());

  std::vector<Invocation> out;
  for (int n : numbers) {
    std::string rec = fmt::format("{}/{}.", calls, n);
    auto read = [&rec](const char* name) { return base::ReadFile(rec + name).value_or(""); };
    Invocation inv;
    inv.program = read("program");
    inv.args = SplitNul(read("argv"));
    inv.env = SplitNul(read("environ"));
    inv.cwd = read("cwd");
    if (!inv.cwd.empty() && inv.cwd.back() == '\n') inv.cwd.pop_back();
    inv.pid = std::atoi(read("pid").c_str());
    if (Exists(rec + "stdin_done")) inv.input = read("stdin");
    if (Exists(rec + "filemode")) {
      const std::string mode = read("filemode");
      inv.file = Invocation::NamedFile{
          read("file"), static_cast<unsigned>(std::strtoul(mode.c_str(), nullptr, 8))};
    }
    inv.finished = Exists(rec + "finished");
    out.push_back(std::move(inv));
  }
  return out;
}

bool FakeTool::WaitForInvocations(const base::Context& ctx, std::size_t n) const {
  // A finished record's ".ready" file lands in the calls folder: the wait
  // sleeps until the folder changes instead of polling it, so a fixture
  // that waits for runs all day costs nothing while the tool is idle. The
  // round's bound also notices the end of ctx.
  constexpr int kRoundMs = 100;
  const std::string calls = state_ + "/calls";
  while (true) {
    base::UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    const bool watching =
        watch.get() >= 0 &&
        ::inotify_add_watch(watch.get(), calls.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    if (Invocations().size() >= n) return true;
    if (ctx.Done()) return false;
    if (!watching) {
      if (!ctx.Wait(std::chrono::milliseconds(2))) return false;
      continue;
    }
    pollfd ready{watch.get(), POLLIN, 0};
    ::poll(&ready, 1, kRoundMs);
  }
}

void FakeTool::ClearInvocations() {
  // Runs number themselves by claims that stay in the folder, so every run
  // claimed so far, finished or not, is below the next number; the records
  // stay where a run still going on writes them.
  const std::string calls = state_ + "/calls";
  int next = 0;
  if (DIR* d = opendir(calls.c_str())) {
    while (const dirent* e = readdir(d)) {
      char* end = nullptr;
      long n = std::strtol(e->d_name, &end, 10);
      if (end != e->d_name && std::string_view(end) == ".claim") {
        next = std::max(next, static_cast<int>(n) + 1);
      }
    }
    closedir(d);
  }
  first_kept_ = next;
}

}  // namespace qmtest
