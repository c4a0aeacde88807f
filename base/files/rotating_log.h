// A log file kept to a size: once it has grown past a bound it is kept as
// name.1 (an older name.1 goes) and a new one is started, so a log written
// without end takes at most about twice its bound on disk.
//
//   auto sink = base::RotatingFileSink(home + "/desktop.log", 8 << 20, 0600);
//   if (sink) base::SetLogWriter(std::make_unique<base::LogWriter>(std::move(*sink)));
//
// Thread-safety: the sink may be called from any thread; calls are
// serialised.
#ifndef BASE_FILES_ROTATING_LOG_H_
#define BASE_FILES_ROTATING_LOG_H_

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/files/log_writer.h"

namespace base {

// The file at path, when there is one, becomes path + ".1"; an older file of
// that name goes.
void KeepPrevious(const std::string& path);

// A sink appending to the file at path as AppendFileSink does, which moves
// the file aside (KeepPrevious) before a line once the file holds maxBytes
// or more. Another process that moved it first is followed to the new file.
Expected<LogSink> RotatingFileSink(const std::string& path, std::uint64_t maxBytes,
                                   mode_t mode = 0644);

}  // namespace base

#endif  // BASE_FILES_ROTATING_LOG_H_
