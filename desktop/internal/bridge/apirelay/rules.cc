#include "desktop/internal/bridge/apirelay/rules.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>

#include "pkg/api/domain.h"

namespace qm::apirelay {

namespace {

std::vector<Route> buildRoutes() {
  const std::string ws = "/apis/" + std::string(api::WorkstationsGroupVersion());
  const std::string core = "/apis/" + std::string(api::CoreGroupVersion());
  const std::string wsObj = ws + "/namespaces/{namespace}/workstations/{name}";
  return {
      {"GET", ws + "/workstations", ""},
      {"GET", ws + "/watch/workstations", ""},
      {"GET", wsObj, ""},
      {"GET", wsObj + "/coding-agents/claude/sign-in", ""},
      {"GET", wsObj + "/coding-agents/codex/sign-in", ""},
      {"PUT", wsObj, "Workstation"},
      {"DELETE", wsObj, ""},
      {"POST", ws + "/copy/namespaces/{namespace}/workstations/{name}", ""},
      {"POST", ws + "/copy-with-config/namespaces/{namespace}/workstations/{name}", "Workstation"},
      {"POST", ws + "/copy-with-preview/namespaces/{namespace}/workstations/{name}", "Workstation"},
      {"GET", wsObj + "/resolved-configuration", ""},
      {"GET", core + "/namespaces/{name}", ""},
      {"GET", core + "/nodeactivity", ""},
      {"GET", ws + "/agentsessions", ""},
      {"GET", ws + "/terminalsessions", ""},
      {"GET", core + "/grants", ""},
      {"GET", ws + "/integrations", ""},
      {"GET", core + "/flag-document", ""},
      {"GET", core + "/namespaces", ""},
      {"GET", core + "/namespaces/{namespace}/cloudidentities", ""},
      {"GET", core + "/namespaces/{namespace}/cloudidentities/{name}/machinetypes", ""},
      {"GET", core + "/images", ""},
      {"GET", core + "/devtools", ""},
      {"GET", ws + "/namespaces/{namespace}/workstationconfigs", ""},
      {"GET", ws + "/namespaces/{namespace}/integrations", ""},
      {"POST", "/apis/{group}/{version}/namespaces/{namespace}/{resource}", ""},
      {"POST", "/apis/{group}/{version}/dry-run/namespaces/{namespace}/{resource}", ""},
      {"GET", core + "/userauthorizations", ""},
      {"GET", core + "/userauthorization-consent/github-repositories/{kind}/{name}", ""},
      {"GET",
       core + "/userauthorization-consent/github-repositories/integration/{namespace}/{name}", ""},
      {"GET", core + "/namespaces/{namespace}/events", ""},
      {"GET", ws + "/namespaces/{namespace}/edgerecords", ""},
      {"POST", ws + "/dry-run/namespaces/{namespace}/workstations/{name}", "Workstation"},
      {"POST", ws + "/dry-run/namespaces/{namespace}/workstations/{name}/resolved-configuration",
       "Workstation"},
      {"GET", core + "/groups", ""},
      {"GET", ws + "/namespaces/{namespace}/terminalsessions/{name}", ""},
      {"GET", core + "/namespaces/{namespace}/grants", ""},
      {"PUT", core + "/namespaces/{namespace}/grants/{name}", "Grant"},
      {"DELETE", core + "/namespaces/{namespace}/grants/{name}", ""},
      {"GET", ws + "/namespaces/{namespace}/terminalsessions", ""},
      {"GET", ws + "/namespaces/{namespace}/agentsessions", ""},
  };
}

bool segmentOK(std::string_view s) {
  if (s.empty() || s == "." || s == "..") return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
  });
}

std::string resourceOf(std::span<const std::string> s) {
  if (s.size() >= 3 && s[0] == "namespaces") s = s.subspan(2);
  if (s.size() >= 2 && s[0] == "watch") s = s.subspan(1);
  return s.empty() ? std::string() : s[0];
}

bool sameFold(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
           return lower(x) == lower(y);
         });
}

// Reads a body as the daemon would have to: one object, every key once, the
// top-level kind spelt one way only. Anything else is no API object.
class strictObject : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool failed = false;
  bool sawKind = false;
  std::string kind;

  bool null() override { return scalar(false); }
  bool boolean(bool) override { return scalar(false); }
  bool number_integer(number_integer_t) override { return scalar(false); }
  bool number_unsigned(number_unsigned_t) override { return scalar(false); }
  bool number_float(number_float_t, const string_t&) override { return scalar(false); }
  bool binary(binary_t&) override { return scalar(false); }
  bool string(string_t& v) override {
    if (awaitingKind_) kind = v;
    return scalar(true);
  }
  bool start_object(std::size_t) override {
    if (keys_.empty()) {
      if (started_) return fail();
      started_ = true;
    } else if (!scalar(false)) {
      return false;
    }
    keys_.emplace_back();
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    if (keys_.empty() || !scalar(false)) return fail();
    keys_.emplace_back();
    return true;
  }
  bool end_array() override {
    keys_.pop_back();
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().insert(k).second) return fail();
    if (keys_.size() == 1 && sameFold(k, "kind")) {
      if (k != "kind" || sawKind) return fail();
      sawKind = true;
      awaitingKind_ = true;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return fail();
  }

 private:
  // A value inside the object (one at the top level is no object); the
  // value of the top-level kind must be a string.
  bool scalar(bool isString) {
    if (keys_.empty()) return fail();
    if (awaitingKind_) {
      awaitingKind_ = false;
      if (!isString) return fail();
    }
    return true;
  }
  bool fail() {
    failed = true;
    return false;
  }

  // One set of keys per open object or array (an array's stays empty).
  std::vector<std::set<std::string>> keys_;
  bool started_ = false;
  bool awaitingKind_ = false;
};

}  // namespace

const std::vector<Route>& routes() {
  static const std::vector<Route> table = buildRoutes();
  return table;
}

std::optional<SplitTarget> splitTarget(std::string_view target) {
  SplitTarget out;
  const auto q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) out.query = std::string(target.substr(q + 1));
  if (path.empty() || path.front() != '/') return std::nullopt;
  path.remove_prefix(1);
  while (true) {
    const auto slash = path.find('/');
    const std::string_view seg = path.substr(0, slash);
    if (!segmentOK(seg)) return std::nullopt;
    out.segments.emplace_back(seg);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

std::string refusedRule(std::span<const std::string> segments, bool hasAuthorization) {
  if (hasAuthorization) return "it carries an Authorization header";
  if (!segments.empty() && segments[0] == "device") return "it names a route about this device";
  if (!segments.empty() && segments[0] == "apis" && segments.size() > 3) {
    if (std::find(std::begin(deviceVariants), std::end(deviceVariants), segments[3]) !=
        std::end(deviceVariants)) {
      return "it names a route that signs as this device";
    }
    for (const std::string& r : resourcesOf(segments)) {
      if (r == "secrets") return "it names a Secret";
    }
  }
  return "";
}

std::vector<std::string> resourcesOf(std::span<const std::string> segments) {
  if (segments.size() <= 3) return {};
  const auto rest = segments.subspan(3);
  std::vector<std::string> out{resourceOf(rest)};
  if (rest.size() >= 2 && rest[0] != "namespaces") out.push_back(resourceOf(rest.subspan(1)));
  return out;
}

bool patternMatches(std::string_view pattern, std::span<const std::string> segments) {
  if (!pattern.empty() && pattern.front() == '/') pattern.remove_prefix(1);
  std::size_t i = 0;
  while (true) {
    const auto slash = pattern.find('/');
    const std::string_view p = pattern.substr(0, slash);
    if (i >= segments.size()) return false;
    if (!(p.starts_with('{') || p == segments[i])) return false;
    ++i;
    if (slash == std::string_view::npos) break;
    pattern.remove_prefix(slash + 1);
  }
  return i == segments.size();
}

const Route* match(std::string_view method, std::span<const std::string> segments) {
  for (const Route& row : routes()) {
    if (row.Method == method && patternMatches(row.Pattern, segments)) return &row;
  }
  return nullptr;
}

std::string bodyRule(const Route& row, std::string_view body) {
  std::string kind;
  if (!body.empty()) {
    strictObject reader;
    const bool ok = nlohmann::json::sax_parse(body, &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true);
    if (!ok || reader.failed) return "its body is not one API object";
    kind = reader.kind;
  }
  if (kind == "Secret") return "its body names a Secret";
  if (row.BodyKind.empty() || row.BodyKind == kind) return "";
  return "its body is not a " + row.BodyKind;
}

}  // namespace qm::apirelay
