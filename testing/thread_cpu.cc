#include "testing/thread_cpu.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qmtest {

long ThreadCpuTicks(std::string_view threadName) {
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != threadName) continue;
    std::ifstream stat(task.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // The fields after the command name, which may itself hold spaces;
    // utime and stime are the 14th and 15th.
    std::istringstream rest(line.substr(line.rfind(')') + 2));
    std::string field;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
      if (i == 14 || i == 15) total += std::stol(field);
    }
  }
  return total;
}

}  // namespace qmtest
