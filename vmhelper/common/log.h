// helper.log and the fatal-error path, shared by every part of the helper.
//
//   vz::openLog("helper.log");              // once, at start-up
//   vz::log("vmm: " + reason);              // any thread
//   if (!ok) vz::die("read vm.json: " + e);  // any thread; never returns
//
// Lines read "2026-12-15T06:12:26Z message\n" (UTC, to the second). A message
// is written as given: one that holds newlines spans several lines. Before
// openLog (or when helper.log could not be opened) lines are dropped. A write
// that fails is dropped too: logging never ends the process or changes how it
// ends.
//
// The log is process-wide, like the standard streams: its descriptor, the
// lock that serialises writes and the hook a fatal end runs are the only
// state here.
//
// Thread-safety: every function may be called from any thread; the line is
// formatted by the caller and only the write is serialised.
#ifndef VMHELPER_COMMON_LOG_H_
#define VMHELPER_COMMON_LOG_H_

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace vz {

// Opens path for appending (created when missing) as the log. False when it
// could not be opened; logging then stays off.
bool openLog(const std::string& path);

void log(std::string_view message);

// Logs "fatal: " and the message, runs the fatal hook with it, writes the
// message and a newline to standard error and ends the process with status 1.
[[noreturn]] void die(std::string_view message);

// What die does before the process ends, besides logging: the helper writes
// "failed" with the message to state.json. The hook runs on the dying thread
// and must not die itself.
// REQUIRES: set during start-up, before any thread that may die starts.
void setFatalHook(std::function<void(const std::string& message)> hook);

// Ends the process with status at once: no destructors run, so threads that
// still copy bytes cannot touch freed state.
[[noreturn]] void exitProcess(int status);

// One log line for message at time t.
std::string formatLogLine(std::chrono::system_clock::time_point t, std::string_view message);

}  // namespace vz

#endif  // VMHELPER_COMMON_LOG_H_
