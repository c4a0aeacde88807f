// The DSDT's byte code, disassembled by the ACPI tools' iasl.
#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "vmhelper/fwtables/acpi.h"
#include "vmhelper/fwtables/golden_test_util.h"

namespace vz::acpi {
namespace {

// The disassembly without iasl's banner, which names the tool's version and
// the time of the run.
std::string body(const std::string& dsl) {
  auto start = dsl.find("DefinitionBlock");
  return start == std::string::npos ? dsl : dsl.substr(start);
}

TEST(DSDTDecodeTest, DisassemblesToTheExpectedSource) {
  qmtest::TempDir dir;
  std::string path = dir.Join("dsdt.dat");
  test::writeBytes(path, dsdt(41));
  test::runTool("iasl", {"-d", path}, "scripts/setup installs acpica-tools");
  std::string dsl = test::readText(dir.Join("dsdt.dsl"));
  ASSERT_FALSE(dsl.empty());
  test::expectGolden("dsdt.dsl", body(dsl));
}

}  // namespace
}  // namespace vz::acpi
