// The sample fleet's workstation files: each workstation's source as the
// tool reads it (the daemon serves no read of one workstation), a setup
// report with failed steps, and one saved template, so a workstation's
// details show its file and its failed setup steps and the create flow
// offers a template.
//
//   InstallSampleWorkstationFiles(tool, home, model.Objects());
//
// Test fixture, not product code. Thread-safety: call before the tool runs.
#ifndef TESTING_SAMPLE_FLEET_SAMPLE_WORKSTATION_FILES_H_
#define TESTING_SAMPLE_FLEET_SAMPLE_WORKSTATION_FILES_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "testing/fake_tool/fake_tool.h"

namespace qmtest {

// Adds the tool's rules for the objects' source reads
// (before any broader "workstation get" rule: the first match wins) and
// writes the template "starter" into the home's templates folder.
void InstallSampleWorkstationFiles(FakeTool& tool, const std::string& home,
                                   const std::vector<nlohmann::json>& objects);

}  // namespace qmtest

#endif  // TESTING_SAMPLE_FLEET_SAMPLE_WORKSTATION_FILES_H_
