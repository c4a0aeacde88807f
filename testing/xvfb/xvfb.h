// A private X server for tests that open real windows: Xvfb on a display
// number the server picks itself, ended with the object.
//
//   if (!qmtest::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
//   auto x = qmtest::Xvfb::Start();
//   ASSERT_TRUE(x.has_value()) << x.error().Text();
//   env.push_back("DISPLAY=" + (*x)->Display());
//
// The server is asked to write its display number once it accepts clients
// (-displayfd), so no display number is guessed and no lock file is raced
// for, and nothing waits longer than the server takes to come up.
//
// Thread-safety: Display() may be called from any thread; the object is
// owned by one.
#ifndef TESTING_XVFB_XVFB_H_
#define TESTING_XVFB_XVFB_H_

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/process/process.h"

namespace qmtest {

class Xvfb {
 public:
  // The Xvfb program on PATH, or in the usual folders; nothing when it is
  // not installed.
  static std::optional<std::string> Installed();

  // Starts a server and waits until it accepts clients, at most timeout.
  static base::Expected<std::unique_ptr<Xvfb>> Start(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  // Ends the server and waits for it.
  ~Xvfb();

  // ":<n>".
  const std::string& Display() const { return display_; }

 private:
  Xvfb(base::Process process, std::string display, base::CancelFunc end);

  base::Process process_;
  std::string display_;
  base::CancelFunc end_;
};

}  // namespace qmtest

#endif  // TESTING_XVFB_XVFB_H_
