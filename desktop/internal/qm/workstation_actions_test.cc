/*
 * Checks the rule for object names through ValidName and the rewording of one apply refusal
 * through createRefusal, as plain calls that run no tool.
 */
#include "desktop/internal/qm/workstation_actions.h"

#include <gtest/gtest.h>

#include <string>

#include "desktop/internal/qm/workstation_create.h"

namespace qm {
namespace {

TEST(ValidNameTest, ObjectNameRule) {
  // The accepted and refused lists meet at the length limit: 63 characters pass and 64 fail.
  for (const std::string& ok : {std::string("a"), std::string("a-1"), std::string(63, 'x')}) {
    EXPECT_TRUE(ValidName(ok)) << ok;
  }
  for (const std::string& bad :
       {std::string(""), std::string("-a"), std::string("a-"), std::string("A"), std::string("a_b"),
        std::string(64, 'x'), std::string("a/b"), std::string(".."), std::string("caf\xc3\xa9")}) {
    EXPECT_FALSE(ValidName(bad)) << bad;
  }
}

TEST(CreateRefusalTest, NeedsBothPhrases) {
  const std::string both =
      "apply: refused to register this device's node: node n1 is owned by another subject";
  EXPECT_EQ(createRefusal(both),
            "Another Quarrymint account registered this computer, so workstations for your "
            "account can't run on it. Sign in with that account to use this computer, or "
            "create the workstation in your team's cloud.");
  // Each phrase alone must come back word for word, so a refusal with another cause keeps its own
  // text.
  for (const std::string one :
       {"refused to register this device's node", "node n1 is owned by another subject"}) {
    EXPECT_EQ(createRefusal(one), one);
  }
}

}  // namespace
}  // namespace qm
