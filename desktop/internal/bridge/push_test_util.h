// Reading what a push handed to the page, for the push tests.
#ifndef DESKTOP_INTERNAL_BRIDGE_PUSH_TEST_UTIL_H_
#define DESKTOP_INTERNAL_BRIDGE_PUSH_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json/parse.h"

namespace qm::bridge {

inline constexpr std::string_view kPushOpen = "window.__qmPush(";

// The document inside a "window.__qmPush(<doc>)" script.
inline nlohmann::json pushedDoc(const std::string& script) {
  EXPECT_TRUE(script.starts_with(kPushOpen) && script.ends_with(")")) << script;
  std::string_view inner(script);
  inner.remove_prefix(kPushOpen.size());
  inner.remove_suffix(1);
  auto doc = base::ParseJSON(inner);
  EXPECT_TRUE(doc.has_value()) << script;
  return doc ? *doc : nlohmann::json();
}

}  // namespace qm::bridge

#endif  // DESKTOP_INTERNAL_BRIDGE_PUSH_TEST_UTIL_H_
