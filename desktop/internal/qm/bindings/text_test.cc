// The text rules of the Ports page, each over its cases.
#include "desktop/internal/qm/bindings/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::bindings {
namespace {

// One input and its expected wording, shared by the tables of functions that take a single text.
struct TextCase {
  std::string in;
  std::string want;
};

TEST(TextTest, MachineAndHereWords) {
  EXPECT_EQ(MachineWord("darwin"), "This Mac");
  EXPECT_EQ(MachineWord("linux"), "This PC");
  EXPECT_EQ(MachineWord("windows"), "This PC");
  // The last row has no leading "This", so the whole word is kept after "this ".
  for (const TextCase& c : std::vector<TextCase>{
           {"This Mac", "this Mac"},
           {"This PC", "this PC"},
           {"Desktop", "this Desktop"},
       }) {
    EXPECT_EQ(here(c.in), c.want) << c.in;
  }
}

TEST(TextTest, Plural) {
  EXPECT_EQ(plural(0, "forward"), "0 forwards");
  EXPECT_EQ(plural(1, "forward"), "1 forward");
  EXPECT_EQ(plural(12, "port"), "12 ports");
}

TEST(TextTest, ShortNameAndShortPath) {
  // Only the first "/" splits the key, so "team/dev/x" keeps "dev/x"; a key without one comes back
  // whole.
  for (const TextCase& c : std::vector<TextCase>{
           {"team/dev", "dev"},
           {"team/dev/x", "dev/x"},
           {"dev", "dev"},
           {"", ""},
       }) {
    EXPECT_EQ(shortName(c.in), c.want) << c.in;
  }
  // The folder must match with both its slashes, so ".quarrymintx" in the last row is left alone.
  // Backslashes turn into "/" even when nothing is shortened.
  for (const TextCase& c : std::vector<TextCase>{
           {"/Users/me/.quarrymint/dev/docker.sock", "~/\u2026/dev/docker.sock"},
           {"C:\\Users\\me\\.quarrymint\\dev\\docker.sock", "~/\u2026/dev/docker.sock"},
           // Only what follows the first occurrence is kept.
           {"/h/.quarrymint/a/.quarrymint/b", "~/\u2026/a/.quarrymint/b"},
           // At the very start there is nothing to shorten.
           {"/.quarrymint/dev.sock", "/.quarrymint/dev.sock"},
           {"C:\\run\\docker.sock", "C:/run/docker.sock"},
           {"/run/user/1000/.quarrymintx/s", "/run/user/1000/.quarrymintx/s"},
       }) {
    EXPECT_EQ(shortPath(c.in), c.want) << c.in;
  }
}

TEST(TextTest, SocketPath) {
  struct Case {
    std::string home, name, want;
  };
  // The last row joins to "/home/me/.quarrymint/../../etc/docker.sock": the first ".." removes
  // ".quarrymint", the second "me". The fourth row shows backslashes turned in the home folder,
  // and the second that no home gives no path.
  for (const Case& c : std::vector<Case>{
           {"/Users/me", "dev", "/Users/me/.quarrymint/dev/docker.sock"},
           {"", "dev", ""},
           {"/home/me/", "dev", "/home/me/.quarrymint/dev/docker.sock"},
           {"C:\\Users\\me", "dev", "C:/Users/me/.quarrymint/dev/docker.sock"},
           {"/home//me/./x/..", "dev", "/home/me/.quarrymint/dev/docker.sock"},
           // Cleaned like any path: ".." takes the element before it.
           {"/home/me", "../../etc", "/home/etc/docker.sock"},
       }) {
    EXPECT_EQ(socketPath(c.home, c.name), c.want) << c.home << " " << c.name;
  }
}

TEST(TextTest, ProviderAndOwnerWords) {
  // Case is ignored only for the known providers; "docker" passes through unchanged.
  for (const TextCase& c : std::vector<TextCase>{
           {"aws", "AWS"},
           {"AwS", "AWS"},
           {"gcp", "GCP"},
           {"azure", "Azure"},
           {"AZURE", "Azure"},
           {"docker", "docker"},
           {"", ""},
       }) {
    EXPECT_EQ(providerWord(c.in), c.want) << c.in;
  }
  // "user:@example.com" loses its prefix first, which puts "@" at position 0, so the rest is shown
  // whole. "group:" is not a stripped prefix, and "user:" leaves nothing, hence "someone".
  for (const TextCase& c : std::vector<TextCase>{
           {"user:ann@example.com", "ann"},
           {"user:@example.com", "@example.com"},
           {"user:bob", "bob"},
           {"ann@example.com", "ann"},
           {"group:ops", "group:ops"},
           {"user:", "someone"},
           {"", "someone"},
       }) {
    EXPECT_EQ(ownerWord(c.in), c.want) << c.in;
  }
}

TEST(TextTest, WhereWords) {
  struct Case {
    std::string name;
    Workstation w;
    std::string want;
  };
  // The first row sets a provider on a local workstation to show that Local wins. The shared local
  // row has no owner, so ownerWord supplies "someone". Designated initializers must follow the
  // member order of Workstation.
  for (const Case& c : std::vector<Case>{
           {"local", {.Local = true, .Provider = "gcp"}, "This PC"},
           {"cloud with provider", {.Provider = "gcp"}, "Cloud \u00b7 GCP"},
           {"cloud without provider", {}, "Cloud"},
           {"shared cloud",
            {.Shared = true, .Owner = "user:bob", .Provider = "gcp"},
            "Shared by bob \u00b7 GCP"},
           {"shared cloud without provider",
            {.Shared = true, .Owner = "user:bob"},
            "Shared by bob \u00b7 Cloud"},
           {"shared local", {.Shared = true, .Local = true}, "Shared by someone \u00b7 This PC"},
       }) {
    EXPECT_EQ(whereWords(c.w, "This PC"), c.want) << c.name;
  }
}

TEST(TextTest, CapitalSentence) {
  // A digit has no capital and stays, though the "." is still added; a sentence that already ends
  // in "." gets no second one.
  for (const TextCase& c : std::vector<TextCase>{
           {"  port already in use \n", "Port already in use."},
           {"Done.", "Done."},
           {"a", "A."},
           {"3 ports", "3 ports."},
           {" \t ", ""},
           {"", ""},
       }) {
    EXPECT_EQ(capitalSentence(c.in), c.want) << c.in;
  }
}

}  // namespace
}  // namespace qm::bindings
