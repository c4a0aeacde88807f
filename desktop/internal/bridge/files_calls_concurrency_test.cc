// A transfer call racing a switch of the Files route.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/internal/bridge/files_calls_test_util.h"

namespace qm::bridge {
namespace {

TEST(FilesCallsTest, ATransferCallAfterTheRouteHidOnlySaysSo) {
  FilesApp a;
  a.setFiles(true);
  // Hidden and shown again many times while calls arrive: each call either
  // ran wholly before a switch, was refused by the gate, or saw the route
  // hidden; nothing else.
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    for (int i = 0; i < 50 && !stop; ++i) a.setFiles(i % 2 == 1);
    a.setFiles(true);
  });
  for (int i = 0; i < 50; ++i) {
    const std::string answer = SendCall(*a.app, a.rec, "fileTransferAction", R"(["resume","host-1"])");
    EXPECT_TRUE(answer == "true,true" || answer == refused("fileTransferAction") ||
                answer.find("the Files route is hidden") != std::string::npos)
        << answer;
  }
  stop = true;
  toggler.join();
}

}  // namespace
}  // namespace qm::bridge
