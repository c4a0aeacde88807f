/*
 * Checks what a ModelEndpoint derives from its phase, reason and message: label, tone, detail
 * text, link and license details. The license message is put together from sentences, so that one
 * part can be spoiled while the rest stays valid. No file is read; each endpoint is filled in by
 * hand and its answers are compared with exact strings. The installer address is the exception, as
 * it comes from vcRuntimeInstaller() and not from a literal.
 */
#include "desktop/internal/qm/model_endpoints.h"

#include <gtest/gtest.h>

#include <string>

namespace qm {
namespace {

constexpr char kTitle[] = "NVIDIA's CUDA Toolkit End User License Agreement";
constexpr char kPage[] = "https://docs.example.com/cuda/eula/index.html";

// Joins up to three sentences. With an empty page the reading sentence is left out as a whole, so
// the title is followed directly by "Add eula to spec.runtime.acceptedLicenses."
std::string licenseMessage(std::string_view name, std::string_view page = kPage) {
  std::string m = "Variant cuda needs " + std::string(kTitle);
  if (!page.empty()) m += ". Read it at " + std::string(page);
  return m + ". Add " + std::string(name) + " to spec.runtime.acceptedLicenses.";
}

// Phase and Reason form the pair under which a license message counts; a test changes one of them
// to see the message ignored.
ModelEndpoint blocked(std::string message) {
  return {.Origin = "self",
          .UID = "u1",
          .Namespace = "models",
          .Name = "llama",
          .Phase = "Blocked",
          .Reason = "LicenseNotAccepted",
          .Message = std::move(message)};
}

TEST(ModelEndpointTest, LicenseMessages) {
  struct Case {
    std::string name;
    ModelEndpoint e;
    std::string accept, title, page;
  };
  // One byte over the longest accepted name; substr(1) drops a byte to give the 64 that still
  // pass.
  const std::string n65(65, 'a');
  // Name and page are judged apart: a bad page leaves the name and title in place, and a bad name
  // empties the title too but leaves the page. The row without "needs" yields a name but no title.
  const Case cases[] = {
      {"whole shape", blocked(licenseMessage("nvidia-cuda-eula")), "nvidia-cuda-eula", kTitle,
       kPage},
      {"without the page", blocked(licenseMessage("nvidia-cuda-eula", "")), "nvidia-cuda-eula",
       kTitle, ""},
      {"http page", blocked(licenseMessage("nvidia-cuda-eula", "http://docs.example.com/eula")),
       "nvidia-cuda-eula", kTitle, ""},
      {"page with a user part", blocked(licenseMessage("eula", "https://me@docs.example.com/eula")),
       "eula", kTitle, ""},
      {"page without a host", blocked(licenseMessage("eula", "https:///eula")), "eula", kTitle, ""},
      {"page with a port", blocked(licenseMessage("eula", "https://docs.example.com:8443/e")),
       "eula", kTitle, "https://docs.example.com:8443/e"},
      {"page with a bad port", blocked(licenseMessage("eula", "https://docs.example.com:x/e")),
       "eula", kTitle, ""},
      {"page with a broken escape", blocked(licenseMessage("eula", "https://d.example.com/%zz")),
       "eula", kTitle, ""},
      {"non-ASCII page", blocked(licenseMessage("eula", "https://d.example.com/l\xc3\xa9gal")),
       "eula", kTitle, "https://d.example.com/l\xc3\xa9gal"},
      {"65-byte name", blocked(licenseMessage(n65)), "", "", kPage},
      {"64-byte name", blocked(licenseMessage(n65.substr(1))), n65.substr(1), kTitle, kPage},
      {"name starts with -", blocked(licenseMessage("-eula")), "", "", kPage},
      {"name with a capital", blocked(licenseMessage("Eula")), "", "", kPage},
      {"name with a blank", blocked(licenseMessage("my eula")), "", "", kPage},
      // The page does not hang on the accept part.
      {"second Add", blocked(licenseMessage("a. Add b")), "", "", kPage},
      {"no closing full stop",
       blocked("Variant cuda needs T. Add eula to spec.runtime.acceptedLicenses"), "", "", ""},
      {"not a variant sentence",
       blocked("The runtime needs T. Add eula to spec.runtime.acceptedLicenses."), "", "", ""},
      {"closing words twice",
       blocked("Variant x to spec.runtime.acceptedLicenses. needs T. Add eula to "
               "spec.runtime.acceptedLicenses."),
       "", "", ""},
      {"nothing between Add and the end",
       blocked("Variant . Add  to spec.runtime.acceptedLicenses."), "", "", ""},
      {"no needs", blocked("Variant cuda wants T. Add eula to spec.runtime.acceptedLicenses."),
       "eula", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.e.AcceptLicense(), c.accept) << c.name;
    EXPECT_EQ(c.e.LicenseTitle(), c.title) << c.name;
    EXPECT_EQ(c.e.LicensePage(), c.page) << c.name;
    // The label follows the title, not the name: in the row without "needs" AcceptLicense() gives
    // "eula", yet neither a label nor a confirmation text is offered.
    EXPECT_EQ(c.e.AcceptLabel(), c.title.empty() ? "" : "Accept the license") << c.name;
    EXPECT_EQ(c.e.LicenseLinkLabel(), c.page.empty() ? "" : "Read the license") << c.name;
    EXPECT_EQ(c.e.AcceptConfirm().empty(), c.title.empty()) << c.name;
    // For these rows Link() carries the license page, so an unusable page gives an empty address.
    EXPECT_EQ(c.e.Link().first, c.page) << c.name;
  }
}

TEST(ModelEndpointTest, AcceptedOnlyWhenBlockedForALicence) {
  ModelEndpoint e = blocked(licenseMessage("nvidia-cuda-eula"));
  EXPECT_EQ(e.Label(), "Needs a license in its manifest");
  EXPECT_EQ(e.StatusClass(), "error");
  EXPECT_EQ(e.Link(), std::make_pair(std::string(kPage), std::string("Read the license")));
  // The confirmation names the endpoint as namespace and name, here models/llama, and quotes both
  // the title and the license name taken from the message.
  EXPECT_EQ(e.AcceptConfirm(),
            "Accept NVIDIA's CUDA Toolkit End User License Agreement for model endpoint "
            "models/llama? This adds nvidia-cuda-eula to the endpoint's "
            "spec.runtime.acceptedLicenses. If you apply the endpoint from a file, add the license "
            "there too, or that apply fails.");
  e.Reason = "RuntimeMissing";
  EXPECT_EQ(e.AcceptLicense(), "");
  EXPECT_EQ(e.LicensePage(), "");
  // The reason is put back first, so that the phase alone accounts for the empty results below.
  e.Reason = "LicenseNotAccepted";
  e.Phase = "Serving";
  EXPECT_EQ(e.AcceptLicense(), "");
  EXPECT_EQ(e.Detail(), "");
}

TEST(ModelEndpointTest, LabelsAndTones) {
  struct Case {
    std::string phase, reason;
    bool unread;
    std::string label, tone;
  };
  // StatusUnread outranks phase and reason: without it the last two rows would have the tones
  // running and error. Under Blocked the reason picks the tone but not the label, so Scaling is
  // stopped where RuntimeMissing is error.
  const Case cases[] = {
      {"", "", false, "Not reported yet", "stopped"},
      {"Observed", "", false, "Not reported yet", "stopped"},
      {"Pending", "", false, "Waiting to start", "transitive"},
      {"Downloading", "", false, "Downloading", "transitive"},
      {"Loading", "", false, "Loading", "transitive"},
      {"Checking", "", false, "Checking", "transitive"},
      {"Serving", "", false, "Serving", "running"},
      {"Blocked", "RuntimeMissing", false, "Blocked", "error"},
      {"Blocked", "Scaling", false, "Blocked", "stopped"},
      {"Draining", "", false, "Draining", "stopped"},
      {"Serving", "", true, "Status cannot be read", "warn"},
      {"Blocked", "LicenseNotAccepted", true, "Status cannot be read", "warn"},
  };
  for (const Case& c : cases) {
    const ModelEndpoint e{
        .Phase = c.phase, .Reason = c.reason, .Message = "m", .StatusUnread = c.unread};
    EXPECT_EQ(e.Label(), c.label) << c.phase << "/" << c.reason;
    EXPECT_EQ(e.StatusClass(), c.tone) << c.phase << "/" << c.reason;
  }
  // The stored message "m" must give way to the fixed sentence when the status cannot be read.
  const ModelEndpoint unread{.Phase = "Serving", .Message = "m", .StatusUnread = true};
  EXPECT_EQ(unread.Detail(),
            "This version of Quarrymint cannot read its status. Update Quarrymint to see it.");
  EXPECT_EQ((ModelEndpoint{.Phase = "Pending", .Message = "queued"}.Detail()), "queued");
  EXPECT_EQ((ModelEndpoint{.Origin = "lab", .UID = "9"}.Key()), "lab/9");
}

TEST(ModelEndpointTest, RuntimeInstallerLink) {
  // Taken from the function, so the test still holds when the address changes, as long as it stays
  // a plain HTTPS address.
  const std::string address(vcRuntimeInstaller());
  ASSERT_TRUE(plainHTTPSAddress(address)) << address;
  ModelEndpoint e{.Phase = "Blocked",
                  .Reason = "RuntimeMissing",
                  .Message = "Install the runtime library from " + address + " and retry."};
  EXPECT_EQ(e.VCRuntimeDownload(), address);
  EXPECT_EQ(e.Link(), std::make_pair(address, std::string("Download Microsoft's installer")));
  // Only the known installer address becomes a link; another HTTPS address in the same kind of
  // message yields a pair of empty strings.
  e.Message = "Install the runtime library from https://elsewhere.example.com/vc.exe.";
  EXPECT_EQ(e.VCRuntimeDownload(), "");
  EXPECT_EQ(e.Link(), std::make_pair(std::string(), std::string()));
}

}  // namespace
}  // namespace qm
