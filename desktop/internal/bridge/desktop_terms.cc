// The desktop terms of service: whether this computer's acceptance covers
// the carried version, accepting them, and opening them in the browser.
#include <chrono>
#include <string>

#include "base/files/atomic_write.h"
#include "base/files/files.h"
#include "base/gotext/rfc3339.h"
#include "base/json/record.h"
#include "desktop/internal/bridge/app.h"
#include "desktop/internal/qm/home.h"
#include "internal/terms/document_page.h"
#include "internal/terms/terms.h"

namespace qm::bridge {

namespace {

// The acceptance record in the home folder.
struct termsAcceptance {
  std::string version{};
  std::string sha256{};
  std::string acceptedAt{};
  static const base::FieldSet<termsAcceptance>& JSONFields() {
    static const base::FieldSet<termsAcceptance> fields{
        {"version", &termsAcceptance::version},
        {"sha256", &termsAcceptance::sha256},
        {"acceptedAt", &termsAcceptance::acceptedAt},
    };
    return fields;
  }
};

// A record is a few hundred bytes.
constexpr std::size_t kMaxAcceptanceBytes = 64 << 10;

// The template is parsed on the first call and kept for later ones; the version is filled in by
// Execute.
const terms::DocumentPage& desktopTermsPage() {
  static const terms::DocumentPage page = terms::NewDocumentPage(
      "Quarrymint Terms of Service, version {{.Version}}", {.LocalFileTheme = true});
  return page;
}

}  // namespace

std::string desktopTermsPath() { return qm::Home() + "/desktop-terms-acceptance.json"; }

// Anything that stops the record from being read counts as not accepted, so a lost or damaged file
// leads to asking again. Only a record with a real time reaches the comparison of version and
// hash.
bool needsDesktopTerms() {
  base::Expected<std::string> text = base::ReadFile(desktopTermsPath(), kMaxAcceptanceBytes);
  if (!text) return true;
  base::Expected<termsAcceptance> rec = base::DecodeJSON<termsAcceptance>(*text);
  if (!rec) return true;
  // Without a time it was never accepted; a time that is not one is as good as none.
  base::Expected<base::NanoTime> at = base::ParseRFC3339(rec->acceptedAt);
  if (!at || *at == base::NanoTime{}) return true;
  return terms::MustReaccept(rec->version, rec->sha256);
}

// Runs under mu_. A sign-in clears the question even without an acceptance. "required" needs both
// the sign-in answer and a loaded state: with authKnown true and Loaded still false the word is
// "checking".
std::string App::desktopTermsStateLocked() const {
  if (!terms_.needsAcceptance || terms_.signedIn) return "clear";
  if (terms_.authKnown && state_.Loaded) return "required";
  return "checking";
}

// The lock is held from the test of the state through the write, so a sign-in can't change the
// answer in between.
CallResult App::acceptDesktopTerms() {
  {
    std::lock_guard lock(mu_);
    const std::string word = desktopTermsStateLocked();
    // Nothing is written here, so a person who is signed in gets true without a record on disk.
    if (word == "clear") return std::string(kAnswerTrue);
    // A managed sign-in in progress holds the acceptance back even when the word is "required".
    if (word != "required" || state_.ManagedSignIn) {
      return std::unexpected(callreply::CallError(base::Error(
          "Wait for Quarrymint to check whether you\u2019re signed in, then try again")));
    }
    const terms::Document& doc = terms::Current();
    const base::NanoTime at = std::chrono::time_point_cast<std::chrono::nanoseconds>(now());
    const termsAcceptance rec{
        .version = doc.Version, .sha256 = doc.SHA256, .acceptedAt = base::FormatRFC3339Nano(at)};
    // The file comes first and the flag after it: if the write fails, needsAcceptance stays set
    // and the page goes on asking. Mode 0600 keeps the record to its owner.
    if (base::Expected<> written =
            base::WriteFileAtomic(desktopTermsPath(), base::EncodeJSON(rec), 0600);
        !written) {
      return std::unexpected(callreply::CallError(
          base::Error("couldn't save your agreement on this computer", written.error())));
    }
    terms_.needsAcceptance = false;
  }
  push();
  return std::string(kAnswerTrue);
}

// Renders the current terms to a file named after their version, such as desktop-terms-v3.html,
// and opens that. It neither reads nor changes the acceptance, so it works in every state.
CallResult App::openDesktopTerms() {
  const terms::Document& doc = terms::Current();
  std::string page;
  if (base::Expected<> made = desktopTermsPage().Execute(page, doc); !made) {
    return std::unexpected(callreply::CallError(
        base::Error("couldn't prepare the Terms of Service", made.error())));
  }
  const std::string path = qm::Home() + "/desktop-terms-v" + doc.Version + ".html";
  // Written anew on each call, which replaces an altered or partial copy. Unlike the acceptance
  // record, other accounts may read it.
  if (base::Expected<> written = base::WriteFileAtomic(path, page, 0644); !written) {
    return std::unexpected(callreply::CallError(
        base::Error("couldn't prepare the Terms of Service", written.error())));
  }
  return acknowledge(openPath(path));
}

}  // namespace qm::bridge
