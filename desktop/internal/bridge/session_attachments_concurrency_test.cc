// A session's reader may answer a sent turn while the send is still
// committing its claim, and discards come from page calls meanwhile: the
// attachment must still end where its outcome says, every time.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "desktop/internal/bridge/session_attachments_test_util.h"

namespace qm::bridge {
namespace {

using Peer = SessionAttachmentsTestPeer;

TEST(SessionAttachmentRaces, AReleaseRacingTheCommitStillDecidesTheFate) {
  AttachmentsApp t;
  const std::string path = t.File("race.txt", 4);
  for (int round = 0; round < 200; ++round) {
    const bool refused = round % 2 == 0;
    const bool discard = round % 4 >= 2;
    base::Expected<sessionAttachmentReply> added = Peer::Store(*t.app, path);
    ASSERT_TRUE(added.has_value());
    base::Expected<sessionAttachmentClaim> claim = Peer::Claim(*t.app, {added->ID});
    ASSERT_TRUE(claim.has_value());
    std::thread reader;
    std::thread page;
    base::Expected<> sent = claim->send([&](qm::SessionRelease release) -> base::Expected<> {
      reader = std::thread([release, refused] { release(refused); });
      if (discard) page = std::thread([&] { Peer::Discard(*t.app, added->ID); });
      return {};
    });
    ASSERT_TRUE(sent.has_value());
    reader.join();
    if (page.joinable()) page.join();
    std::optional<sessionAttachment> a = Peer::Get(*t.app, added->ID);
    // Kept, or discarded at any point: gone. Refused and kept by the
    // person: back in the composer, unmarked.
    if (!refused || discard) {
      EXPECT_FALSE(a.has_value()) << "round " << round;
    } else {
      ASSERT_TRUE(a.has_value()) << "round " << round;
      EXPECT_FALSE(a->claimed || a->sent || a->discarded) << "round " << round;
    }
    Peer::Discard(*t.app, added->ID);
  }
  EXPECT_EQ(Peer::Count(*t.app), 0u);
}

}  // namespace
}  // namespace qm::bridge
