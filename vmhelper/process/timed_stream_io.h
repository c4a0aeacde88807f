// Reading from and writing to a guest stream within a time budget, for the
// short exchanges of the guest services (the balloon answer, change batches).
//
//   std::string line;
//   auto err = vz::readWithin(fd, 2.0, 256, [&](char c) {
//     if (c == '\n') return false;  // stop at the line feed
//     line += c;
//     return true;
//   });
//   if (err) Fail(*err);  // "no end within 2 s", "more than 256 bytes", ...
//
// Both return no value on success and the error's text otherwise; they keep
// no state and block the calling thread (never the main queue).
#ifndef VMHELPER_PROCESS_TIMED_STREAM_IO_H_
#define VMHELPER_PROCESS_TIMED_STREAM_IO_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vz {

// Reads until keep says stop, the end of stream, or limit bytes (an error).
// REQUIRES: fd is non-blocking.
std::optional<std::string> readWithin(int fd, double seconds, std::size_t limit,
                                      const std::function<bool(char)>& keep);

// Writes all of text; makes fd non-blocking first.
std::optional<std::string> writeWithin(int fd, std::string_view text, double seconds);

}  // namespace vz

#endif  // VMHELPER_PROCESS_TIMED_STREAM_IO_H_
