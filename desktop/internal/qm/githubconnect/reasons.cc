// The reason words a user meets by connecting a provider, from the injection
// reasons document carried in the program.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json/parse.h"
#include "desktop/internal/qm/githubconnect/githubconnect.h"
#include "desktop/internal/qm/githubconnect/reasons.h"

namespace qm::githubconnect {

extern const std::string_view kInjectionReasonsJSON;

namespace {

std::vector<std::string> parseConnectReasons() {
  auto doc = base::ParseJSON(kInjectionReasonsJSON);
  if (!doc) {
    // A broken document is a build fault; go no further than the first read.
    std::fprintf(stderr, "githubconnect: injection-reasons.json is not valid: %s\n",
                 doc.error().Text().c_str());
    std::abort();
  }
  std::vector<std::string> words;
  auto it = doc->find("connectReasons");
  if (it != doc->end() && it->is_array()) {
    for (const auto& w : *it) {
      if (w.is_string()) words.push_back(w.get<std::string>());
    }
  }
  return words;
}

}  // namespace

const std::vector<std::string>& connectReasons() {
  static const std::vector<std::string> words = parseConnectReasons();
  return words;
}

bool ReasonOffersConnect(std::string_view reason) {
  const auto& words = connectReasons();
  return std::find(words.begin(), words.end(), reason) != words.end();
}

}  // namespace qm::githubconnect
