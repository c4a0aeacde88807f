// A store for tests: a fake clock, ids "id-1", "id-2", ... and a file that
// stays in memory unless a test gives a real path.
#ifndef DESKTOP_INTERNAL_BRIDGE_ERRORLOG_TEST_STORE_H_
#define DESKTOP_INTERNAL_BRIDGE_ERRORLOG_TEST_STORE_H_

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "desktop/internal/bridge/errorlog/store.h"
#include "testing/fake_clock.h"

namespace qm::errorlog::testutil {

struct TestStore {
  qmtest::FakeClock clock;
  std::shared_ptr<std::atomic<int>> ids = std::make_shared<std::atomic<int>>(0);
  // What each write of the in-memory file got.
  std::shared_ptr<std::vector<std::string>> writes = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<Store> store;

  TestStore() { store = OpenStore(options("")).first; }

  // Options with the fake clock and counting ids; an empty path keeps the
  // file in memory.
  Options options(std::string path) const {
    Options o{.Path = std::move(path), .Now = clock.NowFunc()};
    o.NewID = [ids = ids] { return "id-" + std::to_string(++*ids); };
    if (o.Path.empty()) {
      o.Write = [writes = writes](const std::string&, std::string_view bytes) -> base::Expected<> {
        writes->emplace_back(bytes);
        return {};
      };
    }
    return o;
  }
};

}  // namespace qm::errorlog::testutil

#endif  // DESKTOP_INTERNAL_BRIDGE_ERRORLOG_TEST_STORE_H_
