/*
 * Compares one-shot, incremental and file digests with one shared table of known answers.
 * StandardVectors() supplies the inputs and the expected hex text, and Hex() brings raw results
 * into that same form. The hasher tests vary where the input is cut and reuse a finished hasher,
 * while the file tests write content through the fixture and read it back with DigestFile.
 */
#include "base/crypto/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "base/crypto/digest_file.h"
#include "base/crypto/encoding.h"
#include "testing/temp_dir.h"

namespace base {
namespace {

// One input with its expected digests in lower-case hex, the form HexEncode produces, so the
// strings compare directly.
struct Vector {
  std::string input;
  std::string sha1;
  std::string sha256;
};

// The FIPS 180 example messages.
std::vector<Vector> StandardVectors() {
  return {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
       "opqrsmnopqrstnopqrstu",
       "a49b2446a02c645bf419f995b67091253a04a259",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
}

// Folds a failure into the returned text, so a failed digest shows up in EXPECT_EQ as a readable
// mismatch with its cause instead of dereferencing an empty Expected.
std::string Hex(const Expected<std::string>& sum) {
  if (!sum) return "error: " + sum.error().Text();
  return HexEncode(*sum);
}

TEST(DigestTest, OneShotMatchesStandardVectors) {
  for (const Vector& v : StandardVectors()) {
    // Cut to 20 characters because one input is a million bytes long and would swamp the failure
    // message.
    SCOPED_TRACE(v.input.substr(0, 20));
    Expected<std::string> sha1 = Sha1(v.input);
    Expected<std::string> sha256 = Sha256(v.input);
    EXPECT_EQ(Hex(sha1), v.sha1);
    EXPECT_EQ(Hex(sha256), v.sha256);
    // Must come before the size checks, which dereference both results.
    ASSERT_TRUE(sha1 && sha256);
    EXPECT_EQ(sha1->size(), DigestSize(DigestAlgorithm::kSha1));
    EXPECT_EQ(sha256->size(), DigestSize(DigestAlgorithm::kSha256));
  }
}

// The input is 112 bytes, longer than the 64-byte block of SHA-1 and SHA-256, so the cuts fall
// before, on and after a block boundary. Cuts 0 and 112 leave one of the two pieces empty.
TEST(DigestTest, HasherGivesTheSameDigestWhereverTheInputIsCut) {
  const std::string input = StandardVectors()[3].input;
  for (DigestAlgorithm alg : {DigestAlgorithm::kSha1, DigestAlgorithm::kSha256}) {
    const std::string want = Hex(Digest(alg, input));
    for (std::size_t cut = 0; cut <= input.size(); ++cut) {
      Expected<Hasher> h = Hasher::New(alg);
      ASSERT_TRUE(h) << h.error().Text();
      ASSERT_TRUE(h->Update(input.substr(0, cut)));
      // An empty update between the pieces must succeed and leave the digest unchanged.
      ASSERT_TRUE(h->Update(""));
      ASSERT_TRUE(h->Update(input.substr(cut)));
      EXPECT_EQ(Hex(h->Finish()), want) << "cut at " << cut;
    }
  }
}

TEST(DigestTest, SpentHasherRefusesFurtherUse) {
  Expected<Hasher> h = Hasher::New(DigestAlgorithm::kSha256);
  ASSERT_TRUE(h);
  ASSERT_TRUE(h->Finish());
  EXPECT_FALSE(h->Update("more"));
  EXPECT_FALSE(h->Finish());

  // The hasher is already spent when it is moved, and the move must carry that state along rather
  // than make it usable again.
  Hasher moved = std::move(*h);
  EXPECT_FALSE(moved.Finish());
}

class DigestFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_.Join(name);
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    return path;
  }
  qmtest::TempDir dir_;
};

TEST_F(DigestFileTest, DigestsTheWholeFile) {
  // Larger than one read, so pieces are joined.
  const std::vector<Vector> vectors = StandardVectors();
  // A reference into the vector, which therefore has to be a named local that outlives it.
  const Vector& v = vectors[4];
  std::string path = Write("million", v.input);
  EXPECT_EQ(Hex(DigestFile(Context(), DigestAlgorithm::kSha256, path)), v.sha256);
  EXPECT_EQ(Hex(DigestFile(Context(), DigestAlgorithm::kSha1, path)), v.sha1);
  // An empty file reaches end of file on the first read, so no Update() happens and the result
  // must equal the digest of the empty string.
  EXPECT_EQ(Hex(DigestFile(Context(), DigestAlgorithm::kSha1, Write("empty", ""))),
            vectors[0].sha1);
}

TEST_F(DigestFileTest, ReportsMissingFileWithErrnoAndPath) {
  std::string path = dir_.Join("absent");
  Expected<std::string> sum = DigestFile(Context(), DigestAlgorithm::kSha256, path);
  ASSERT_FALSE(sum);
  EXPECT_EQ(sum.error().Errno(), ENOENT);
  EXPECT_NE(sum.error().Text().find(path), std::string::npos) << sum.error().Text();
}

// Cancelling before the call makes the outcome certain: DigestFile checks the context ahead of its
// first read. Is() finds ErrCanceled because the context's error is kept as the cause.
TEST_F(DigestFileTest, EndedContextStopsTheRead) {
  std::string path = Write("data", "abc");
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  Expected<std::string> sum = DigestFile(ctx, DigestAlgorithm::kSha256, path);
  ASSERT_FALSE(sum);
  EXPECT_TRUE(Is(sum.error(), ErrCanceled)) << sum.error().Text();
}

}  // namespace
}  // namespace base
