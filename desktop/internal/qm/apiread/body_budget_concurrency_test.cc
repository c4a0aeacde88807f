// The budget the answer bodies being read at once share, against the fake
// daemon on a real unix socket: one read holds part of it mid-body while
// another asks for room.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "desktop/internal/qm/apiread/body_budget.h"
#include "desktop/internal/qm/apiread/errors.h"
#include "desktop/internal/qm/apiread/exchange.h"
#include "testing/fake_daemon/fake_daemon.h"

namespace qm::apiread {
namespace {

using namespace std::chrono_literals;
using qmtest::FakeDaemon;
using qmtest::Response;
using qmtest::Route;
using ::testing::HasSubstr;

// The hog leaves 64 - 40 = 24 KiB free: enough for the 16 KiB body below, too little for the 32
// KiB one.
constexpr std::size_t kTotal = 64 * 1024;
constexpr std::size_t kHog = 40 * 1024;

localapi::Request Get(std::string target) {
  return localapi::Request{.Method = "GET", .Target = std::move(target)};
}

// Holds a streamed body after its first kilobyte until it is opened.
struct Gate {
  std::mutex mu;
  std::condition_variable opened_cv;
  bool opened = false;
  void Open() {
    {
      std::lock_guard lock(mu);
      opened = true;
    }
    opened_cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu);
    // Bounded, so a gate nobody opens delays the body by ten seconds instead of hanging the test;
    // the body then goes on as if it had been opened.
    opened_cv.wait_for(lock, std::chrono::seconds(10), [&] { return opened; });
  }
};

// A body of n bytes of 'h' whose second part waits for gate.
qmtest::BodySource GatedBody(std::size_t n, std::shared_ptr<Gate> gate) {
  // Each call makes a fresh text and step, so one source can serve several answers. The inner
  // lambda shares ownership of both, which keeps the views it returns valid while it lives.
  return [n, gate] {
    auto text = std::make_shared<std::string>(n, 'h');
    auto step = std::make_shared<int>(0);
    return [text, step, gate]() -> std::string_view {
      switch ((*step)++) {
        case 0:
          return std::string_view(*text).substr(0, 1024);
        case 1:
          gate->Wait();
          return std::string_view(*text).substr(1024);
        default:
          return {};
      }
    };
  };
}

// Waits, bounded, until cond holds; false when it never did.
bool Eventually(const std::function<bool()>& cond) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  // cond is tested before the clock, so it runs at least once.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class BodyBudgetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = FakeDaemon::Start();
    ASSERT_TRUE(started.has_value()) << started.error().Text();
    daemon_ = std::move(*started);
  }

  std::unique_ptr<FakeDaemon> daemon_;
  // One budget serves all cases of the test, so bytes leaked by one case would shrink the room of
  // the next.
  BodyBudget budget_{kTotal};
};

// Each case starts the hog, waits until it holds its share, then sends a second read and checks
// how that one ends. The hog must arrive whole in every case: the second read may wait or fail,
// but may not cost the first its body.
TEST_F(BodyBudgetTest, AReadThatWouldPassTheTotalWaitsOrFailsAndIsNeverCut) {
  // What happens once the second read is seen waiting; not looked at when waits is false.
  enum class Then { kNothing, kHogFinishes, kGiveUp };
  struct Case {
    const char* name;
    Response response;
    bool waits;
    Then then;
    // The whole body when the read succeeds; else part of its error.
    std::string body;
    std::string error;
  };
  const std::string small(16 * 1024, 's');
  const std::string large(32 * 1024, 'l');
  const std::string whole(kTotal + 1, 'w');
  // The 32 KiB body fares differently by how it is sent. With its length announced it is reserved
  // whole, so it waits; chunked, it grows its hold until the 24 KiB run out and is cut off. The
  // last body, 65537 bytes against a total of 65536, is refused without waiting, since no other
  // read could free enough.
  const std::vector<Case> cases = {
      {"announced, fits beside", Response::Text(200, small), false, Then::kNothing, small, ""},
      {"announced, waits for the room to come back", Response::Text(200, large), true,
       Then::kHogFinishes, large, ""},
      {"announced, waits until the read gives up", Response::Text(200, large), true, Then::kGiveUp,
       "",
       "the daemon received the request but its answer was lost: the answer to GET /x was not "
       "read: the answers being read from the daemon at once would hold more than the app "
       "allows: context canceled"},
      {"growing, cut off where the room ends", Response::Text(200, large).Chunked(1000), false,
       Then::kNothing, "",
       "the daemon received the request but its answer was lost: the answer to GET /x was not "
       "read: the answers being read from the daemon at once would hold more than the app "
       "allows"},
      {"announced past the whole budget", Response::Text(200, whole), false, Then::kNothing, "",
       "the answers being read from the daemon at once would hold more than the app allows"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    daemon_->ClearRoutes();
    auto gate = std::make_shared<Gate>();
    daemon_->Serve(Route::Exact("GET", "/hog"),
                   Response::Streamed(200, kHog, GatedBody(kHog, gate)));
    daemon_->Serve(Route::Exact("GET", "/x"), c.response);

    // Declared before the thread that writes it, so an early return joins the thread before hog is
    // destroyed.
    base::Expected<answer> hog;
    std::jthread hog_reader([&] {
      hog = get(base::Context(), daemon_->SocketPath(), Get("/hog"), DefaultDialer(), budget_);
    });
    // The hog's whole announced length counts as held, though only its first 1024 bytes are sent
    // before the gate. Starting the second read sooner could let it take the room first.
    ASSERT_TRUE(Eventually([&] { return budget_.Held() == kHog; })) << budget_.Held();

    auto [ctx, cancel] = base::WithCancel(base::Context());
    base::Defer end(cancel);
    base::Expected<answer> got;
    std::jthread reader([&, ctx = ctx] {
      got = get(ctx, daemon_->SocketPath(), Get("/x"), DefaultDialer(), budget_);
    });
    if (c.waits) {
      // The gate or the cancel comes only after the read is seen waiting; otherwise it might never
      // have to wait, and the case would prove nothing.
      EXPECT_TRUE(Eventually([&] { return budget_.Waiting() == 1; }));
      if (c.then == Then::kHogFinishes) gate->Open();
      if (c.then == Then::kGiveUp) cancel();
    }
    // Joined before the gate opens below, so in every case but kHogFinishes the second read must
    // end while the hog still holds its 40 KiB. For kHogFinishes the gate is already open, and
    // opening it again changes nothing.
    reader.join();
    gate->Open();
    hog_reader.join();

    ASSERT_TRUE(hog.has_value()) << hog.error().Text();
    EXPECT_EQ(hog->body.size(), kHog);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(got->body, c.body);
    } else {
      ASSERT_FALSE(got.has_value()) << "a body of " << got->body.size() << " bytes";
      EXPECT_TRUE(base::Is(got.error(), ErrAnswerLost)) << got.error().Text();
      EXPECT_TRUE(base::Is(got.error(), errNoRoomForBody)) << got.error().Text();
      EXPECT_THAT(got.error().Text(), HasSubstr(c.error));
    }
    // got and hog still own their bodies here: a hold covers a body while it is being read, not
    // after get has returned it.
    EXPECT_EQ(budget_.Held(), 0u);
    EXPECT_EQ(budget_.Waiting(), 0u);
  }
}

}  // namespace
}  // namespace qm::apiread
