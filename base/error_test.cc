/*
 * Pins down how errors print, how they are recognised and how they carry errno. Most checks build
 * a small chain around kSentinel and then look for it by identity or read the joined text.
 */
#include "base/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace base {
namespace {

const Error kSentinel{"thing not found"};

TEST(ErrorTest, TextJoinsTheChain) {
  Error err("read config", Error("open file", Error("permission denied")));
  EXPECT_EQ(err.Text(), "read config: open file: permission denied");
  EXPECT_EQ(err.Sentence(), "read config");
  ASSERT_NE(err.Cause(), nullptr);
  EXPECT_EQ(err.Cause()->Sentence(), "open file");
}

TEST(ErrorTest, IsComparesIdentityNotText) {
  Error same_text("thing not found");
  EXPECT_TRUE(Is(kSentinel, kSentinel));
  EXPECT_FALSE(Is(same_text, kSentinel));
  Error copy = kSentinel;
  EXPECT_TRUE(Is(copy, kSentinel));
  EXPECT_TRUE(Is(Error("lookup", Error("deeper", kSentinel)), kSentinel));
  // Matching runs from the error down to its causes, so a bare sentinel does not match an error
  // that wraps it.
  EXPECT_FALSE(Is(kSentinel, Error("lookup", kSentinel)));
}

TEST(ErrorTest, AlsoMatchesBothWithoutChangingTheText) {
  const Error corrupt("settings file unusable");
  // The text comes from the sentence and its cause; corrupt is attached on the side and must not
  // be printed a second time.
  Error err = Error(corrupt.Text() + ": /h/node-settings.json", kSentinel).Also(corrupt);
  EXPECT_EQ(err.Text(), "settings file unusable: /h/node-settings.json: thing not found");
  EXPECT_TRUE(Is(err, corrupt));
  EXPECT_TRUE(Is(err, kSentinel));
  EXPECT_TRUE(Is(Error("outer", err), corrupt));
  EXPECT_FALSE(Is(corrupt, err));
}

TEST(ErrorTest, FromErrnoKeepsTheNumber) {
  // The number lies two links below the outer error, so Errno() has to walk the chain to find it.
  Error err("load", Error::FromErrno("open x", ENOENT));
  EXPECT_EQ(err.Text(), "load: open x: No such file or directory");
  EXPECT_EQ(err.Errno(), ENOENT);
  EXPECT_EQ(Error("plain").Errno(), std::nullopt);
}

TEST(ErrorTest, FailBuildsUnexpected) {
  Expected<int> r = Fail("bad", kSentinel);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(Is(r.error(), kSentinel));
  EXPECT_EQ(r.error().Text(), "bad: thing not found");
}

}  // namespace
}  // namespace base
