// Starting programs the application does not wait for: a program that must
// outlive the application, and the desktop's opener for paths and web
// addresses.
//
//   qm::DetachedStarter start = qm::StartDetached;  // the host record's starter
//   base::Expected<> ok = start(env, "/", "/usr/bin/helper", {"--finish"});
//   ok = qm::OpenPath(home + "/desktop.log");
//   ok = qm::OpenURL("https://example.com/docs");   // only plain web addresses
//
// Each returns the start error only. Children run in a session of their own
// and are reaped by a helper thread when they end, never waited for here.
//
// Thread-safety: every function may be called from any thread.
#ifndef DESKTOP_INTERNAL_QM_STARTERS_H_
#define DESKTOP_INTERNAL_QM_STARTERS_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/process/command.h"

namespace qm {

// Starts program with args, exactly env as its environment and dir as its
// working folder; the program outlives the application.
using DetachedStarter = std::function<base::Expected<>(
    const std::vector<std::string>& env, const std::string& dir, const std::string& program,
    const std::vector<std::string>& args)>;

// The one DetachedStarter: a session of its own (away from the
// application's process group and terminal), standard streams on
// /dev/null, and the process handle let go of at once.
base::Expected<> StartDetached(const std::vector<std::string>& env, const std::string& dir,
                               const std::string& program, const std::vector<std::string>& args);

// The desktop's opener of files, folders and addresses; it takes one
// argument.
inline constexpr std::string_view systemOpener = "xdg-open";

// Opens path with the desktop's opener. The path is made absolute first, so
// that no path can reach the opener as an option ("-x" becomes
// "<working folder>/-x"). An empty path is refused.
base::Expected<> OpenPath(std::string_view path);

// Opens url with the desktop's opener, once it has passed WebLink (plain
// http and https addresses only); refused with ErrNotAWebLink otherwise.
base::Expected<> OpenURL(std::string_view url);

// OpenPath and OpenURL with another opener program (tests use a recorder).
base::Expected<> openPathWith(std::string_view opener, std::string_view path);
base::Expected<> openURLWith(std::string_view opener, std::string_view url);

// Starts cmd with the background context and lets go of it: a helper
// thread reaps it when it ends. Returns the start error only.
base::Expected<> startUnwaited(const base::Command& cmd);

}  // namespace qm

#endif  // DESKTOP_INTERNAL_QM_STARTERS_H_
