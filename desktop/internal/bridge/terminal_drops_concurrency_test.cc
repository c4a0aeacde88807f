// A drop being uploaded against the calls and the sweeper that run beside
// it on other tasks.
#include "desktop/internal/bridge/terminal_drops_test_util.h"

namespace qm::bridge {
namespace {

TEST_F(TerminalDropsTest, AnUploadingCopyOutlivesLateChunksAndTheSweeper) {
  D::SetIdle(*app_, 40ms);
  const std::string id = SendTwoFiles();
  std::string lateChunk;
  duringUpload_ = [&] {
    lateChunk = Chunk(id, 0, 0, "hello");
    clock_ += std::chrono::duration_cast<Clock::duration>(1h).count();
    std::this_thread::sleep_for(100ms);  // several sweeps
  };
  EXPECT_THAT(End(id), ::testing::StartsWith("true,"));
  EXPECT_EQ(lateChunk, Failed("no such drop"));
  EXPECT_EQ(Seen(), (std::vector<std::string>{"a.txt=hello", "docs=dir:# b"}));
  EXPECT_TRUE(DropFolders().empty());
}

TEST_F(TerminalDropsTest, AnIdleDropIsSweptWithItsCopy) {
  D::SetIdle(*app_, 40ms);
  const std::string id = IDOf(Begin(kTwoFiles));
  EXPECT_EQ(Chunk(id, 0, 0, "hello"), "true,true");
  clock_ += std::chrono::duration_cast<Clock::duration>(1s).count();
  EXPECT_TRUE(WaitNoDropFolder());
  // The sweeper removes the copy first and then tells the page.
  const std::string stalled =
      "The window stopped sending the dropped files, so nothing was uploaded.";
  EXPECT_TRUE(WaitUntil([&] { return D::DropState(*app_)["sentence"] == stalled; }))
      << D::DropState(*app_)["sentence"];
  EXPECT_EQ(End(id), Failed("no such drop"));

  // The sweeper stopped with the table empty; the next drop starts another.
  const std::string next = IDOf(Begin(kTwoFiles));
  clock_ += std::chrono::duration_cast<Clock::duration>(1s).count();
  EXPECT_TRUE(WaitNoDropFolder());
  EXPECT_EQ(End(next), Failed("no such drop"));
}

}  // namespace
}  // namespace qm::bridge
