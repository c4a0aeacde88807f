// Writes the names of the page calls the core serves, one a line, in byte
// order. The page's call contract is checked against this list, so a page
// that calls a name the core does not serve fails the build.
//
//   qm-bridge-calls > bridge-calls.txt
//
// The App is built and never started: building it fills its call table and
// starts nothing.
#include <cstdio>
#include <memory>
#include <string>

#include "desktop/internal/bridge/app.h"

int main() {
  std::unique_ptr<qm::bridge::App> app = qm::bridge::New(qm::bridge::Host{});
  for (const std::string& name : app->CallNames()) std::printf("%s\n", name.c_str());
  app->Close();
  return std::fflush(stdout) == 0 ? 0 : 1;
}
