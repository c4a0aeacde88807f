// Drops onto the terminal pane shown, through Handle as the page sends them,
// uploaded by the fake tool; after every road no temporary copy is left.
#include "desktop/internal/bridge/route_flags_test_util.h"
#include "desktop/internal/bridge/terminal_drops_test_util.h"
#include "testing/log_capture.h"

namespace qm::bridge {
namespace {

TEST_F(TerminalDropsTest, ADropIsCopiedUploadedAndItsPasteAnswered) {
  const std::string id = SendTwoFiles();
  EXPECT_EQ(D::DropState(*app_)["phase"], "uploading");
  EXPECT_EQ(D::DropState(*app_)["sentence"],
            "Uploading the dropped files to the session's workstation.");
  EXPECT_EQ(DropFolders().size(), 1u);

  // An answer is the success flag, a comma and the JSON value, so the expected text is put
  // together the same way.
  const std::string pasteReply = "true," + nlohmann::json{{"paste", kPaste}}.dump();
  EXPECT_EQ(End(id), pasteReply);
  EXPECT_EQ(Seen(), (std::vector<std::string>{"a.txt=hello", "docs=dir:# b"}));
  const std::vector<std::string> args = tool_->InvocationArgs().back();
  // An assert rather than an expect, since args[8] and args[9] are read below: eight fixed words
  // and one path for each of the two dropped items.
  ASSERT_EQ(args.size(), 10u);
  // The closing "--" ends the options, so a dropped file whose name starts with a dash is still
  // read as a path.
  EXPECT_EQ(
      std::vector<std::string>(args.begin(), args.begin() + 8),
      (std::vector<std::string>{"terminal", "upload", "a", "-n", "team", "-o", "json", "--"}));
  EXPECT_TRUE(args[8].starts_with(drops_ + "/qm-drop-")) << args[8];
  // Each dropped item has a numbered folder of its own, so two items of the same name could not
  // collide. The folder docs is passed as one path, not file by file.
  EXPECT_TRUE(args[8].ends_with("/1/a.txt")) << args[8];
  EXPECT_TRUE(args[9].ends_with("/2/docs")) << args[9];
  // Success leaves no state behind: the page pastes the text from the answer, and there is no
  // sentence left to show.
  EXPECT_TRUE(D::DropState(*app_).is_null());
  EXPECT_TRUE(DropFolders().empty());
  // The drop is over: its id names nothing any more.
  EXPECT_EQ(Chunk(id, 0, 0, "hello"), Failed("no such drop"));
  EXPECT_EQ(End(id), Failed("no such drop"));
}

// The rows share one app, so each starts by claiming the pane again and setting up its own tool. A
// row checks four things: the answer, the sentence shown, whether the tool ran, and that no copy
// is left.
TEST_F(TerminalDropsTest, EveryFailureRemovesTheCopyAndShowsItsWords) {
  const std::string copy =
      "The app could not keep a copy of the dropped files, so nothing was uploaded.";
  struct row {
    const char* name;
    qmtest::Reply tool;
    // Between the chunks and the end; may send chunks of its own.
    std::function<void(TerminalDropsTest&, const std::string& id)> between;
    std::string end;    // the end's answer
    std::string state;  // the sentence shown after, "" for none or unchanged
    bool uploads;
    // Only the first file is sent.
    bool partial = false;
  };
  const std::vector<row> rows = {
      {"the tool fails",
       {.err = "workstation dev is stopped\n", .exit_code = 1},
       nullptr,
       Failed("Couldn't upload the dropped files: workstation dev is stopped"),
       "Couldn't upload the dropped files: workstation dev is stopped",
       true},
      {"the tool names no path",
       {.out = R"({"paths":[],"paste":"x"})"},
       nullptr,
       Failed("Couldn't upload the dropped files: decode terminal upload reply: the reply names "
              "no uploaded path"),
       "Couldn't upload the dropped files: decode terminal upload reply: the reply names no "
       "uploaded path",
       true},
      {"a byte is missing", {}, nullptr, Failed(copy), copy, false, true},
      {"a refused chunk ends the drop",
       {},
       [](TerminalDropsTest& t, const std::string& id) {
         // The refused chunk ends the drop itself, so the copy is gone before End is called. End
         // then finds no such drop, while the state still shows the chunk's sentence.
         EXPECT_EQ(t.Call("terminalDropChunk", "[" + quoted(id) + R"(,0,0,"not base64!"])"),
                   "false," + quoted("The app could not keep a copy of the dropped files, so "
                                     "nothing was uploaded."));
         EXPECT_TRUE(t.DropFolders().empty());
       },
       Failed("no such drop"),
       copy,
       false},
      {"the pane changed before the upload",
       {},
       [](TerminalDropsTest& t, const std::string&) {
         // Showing session b makes the drop's target stale before End, so End refuses without
         // running the tool. The row expects no state, because a failure about a pane no longer
         // shown isn't published.
         ASSERT_TRUE(P::Claim(*t.app_, {"team", "b", false}, "main", false));
       },
       Failed("The pane changed before the dropped files were uploaded, so nothing was "
              "uploaded."),
       "",
       false},
      {"the pane changed during the upload",
       {},
       [](TerminalDropsTest& t, const std::string&) {
         // The pane is changed from inside the upload, so the check before the tool passes and
         // only the one after it fails. That is why this row counts an upload and the row above
         // does not.
         t.duringUpload_ = [&t] { P::Claim(*t.app_, {"team", "b", false}, "main", false); };
       },
       Failed("The dropped files were uploaded, but the pane changed before their paths could "
              "be pasted."),
       "",
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // An earlier row may have left session b shown; claiming session a again gives this row a pane
    // that its drop can belong to.
    relay_ = P::Claim(*app_, {"team", "a", false}, "main", false);
    ASSERT_TRUE(relay_);
    // A hook left by an earlier row would change the pane in the middle of this row's upload.
    duringUpload_ = nullptr;
    // A fresh tool per row: its first matching rule answers. A row without
    // an answer of its own gets the fixture's upload.
    tool_.emplace(dir_.Join("bin"));
    // Rows that set neither output nor error text count as having no answer of their own, even if
    // they set an exit code.
    const bool own = !r.tool.out.empty() || !r.tool.err.empty();
    tool_->On(qmtest::Match::Prefix({"terminal", "upload"}), own ? r.tool : uploaded_);
    const std::size_t before = Uploads();
    std::string id;
    if (r.partial) {
      // Only a.txt is sent and the second file's bytes never arrive, so Finish fails and the tool
      // isn't run.
      id = IDOf(Begin(kTwoFiles));
      EXPECT_EQ(Chunk(id, 0, 0, "hello"), "true,true");
    } else {
      id = SendTwoFiles();
    }
    if (r.between) r.between(*this, id);
    EXPECT_EQ(End(id), r.end);
    if (!r.state.empty()) {
      EXPECT_EQ(D::DropState(*app_)["sentence"], r.state);
    }
    // Compared as a difference, so uploads counted before this row don't matter.
    EXPECT_EQ(Uploads() - before, r.uploads ? 1u : 0u);
    EXPECT_TRUE(DropFolders().empty());
  }
}

// Two kinds of refusal are told apart. A pane that isn't attached is turned away before the table
// is asked and leaves no state; what the table refuses is also shown as a failed drop. In neither
// case may a copy or an upload result.
TEST_F(TerminalDropsTest, BeginsThatAreRefused) {
  qmtest::LogCapture log;
  const std::string pathRefusal =
      "The window sent a path the app will not write, so nothing was uploaded.";
  struct row {
    const char* name;
    std::function<void(TerminalDropsTest&)> setup;
    std::string manifest;
    std::string answer;
    std::string state;  // "" for none
  };
  // In the image row the first file is exactly 1 GiB, 1073741824 bytes, so the single byte of the
  // second takes the total over the limit.
  const std::vector<row> rows = {
      {"a local pane",
       [](TerminalDropsTest& t) {
         // relay_ must follow the new claim, or Begin would name the old relay and be told that
         // the pane is not attached instead of that it is local.
         t.relay_ = P::Claim(*t.app_, {"", "here", true}, "main", false);
       },
       kTwoFiles,
       Failed("A pane on this computer takes no dropped file yet, so nothing was pasted or "
              "uploaded."),
       "A pane on this computer takes no dropped file yet, so nothing was pasted or uploaded."},
      {"a pane not connected", [](TerminalDropsTest& t) { D::SetPanePhase(*t.app_, "connecting"); },
       kTwoFiles, Failed("the pane is not attached"), ""},
      {"two pasted images over 1 GiB", nullptr,
       R"({"files":[{"path":"a.png","size":1073741824},{"path":"b.png","size":1}],"pasted":true})",
       Failed("The pasted images total more than 1 GiB, so nothing was uploaded."),
       "The pasted images total more than 1 GiB, so nothing was uploaded."},
      {"a path leaving the drop", nullptr, R"({"files":[{"path":"../escape","size":1}]})",
       Failed(pathRefusal), pathRefusal},
      {"no manifest at all", nullptr, "7", Failed(pathRefusal), pathRefusal},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Leaving clears the drop state; the pane is shown again after.
    EXPECT_EQ(Call("leaveTerminals", "[]"), "true,true");
    relay_ = P::Claim(*app_, {"team", "a", false}, "main", false);
    ASSERT_TRUE(relay_);
    if (r.setup) r.setup(*this);
    EXPECT_EQ(Begin(r.manifest), r.answer);
    if (r.state.empty()) {
      EXPECT_TRUE(D::DropState(*app_).is_null()) << D::DropState(*app_);
    } else {
      EXPECT_EQ(D::DropState(*app_)["sentence"], r.state);
      EXPECT_EQ(D::DropState(*app_)["phase"], "failed");
    }
    EXPECT_TRUE(DropFolders().empty());
  }
  // The page sees only the general sentence about the path; the exact cause is found in the log.
  EXPECT_TRUE(log.Contains("terminal drop: refused the page's list: a path with a . or .. part"));
  // A relay number that isn't the one shown is treated like a pane that isn't attached.
  EXPECT_EQ(Begin(kTwoFiles, relayID() + 100), Failed("the pane is not attached"));
  EXPECT_EQ(Chunk("0123456789abcdef", 0, 0, "x"), Failed("no such drop"));
  EXPECT_EQ(End("0123456789abcdef"), Failed("no such drop"));
  // Checked once for all the refusals above: none of them reached the tool.
  EXPECT_EQ(Uploads(), 0u);
}

TEST_F(TerminalDropsTest, NotPastedIsShownForThePaneStillShown) {
  // The arguments are relay, pane, pasted and file count; true with 1 selects the singular wording
  // about a pasted image.
  EXPECT_EQ(Call("terminalDropNotPasted", "[" + std::to_string(relayID()) + R"(,"main",true,1])"),
            "true,true");
  EXPECT_EQ(D::DropState(*app_)["sentence"],
            "The pasted image was uploaded, but the pane changed before its path could be pasted.");
  // Another pane's report changes nothing.
  EXPECT_EQ(
      Call("terminalDropNotPasted", "[" + std::to_string(relayID() + 1) + R"(,"main",false,2])"),
      "true,true");
  // The second report names the next relay number, so it is ignored although its call answered
  // true; the state still belongs to the first.
  EXPECT_EQ(D::DropState(*app_)["id"], relayID());
}

TEST_F(TerminalDropsTest, LeavingAndHidingTheRouteRemoveEveryCopy) {
  // Leaving the route.
  std::string id = SendTwoFiles();
  // Leaving removes the copies within the call, so the folders can be checked at once, without
  // waiting.
  EXPECT_EQ(Call("leaveTerminals", "[]"), "true,true");
  EXPECT_TRUE(DropFolders().empty());
  EXPECT_TRUE(D::DropState(*app_).is_null());
  EXPECT_EQ(End(id), Failed("no such drop"));

  // Hiding the route: the state goes at once, the copy with the clean-up.
  relay_ = P::Claim(*app_, {"team", "a", false}, "main", false);
  id = SendTwoFiles();
  // An empty Routes turns Terminals off. The state is gone by the time Publish returns, but the
  // copy is removed on another task, so the test waits for the folder to disappear.
  RouteFlagsTestPeer::Publish(*app_, routeflags::Routes{});
  EXPECT_TRUE(D::DropState(*app_).is_null());
  EXPECT_TRUE(WaitNoDropFolder());
  // With the route off, the call is stopped by its name before it reaches the handler, hence this
  // answer and not "no such drop".
  EXPECT_THAT(End(id), HasSubstr("unknown bridge function"));
}

TEST_F(TerminalDropsTest, ClosingTheAppDuringADropRemovesItsCopy) {
  // Close is also the road a SIGTERM takes.
  const std::string id = IDOf(Begin(kTwoFiles));
  // The second file is held back and no end is sent, so the drop is still in the table when the
  // app closes.
  EXPECT_EQ(Chunk(id, 0, 0, "hello"), "true,true");
  EXPECT_EQ(DropFolders().size(), 1u);
  app_->Close();
  // There is no wait here: Close must have removed the copy before it returns.
  EXPECT_TRUE(DropFolders().empty());
}

}  // namespace
}  // namespace qm::bridge
