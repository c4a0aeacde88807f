/*
 * Drives StartTerminalStreamsFenced and the resulting TerminalStreams end to end, with a fake tool
 * standing in for the real one. The fixture registers a scripted reply for "terminal attach" and
 * starts the stream; the tests then exchange records with that child. Data payloads such as
 * "!end", "!fail", "!bad" and "!exit" steer the child, while ordinary data is echoed back. Other
 * tests cover the cap on standard error, the state after Close, and starts that must fail.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/net/errors.h"
#include "desktop/internal/qm/fake_app_test_util.h"
#include "desktop/internal/qm/terminal_streams.h"
#include "testing/fake_attach/fake_attach.h"
#include "testing/fake_tool/fake_tool.h"

namespace qm {
namespace {

namespace ar = attachrecord;
using qmtest::FakeAttach;
using qmtest::FakeAttachReply;
using qmtest::FakeTool;
using qmtest::Match;

// An application whose tool hands "terminal attach" to the fake attach child.
class TerminalStreamsTest : public ::testing::Test {
 protected:
  // Registers the script first, since the child may look for it as soon as it runs. A failed start
  // is recorded and gives nullptr, which the tests check before going on.
  std::unique_ptr<TerminalStreams> Start(const FakeAttach& script,
                                         const TerminalKey& key = {.Namespace = "team",
                                                                   .Name = "build"},
                                         const TerminalFence& fence = {}) {
    tool_.On(Match::Prefix({"terminal", "attach"}), FakeAttachReply(script));
    auto streams = StartTerminalStreamsFenced(base::Context(), key, fence, launcher_);
    EXPECT_TRUE(streams.has_value()) << streams.error().Text();
    return streams ? std::move(*streams) : nullptr;
  }

  // Unwraps a record for direct comparison. A failed read is recorded as a test failure and gives
  // an empty record, so the test continues.
  ar::Record Next(TerminalStreams& s) {
    auto r = s.Next();
    EXPECT_TRUE(r.has_value()) << r.error().Text();
    return r ? *r : ar::Record{};
  }

  // The members build on one another in this order: bin_ needs app_, and tool_ needs bin_. bin_ is
  // kept so that a test can check the child's PATH against it.
  testapp::FakeApp app_;
  std::string bin_ = app_.MakeDir("app/bin");
  FakeTool tool_{bin_};
  Launcher launcher_ = app_.Launch({"PATH=/usr/bin:/bin", "HOME=/home/u"});
};

TEST_F(TerminalStreamsTest, RecordsBothWaysAndTheChildsEnd) {
  auto s = Start({.greet = "$ ", .stderr_text = "terminal attach build: the server went away\n",
                  .exit_code = 0},
                 {.Namespace = "team", .Name = "build"},
                 {.UID = "u-1", .Origin = "", .WorkstationUID = "w-2"});
  ASSERT_NE(s, nullptr);

  // Start returns once the process is launched, which may be before the tool has noted its
  // arguments, so the test waits for one invocation before reading the list.
  ASSERT_TRUE(tool_.WaitForInvocations(base::Context(), 1));
  std::vector<qmtest::Invocation> runs = tool_.Invocations();
  ASSERT_EQ(runs.size(), 1u);
  // The fence has a UID, so all three pairs are passed, and the empty origin keeps its place as an
  // empty argument.
  EXPECT_EQ(runs[0].args, (std::vector<std::string>{
                              "terminal", "attach", "build", "-n", "team", "--streams",
                              "--session-uid", "u-1", "--session-origin", "",
                              "--workstation-uid", "w-2"}));
  // The launcher was given "/usr/bin:/bin"; the child sees the application's own bin directory in
  // front of it.
  EXPECT_EQ(runs[0].Env("PATH"), bin_ + ":/usr/bin:/bin");

  // Each Open is answered with the greeting under its own client number, which shows two clients
  // sharing one child.
  ASSERT_TRUE(s->Send({.Kind = ar::Open, .Client = 1, .Payload = ""}).has_value());
  EXPECT_EQ(Next(*s), (ar::Record{.Kind = ar::Data, .Client = 1, .Payload = "$ "}));
  ASSERT_TRUE(s->Send({.Kind = ar::Open, .Client = 2, .Payload = ""}).has_value());
  EXPECT_EQ(Next(*s), (ar::Record{.Kind = ar::Data, .Client = 2, .Payload = "$ "}));

  // A record of the largest payload must survive both directions unchanged.
  const std::string big(ar::MaxPayload, 'k');
  ASSERT_TRUE(s->Send({.Kind = ar::Data, .Client = 2, .Payload = big}).has_value());
  EXPECT_EQ(Next(*s), (ar::Record{.Kind = ar::Data, .Client = 2, .Payload = big}));

  // The child answers "!end detached" with an End record for that client alone; client 2 goes on
  // being served below.
  ASSERT_TRUE(s->Send({.Kind = ar::Data, .Client = 1, .Payload = "!end detached"}).has_value());
  ar::Record end = Next(*s);
  EXPECT_EQ(end.Kind, ar::End);
  EXPECT_EQ(end.Client, 1u);
  auto parsed = ar::ParseEnd(end.Payload);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_FALSE(parsed->failed);
  EXPECT_EQ(parsed->line, "detached");

  // The same kind of ending, but marked as failed, with the rest of the command as its line.
  ASSERT_TRUE(s->Send({.Kind = ar::Data, .Client = 2, .Payload = "!fail gone"}).has_value());
  parsed = ar::ParseEnd(Next(*s).Payload);
  ASSERT_TRUE(parsed.has_value());
  EXPECT_TRUE(parsed->failed);
  EXPECT_EQ(parsed->line, "gone");

  // The child exits between two records, so the reader reports the plain end of output and not a
  // malformed record.
  ASSERT_TRUE(s->Send({.Kind = ar::Data, .Client = 2, .Payload = "!exit 4"}).has_value());
  auto after = s->Next();
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(base::Is(after.error(), base::ErrEOF)) << after.error().Text();

  // The code is the 4 from "!exit 4", not the script's 0. A non-zero exit leaves Err empty, since
  // Err is set only when the wait itself yields no status. Output stays empty because standard
  // output was consumed through Next.
  Result r = s->Wait();
  EXPECT_EQ(r.ExitCode, 4);
  EXPECT_FALSE(r.Err.has_value());
  EXPECT_EQ(r.Stderr, "terminal attach build: the server went away\n");
  EXPECT_EQ(r.Output, "");
}

TEST_F(TerminalStreamsTest, MalformedOutputIsReported) {
  auto s = Start({});
  ASSERT_NE(s, nullptr);
  // Makes the child write bytes whose kind is 'x', which the record reader rejects by name.
  ASSERT_TRUE(s->Send({.Kind = ar::Data, .Client = 1, .Payload = "!bad"}).has_value());
  auto r = s->Next();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "malformed attach record: kind 'x'");
}

TEST_F(TerminalStreamsTest, StandardErrorIsCapped) {
  auto s = Start({.stderr_bytes = 20000, .exit_code = 2});
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->Send({.Kind = ar::Data, .Client = 1, .Payload = "!exit 2"}).has_value());
  Result r = s->Wait();
  EXPECT_EQ(r.ExitCode, 2);
  // Of the 20000 bytes written, the first 16384 are kept and the remaining 3616 dropped, without
  // disturbing the exit code.
  EXPECT_EQ(r.Stderr, std::string(terminalStderrBytes, 'e'));
}

TEST_F(TerminalStreamsTest, CloseEndsTheChildOnceAndWaitAnswersTheSame) {
  auto s = Start({.greet = "hi"});
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->Send({.Kind = ar::Open, .Client = 1, .Payload = ""}).has_value());
  // Reading the greeting proves that the child was up and serving before Close, so the -1 below
  // comes from the kill.
  EXPECT_EQ(Next(*s).Payload, "hi");

  s->Close();
  // The second call finds closed_ set and returns at once.
  s->Close();
  // Send checks closed_ before it touches the pipe, and Next checks whether the output is still
  // open, so both fail without blocking.
  auto sent = s->Send({.Kind = ar::Data, .Client = 1, .Payload = "late"});
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(base::Is(sent.error(), base::ErrCanceled));
  auto read = s->Next();
  ASSERT_FALSE(read.has_value());

  Result first = s->Wait();
  Result second = s->Wait();
  EXPECT_EQ(first.ExitCode, -1);  // killed
  EXPECT_FALSE(first.Err.has_value());
  EXPECT_EQ(second.ExitCode, first.ExitCode);
  EXPECT_EQ(second.Stderr, first.Stderr);
  EXPECT_EQ(second.Err.has_value(), first.Err.has_value());
}

TEST_F(TerminalStreamsTest, RefusedNamesStartNothing) {
  // The reply is registered although no child should run; the empty invocation list below then
  // shows that the name was refused before a process was started.
  tool_.On(Match::Prefix({"terminal", "attach"}), FakeAttachReply({}));
  auto s = StartTerminalStreamsFenced(base::Context(), {.Namespace = "team", .Name = "--help"},
                                      {}, launcher_);
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().Text(), R"("--help" is not a terminal session name)");
  EXPECT_TRUE(tool_.Invocations().empty());
}

TEST_F(TerminalStreamsTest, AMissingToolIsAStartError) {
  // This application gets no fake tool, and PATH holds nothing but its root. The name passes its
  // check, so the failure comes from starting the process.
  testapp::FakeApp bare;
  auto s = StartTerminalStreamsFenced(base::Context(), {.Namespace = "team", .Name = "build"}, {},
                                      bare.Launch({"PATH=" + bare.Root()}));
  EXPECT_FALSE(s.has_value());
}

}  // namespace
}  // namespace qm
