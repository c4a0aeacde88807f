#include "base/process/pump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace base::process_internal {

namespace {

// Reads per stream and round, so that one chatty stream cannot starve the
// others or the exit check of the loop that drives the pump.
constexpr int kReadsPerRound = 16;
// Bytes asked for per read.
constexpr std::size_t kChunk = 64 << 10;

}  // namespace

void Pump::SetInput(UniqueFd fd, std::string data) {
  input_ = std::move(data);
  input_done_ = 0;
  // Nothing to write: the child reads end of file at once.
  if (!input_.empty()) input_fd_ = std::move(fd);
}

void Pump::SetOutput(Stream stream, UniqueFd fd, const OutputTo& to) {
  Output& out = outputs_[stream];
  out.fd = std::move(fd);
  out.mode = to.mode();
  out.cap = to.cap();
  out.max_bytes = to.max_bytes();
  if (out.mode == OutputTo::Mode::kCollect && out.cap != OutputTo::kNoCap) out.buf.resize(kChunk);
  if (out.mode == OutputTo::Mode::kLines) {
    out.on_line = to.on_line();
    out.lines.emplace(to.limits().max, to.limits().initial);
    out.buf.resize(kChunk);
  }
}

bool Pump::Finished() const {
  return !input_fd_.valid() && !outputs_[kStdout].fd.valid() && !outputs_[kStderr].fd.valid();
}

void Pump::Fill(std::vector<pollfd>& fds) {
  polled_.clear();
  if (input_fd_.valid()) {
    fds.push_back({input_fd_.get(), POLLOUT, 0});
    polled_.push_back(-1);
  }
  for (int s : {kStdout, kStderr}) {
    if (outputs_[s].fd.valid()) {
      fds.push_back({outputs_[s].fd.get(), POLLIN, 0});
      polled_.push_back(s);
    }
  }
}

void Pump::Handle(std::span<const pollfd> fds) {
  for (std::size_t i = 0; i < polled_.size() && i < fds.size(); ++i) {
    if (fds[i].revents == 0) continue;
    if (polled_[i] < 0) {
      ServeInput();
    } else {
      ServeOutput(outputs_[polled_[i]]);
    }
  }
  polled_.clear();
}

void Pump::ServeInput() {
  while (input_fd_.valid() && input_done_ < input_.size()) {
    const ssize_t n =
        WriteNoSigpipe(input_fd_.get(), input_.data() + input_done_, input_.size() - input_done_);
    if (n >= 0) {
      input_done_ += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EAGAIN) return;
    // A child that stops reading early just does not want the rest.
    if (errno != EPIPE) NoteError(Error::FromErrno("write input", errno));
    break;
  }
  input_fd_.Reset();
  input_ = std::string();
}

void Pump::ServeOutput(Output& out) {
  for (int round = 0; round < kReadsPerRound && out.fd.valid(); ++round) {
    ssize_t n;
    if (out.mode == OutputTo::Mode::kCollect && out.cap != OutputTo::kNoCap) {
      // Past the cap the bytes are read and dropped.
      n = ::read(out.fd.get(), out.buf.data(), out.buf.size());
      if (n > 0 && out.text.size() < out.cap) {
        const std::size_t keep =
            std::min(static_cast<std::size_t>(n), out.cap - out.text.size());
        out.text.append(out.buf.data(), keep);
      }
    } else if (out.mode == OutputTo::Mode::kCollect) {
      const std::size_t old = out.text.size();
      // One byte past the cap tells a stream that stops exactly at it from
      // one that goes on.
      const std::size_t want = std::min(kChunk - 1, out.max_bytes - old) + 1;
      out.text.resize(old + want);
      n = ::read(out.fd.get(), out.text.data() + old, want);
      out.text.resize(old + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
      if (out.text.size() > out.max_bytes) {
        out.text.resize(out.max_bytes);
        NoteError(Error(&out == &outputs_[kStdout] ? "collect standard output"
                                                   : "collect standard error",
                        ErrOutputTooLarge));
        out.fd.Reset();
        if (on_overflow_) on_overflow_();
        return;
      }
    } else {
      n = ::read(out.fd.get(), out.buf.data(), out.buf.size());
      // After an over-long line the rest is read and dropped, so the child
      // never blocks on a full pipe.
      if (n > 0 && out.lines && !out.lines->Stopped() &&
          !out.lines->Feed(std::string_view(out.buf.data(), static_cast<std::size_t>(n)),
                           out.on_line)) {
        NoteError(ErrLineTooLong);
      }
    }
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return;
    if (n < 0) NoteError(Error::FromErrno("read output", errno));
    EndOutput(out);
  }
}

void Pump::EndOutput(Output& out) {
  if (out.lines && !out.lines->Stopped() && !out.lines->Finish(out.on_line)) {
    NoteError(ErrLineTooLong);
  }
  out.fd.Reset();
}

void Pump::CloseAll() {
  input_fd_.Reset();
  input_ = std::string();
  // A stream cut off here did not end: an unfinished last line is dropped
  // rather than handed on as if it were whole.
  for (Output& out : outputs_) out.fd.Reset();
}

std::string Pump::TakeText(Stream stream) { return std::move(outputs_[stream].text); }

void Pump::NoteError(Error err) {
  if (!stream_error_) stream_error_ = std::move(err);
}

}  // namespace base::process_internal
