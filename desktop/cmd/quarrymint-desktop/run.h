// The start of quarrymint-desktop: a command verb, or the application run
// (flags, app log, the core, the page and the shell, which then owns the
// main thread):
//
//   int main(int argc, char** argv) { return qm::quarrymint_desktop::Main(argc, argv); }
//
// Thread-safety: Main runs on the process's main thread, once.
#ifndef DESKTOP_CMD_QUARRYMINT_DESKTOP_RUN_H_
#define DESKTOP_CMD_QUARRYMINT_DESKTOP_RUN_H_

namespace qm::quarrymint_desktop {

// The process: returns its exit code.
// REQUIRES: called from main, on the main thread.
int Main(int argc, char** argv);

}  // namespace qm::quarrymint_desktop

#endif  // DESKTOP_CMD_QUARRYMINT_DESKTOP_RUN_H_
