/*
 * Words machines, owners, providers, counts and paths for a page, building a new string from the
 * arguments and keeping no state, so calls may come in any order. whereWords joins the others'
 * work: it picks a place, words a provider through providerWord and, for a shared workstation,
 * puts the owner from ownerWord in front. Letter case is changed byte by byte and for ASCII only,
 * which leaves UTF-8 text intact.
 */
#include "desktop/internal/qm/bindings/text.h"

#include <algorithm>
#include <filesystem>

#include "base/gotext/space.h"
#include "internal/bindingstatus/bindingstatus.h"

namespace qm::bindings {
namespace {

// whereWords both adds this prefix and strips it again for shared workstations, so the two uses
// must keep the same bytes.
constexpr std::string_view kCloudPrefix = "Cloud \u00b7 ";

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lowered(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), asciiLower);
  return out;
}

std::string slashed(std::string_view path) {
  std::string out(path);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

}  // namespace

std::string MachineWord(std::string_view goos) { return bindingstatus::MachineWord(goos); }

std::string here(std::string_view machine) {
  // Cutting four characters keeps the blank: "This PC" leaves " PC", which gives "this PC".
  if (machine.starts_with("This")) return "this" + std::string(machine.substr(4));
  return "this " + std::string(machine);
}

std::string plural(std::int64_t n, std::string_view word) {
  std::string out = std::to_string(n) + " " + std::string(word);
  if (n != 1) out += "s";
  return out;
}

std::string shortName(std::string_view key) {
  const std::size_t slash = key.find('/');
  return std::string(slash == std::string_view::npos ? key : key.substr(slash + 1));
}

std::string shortPath(std::string_view path) {
  std::string out = slashed(path);
  constexpr std::string_view kFolder = "/.quarrymint/";
  const std::size_t at = out.find(kFolder);
  if (at == std::string::npos || at == 0) return out;
  // In "/home/me/.quarrymint/dev/docker.sock" the folder is found at 8, and the 13 characters of
  // kFolder are skipped too, leaving "dev/docker.sock".
  return "~/\u2026/" + out.substr(at + kFolder.size());
}

std::string socketPath(std::string_view home, std::string_view workstation) {
  if (home.empty()) return "";
  // The path ends in docker.sock, so a closing "/.." or "/." cannot occur and the tests below need
  // only look for inner ones.
  const std::string joined =
      slashed(home) + "/.quarrymint/" + std::string(workstation) + "/docker.sock";
  // Already clean in the common case; the page folds every row's path on
  // each refresh.
  if (joined.find("//") == std::string::npos && joined.find("/./") == std::string::npos &&
      joined.find("/../") == std::string::npos && !joined.starts_with("./") &&
      !joined.starts_with("../")) {
    return joined;
  }
  // Lexical only: the folders need not exist, and no link is followed.
  return std::filesystem::path(joined).lexically_normal().generic_string();
}

std::string providerWord(std::string_view provider) {
  const std::string lower = lowered(provider);
  if (lower == "aws" || lower == "gcp") {
    std::string upper(provider);
    std::transform(upper.begin(), upper.end(), upper.begin(), asciiUpper);
    return upper;
  }
  if (lower == "azure") return "Azure";
  return std::string(provider);
}

std::string ownerWord(std::string_view subject) {
  if (subject.starts_with("user:")) subject.remove_prefix(5);
  // An address's local part; a subject that starts with "@" has none, so it
  // is shown whole.
  if (const std::size_t at = subject.find('@'); at != std::string_view::npos && at > 0) {
    subject = subject.substr(0, at);
  }
  return subject.empty() ? "someone" : std::string(subject);
}

std::string whereWords(const Workstation& w, std::string_view machine) {
  std::string place;
  if (w.Local) {
    place = machine;
  } else if (!w.Provider.empty()) {
    place = std::string(kCloudPrefix) + providerWord(w.Provider);
  } else {
    place = "Cloud";
  }
  if (!w.Shared) return place;
  std::string_view rest = place;
  // "Cloud · GCP" becomes "GCP" here, while a bare "Cloud" lacks the separator and stays, so the
  // shared line still names a place.
  if (rest.starts_with(kCloudPrefix)) rest.remove_prefix(kCloudPrefix.size());
  return "Shared by " + ownerWord(w.Owner) + " \u00b7 " + std::string(rest);
}

std::string capitalSentence(std::string_view sentence) {
  std::string out(base::TrimSpace(sentence));
  if (out.empty()) return out;
  // The empty case has returned by now, so blanks do not turn into a lone ".".
  if (!out.ends_with('.')) out += '.';
  out[0] = asciiUpper(out[0]);
  return out;
}

}  // namespace qm::bindings
