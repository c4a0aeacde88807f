/*
 * Checks the shape of the label keys, the choice and order of the projects Tags returns, and the
 * two name rules side by side. Keys are built through ProjectLabelPrefix and MultiplexerKey, so
 * the tests hold for whatever label domain the build sets.
 */
#include "internal/termtree/tags.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "internal/termtree/label_domain.h"

namespace qm::termtree {
namespace {

std::string Project(const std::string& name) { return ProjectLabelPrefix() + name; }

TEST(TagsTest, PrefixIsUnderTheMultiplexerDomain) {
  EXPECT_EQ(ProjectLabelPrefix(), "projects." + std::string(MultiplexerLabelDomain()) + "/");
  EXPECT_EQ(MultiplexerKey("session"), std::string(MultiplexerLabelDomain()) + "/session");
}

TEST(TagsTest, KeepsValidProjectsMarkedTrueInKeyOrder) {
  // The labels fail for different reasons: "off" to "spaced" have a value other than exactly
  // "true", "-lead" to "x.lock" have a refused name, and the last group lies outside the prefix.
  // The first of that group lacks only the slash after the domain.
  const std::map<std::string, std::string> labels = {
      {Project("web"), "true"},
      {Project("api"), "true"},
      {Project("Api_2"), "true"},
      {Project("b-c"), "true"},
      {Project("off"), "false"},
      {Project("capital"), "True"},
      {Project("yes"), "yes"},
      {Project("spaced"), " true"},
      {Project("-lead"), "true"},
      {Project("a.b"), "true"},
      {Project("a b"), "true"},
      {Project("caf\xc3\xa9"), "true"},
      {Project(""), "true"},
      {Project("x.lock"), "true"},
      // Keys that only look like project labels.
      {"projects." + std::string(MultiplexerLabelDomain()) + "web", "true"},
      {"projects.other.example/web", "true"},
      {MultiplexerKey("web"), "true"},
      {"zzz", "true"},
  };
  // Byte order puts capitals before small letters, so "Api_2" comes before "api".
  const std::vector<std::string> want = {"Api_2", "api", "b-c", "web"};
  EXPECT_EQ(Tags(labels), want);
  EXPECT_TRUE(Tags({}).empty());
}

TEST(ProjectNameFaultTest, AcceptsOnlySafeAsciiNames) {
  struct Case {
    std::string name;
    bool component;
    bool project;
  };
  // True means faulty. A name refused as a component is refused as a project name too, so no row
  // has true followed by false. The name with a zero byte is given its length, since it would
  // otherwise end at that byte. Some literals are split after a hex escape because the following
  // "b" would be read as another hex digit.
  const std::vector<Case> cases = {
      {"web", false, false},
      {"a-b_c9", false, false},
      {"x-", false, false},
      {"", true, true},
      {"@", true, true},
      {"a@b", false, true},  // fine in a reference, not in a project name
      {"a@{b", true, true},
      {".hidden", true, true},
      {"-flag", true, true},
      {"end.", true, true},
      {"a..b", true, true},
      {"a.b", false, true},
      {"x.lock", true, true},
      {"a/b", true, true},
      {"a\\b", true, true},
      {"a~b", true, true},
      {"a^b", true, true},
      {"a:b", true, true},
      {"a?b", true, true},
      {"a*b", true, true},
      {"a[b", true, true},
      {"a b", true, true},
      {"a\tb", true, true},
      {std::string("a\0b", 3), true, true},
      {"a\x7f"
       "b",
       true, true},
      {"a\xc2\x85"
       "b",
       true, true},  // U+0085, a C1 control and a space
      {"a\xc2\xa0"
       "b",
       true, true},  // U+00A0, no-break space
      {"a\xe2\x80\x83"
       "b",
       true, true},  // U+2003, em space
      {"caf\xc3\xa9", false, true},
      {"a\xff"
       "b",
       false, true},  // broken UTF-8 is neither space nor control
  };
  for (const Case& c : cases) {
    // Both functions run on each name, so a change to the shared component rule shows up
    // separately from a change to the project alphabet.
    EXPECT_EQ(componentFault(c.name), c.component) << c.name;
    EXPECT_EQ(ProjectNameFault(c.name), c.project) << c.name;
  }
}

}  // namespace
}  // namespace qm::termtree
