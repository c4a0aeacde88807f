#include "internal/wsstatus/provider.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qm::wsstatus {
namespace {

TEST(WorkstationProviderTest, LabelsAndPlacesMatchInLowerCase) {
  struct Case {
    std::string provider;
    std::string label;
    std::string place;
  };
  const std::vector<Case> cases = {
      {"", "", ""},
      {"wsl2", "WSL2", "device"},
      {"hcs", "HCS VM", "device"},
      {"gcp", "GCP", "cloud"},
      {"GCE", "GCP", "cloud"},
      {"AWS", "AWS", "cloud"},
      {"azure", "Azure", "cloud"},
      {"Lima", "Lima VM", "device"},
      {"qemu", "QEMU VM", "device"},
      {"vz", "VZ VM", "device"},
      {"labqemu", "Lab QEMU", "lab"},
      // Places the label table does not name.
      {"docker", "Docker", "device"},
      {"DockerTest", "DockerTest", "device"},
      // Unlisted: the first letter raised, the rest as it is.
      {"oracle", "Oracle", ""},
      {"oCI", "OCI", ""},
      {"9cloud", "9cloud", ""},
      {"\xc3\xa9tude", "\xc3\xa9tude", ""},
      {" aws", " aws", ""},
      // U+0130 and the Kelvin sign lower-case to ASCII letters.
      {"L\xc4\xb0MA", "Lima VM", "device"},
      {"DOC\xe2\x84\xaa"
       "ER",
       "DOC\xe2\x84\xaa"
       "ER",
       "device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WorkstationProviderLabel(c.provider), c.label) << c.provider;
    EXPECT_EQ(WorkstationProviderPlace(c.provider), c.place) << c.provider;
  }
}

}  // namespace
}  // namespace qm::wsstatus
