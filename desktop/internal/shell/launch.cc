#include "desktop/internal/shell/launch.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace qm::shell {

Launch LaunchFor(bool open, bool background) {
  if (open) return LaunchOpen;
  if (background) return LaunchBackground;
  return LaunchUnlessAtLogin;
}

bool IsTerminalsURL(std::string_view url) { return url == "quarrymint://terminals"; }

bool OpensAtLaunch(int launch, bool launched_at_login) {
  if (launch == LaunchOpen) return true;
  if (launch == LaunchBackground) return false;
  return !launched_at_login;
}

std::string LaunchLogLine(int launch, bool launched_at_login) {
  if (OpensAtLaunch(launch, launched_at_login)) return "launch: opening the window";
  // Only the default mode asks whether the session started us at login.
  if (launch != LaunchBackground && launch != LaunchOpen && launched_at_login) {
    return "launch: started at login, so the window stays closed";
  }
  return "launch: started with -background, so the window stays closed";
}

bool LaunchedAtLoginFrom(std::span<const std::string> args) {
  auto dashes = std::find(args.begin(), args.end(), "--");
  if (dashes == args.end()) return false;
  return std::find(std::next(dashes), args.end(), kAtLoginArgument) != args.end();
}

std::vector<std::string> OwnArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());
  return args;
}

}  // namespace qm::shell
