// The process's application log.
//
// Every component writes its lines here; the entry points the log at
// desktop.log once at start, and until then lines go to standard error:
//
//   base::Logf("bridge <- {}#{}", fn, id);
//
//   // At start, once:
//   auto writer = base::LogWriter::OpenFile(home + "/desktop.log");
//   if (writer) base::SetLogWriter(std::move(*writer));
//
// The writer is the one piece of process-wide state here, like the standard
// streams: it is swapped atomically, and a line being written while it is
// swapped reaches the old writer whole.
//
// Thread-safety: all functions may be called from any thread.
#ifndef BASE_LOG_LOG_H_
#define BASE_LOG_LOG_H_

#include <fmt/format.h>

#include <memory>
#include <string_view>
#include <utility>

#include "base/files/log_writer.h"

namespace base {

// Writes message as one stamped line. A failing sink is ignored: a log line
// must never fail the work that wrote it.
void Log(std::string_view message);

template <typename... Args>
void Logf(fmt::format_string<Args...> format, Args&&... args) {
  Log(fmt::format(format, std::forward<Args>(args)...));
}

// Makes writer the log's destination and gives back the previous one (null
// while the log still went to standard error). A null writer restores
// standard error.
std::shared_ptr<LogWriter> SetLogWriter(std::shared_ptr<LogWriter> writer);

}  // namespace base

#endif  // BASE_LOG_LOG_H_
