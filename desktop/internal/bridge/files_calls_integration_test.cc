// The Files route's transfer calls as the page sends them: their names,
// arguments and gate, and the engine's rows reaching the page state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "desktop/internal/bridge/files_calls_test_util.h"

namespace qm::bridge {

namespace {

// Sends the transfer calls by name with raw JSON arguments, as the page would, to an App with
// scripted panels and a fake file service. The first test runs one table twice, with the Files
// route hidden and then shown, so the gate and the real answers are checked on the same calls. The
// second follows an upload from the panel to the stored file and the state pushed to the page.
TEST(FilesCallsTest, EachTransferCallTakesItsArgumentsBehindTheFilesGate) {
  FilesApp a;
  struct Row {
    std::string name;
    std::string args;
    std::string answer;  // with the Files route shown
  };
  // The two choose calls end in false because the scripted panels hand back nothing: chosen and
  // saveTo are still empty.
  const std::vector<Row> rows{
      {"chooseFileUpload", R"(["ns1","w1","/home/u",true])", "true,false"},
      {"chooseFileSave", R"(["ns1","w1","/home/u/My%20Notes.txt",false])", "true,false"},
      {"fileTransferAction", R"(["pause","host-99"])", "true,true"},
      {"fileTransferChoice", R"([["host-99"],"skip",true])", "true,true"},
  };
  a.setFiles(false);
  for (const Row& r : rows) EXPECT_EQ(SendCall(*a.app, a.rec, r.name, r.args), refused(r.name));
  // The gate refuses before the call's own code runs, so no panel was opened.
  EXPECT_TRUE(a.openedFolders.empty());
  a.setFiles(true);
  for (const Row& r : rows) EXPECT_EQ(SendCall(*a.app, a.rec, r.name, r.args), r.answer) << r.name;
  EXPECT_THAT(a.openedFolders, ::testing::ElementsAre(true));
  // The suggested name is the last part of the path with its %20 decoded.
  EXPECT_THAT(a.suggestions, ::testing::ElementsAre("My Notes.txt"));
  // Bad names and paths fail before any panel opens.
  EXPECT_THAT(SendCall(*a.app, a.rec, "chooseFileUpload", R"(["ns1","../w","/home/u",false])"),
              ::testing::HasSubstr("this workstation's name cannot be opened"));
  // The path is judged after decoding: "%2e%2e" is "..".
  EXPECT_THAT(SendCall(*a.app, a.rec, "chooseFileSave", R"(["ns1","w1","/home/%2e%2e/x",true])"),
              ::testing::HasSubstr("this path cannot be used on the workstation"));
  EXPECT_EQ(a.openedFolders.size(), 1u);
}

TEST(FilesCallsTest, AnUploadChosenInThePanelReachesThePageState) {
  FilesApp a;
  a.setFiles(true);
  const std::string path = a.dir.Join("a.txt");
  std::ofstream(path) << "hello";
  a.chosen = {path};
  EXPECT_EQ(SendCall(*a.app, a.rec, "chooseFileUpload", R"(["ns1","w1","/home/u",false])"),
            "true,true");
  // The transfer goes on after the call has answered, so its end has to be waited for. Both
  // strings must appear in the same push.
  ASSERT_TRUE(a.rec.WaitFor([](const HostRecorder& r) {
    for (const std::string& s : r.evals) {
      if (s.find(R"("state":"complete")") != std::string::npos &&
          s.find(R"("fileTransfers")") != std::string::npos) {
        return true;
      }
    }
    return false;
  }, std::chrono::seconds(10)));
  EXPECT_EQ(a.files->File("/home/u/a.txt"), "hello");
  EXPECT_TRUE(DispatchTestPeer::CopyState(*a.app).FileChooser);
}

}  // namespace
}  // namespace qm::bridge
