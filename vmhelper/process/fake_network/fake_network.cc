// A stand-in for the network helper process in tests: appends one line about
// how it was started to the file named by its first argument, then behaves
// as its second argument says:
//
//   fake-network RECORD exit    exits with status 1 at once
//   fake-network RECORD wait    waits for end of file on stdin, notes "eof", exits 0
//   fake-network RECORD sleep   waits for a signal (SIGTERM ends it)
//
// The line: "run pid=P marker=0|1 sigterm=default|other fds=0,1,... dgram=3,4
// frames=x,y argv=a|b|c", where frames holds the first datagram waiting on
// each datagram socket ("-" for none).
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

void append(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  (void)!write(fd, text.data(), text.size());
  close(fd);
}

std::string join(const std::vector<int>& v) {
  std::string out;
  for (int n : v) out += (out.empty() ? "" : ",") + std::to_string(n);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  std::vector<int> fds, dgram;
  std::string frames;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      if (fd == dirfd(d)) continue;
      fds.push_back(fd);
      int type = 0;
      socklen_t len = sizeof type;
      if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM) {
        dgram.push_back(fd);
      }
    }
    closedir(d);
  }
  std::sort(fds.begin(), fds.end());
  std::sort(dgram.begin(), dgram.end());
  for (int fd : dgram) {
    char buf[64];
    ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    frames += (frames.empty() ? "" : ",") + (n > 0 ? std::string(buf, n) : std::string("-"));
  }
  struct sigaction sa {};
  sigaction(SIGTERM, nullptr, &sa);
  std::string args;
  for (int i = 0; i < argc; ++i) args += (i ? "|" : "") + std::string(argv[i]);
  std::string line = "run pid=" + std::to_string(getpid()) +
                     " marker=" + (getenv("QUARRYMINT_VZ_REBOOTED") ? "1" : "0") +
                     " sigterm=" + (sa.sa_handler == SIG_DFL ? "default" : "other") +
                     " fds=" + join(fds) + " dgram=" + join(dgram) + " frames=" + frames +
                     " argv=" + args + "\n";
  append(argv[1], line);
  (void)!write(1, "network helper says hello\n", 26);
  std::string mode = argv[2];
  if (mode == "exit") return 1;
  if (mode == "wait") {
    char c;
    while (read(0, &c, 1) > 0) {
    }
    append(argv[1], "eof\n");
    return 0;
  }
  for (;;) pause();
}
