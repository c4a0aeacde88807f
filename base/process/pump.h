// Moves bytes between the application and a child's pipes without blocking:
// writes a stdin string, collects outputs in memory, splits line streams.
// The owner polls the descriptors the pump lists and hands the results back:
//
//   std::vector<pollfd> fds;
//   while (!pump.Finished()) {
//     fds.clear();
//     pump.Fill(fds);
//     PollFor(fds, std::nullopt);
//     pump.Handle(fds);
//   }
//
// Internal to base/process.
//
// Thread-safety: none; one thread drives a pump at a time.
#ifndef BASE_PROCESS_PUMP_H_
#define BASE_PROCESS_PUMP_H_

#include <poll.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/process/command.h"
#include "base/process/fd.h"
#include "base/process/line_splitter.h"

namespace base::process_internal {

class Pump {
 public:
  enum Stream { kStdout = 0, kStderr = 1 };

  // Writes data to fd, then closes it.
  void SetInput(UniqueFd fd, std::string data);
  // Reads fd to its end as `to` says (kCollect or kLines).
  void SetOutput(Stream stream, UniqueFd fd, const OutputTo& to);

  // True when every stream has ended (or none was set).
  bool Finished() const;
  // Appends one entry per open stream; Handle takes the same entries back.
  void Fill(std::vector<pollfd>& fds);
  // Serves the entries that the last Fill appended, which must be the first
  // ones of fds (in the same order).
  void Handle(std::span<const pollfd> fds);
  // Closes every stream at once; an unfinished last line is dropped.
  void CloseAll();

  std::string TakeText(Stream stream);
  // Called (on the thread that drives the pump) when a collected stream
  // passes its cap, so the owner can end the child.
  void SetOnOverflow(std::function<void()> on_overflow) { on_overflow_ = std::move(on_overflow); }
  // The first stream failure: ErrLineTooLong, ErrOutputTooLarge or a read
  // error.
  const std::optional<Error>& StreamError() const { return stream_error_; }

 private:
  struct Output {
    UniqueFd fd;
    OutputTo::Mode mode = OutputTo::Mode::kCollect;
    std::string text;
    std::size_t cap = OutputTo::kNoCap;  // of text, for CollectFirst
    std::size_t max_bytes = 0;           // past it the stream fails
    LineFunc on_line;
    std::optional<LineSplitter> lines;
    std::vector<char> buf;
  };

  void ServeInput();
  void ServeOutput(Output& out);
  void EndOutput(Output& out);
  void NoteError(Error err);

  UniqueFd input_fd_;
  std::string input_;
  std::size_t input_done_ = 0;
  Output outputs_[2];
  std::vector<int> polled_;  // what each entry of the last Fill serves: -1 input, else a Stream
  std::optional<Error> stream_error_;
  std::function<void()> on_overflow_;
};

}  // namespace base::process_internal

#endif  // BASE_PROCESS_PUMP_H_
