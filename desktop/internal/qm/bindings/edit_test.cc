// The edits: a spec and one edit give the spec to apply, or an exact error.
#include "desktop/internal/qm/bindings/edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/json/parse.h"
#include "base/json/record.h"
#include "base/json/write.h"
#include "desktop/internal/qm/bindings/lines.h"
#include "pkg/api/domain.h"

namespace qm::bindings {
namespace {

using Edit = std::function<Edited(const Binding&)>;

// Wraps the spec in a full object named "web", hence the "web|" in the ids below. The uid and
// status are filled in so that RunCases can see them cleared. The spec is pasted in as it stands
// and must be valid JSON.
Binding WithSpec(const std::string& spec) {
  api::Object o;
  const std::string text =
      R"({"metadata":{"name":"web","namespace":"team","uid":"u","resourceVersion":"9"},"spec":)" +
      spec + R"(,"status":{"conditions":[]}})";
  EXPECT_TRUE(api::DecodeObject(text, &o)) << text;
  return Decode(o);
}

// Parses and prints again, so a wanted spec can be written with its keys in any order; the order
// of array elements still counts. Bad JSON fails the test and gives an empty string.
std::string Canonical(const std::string& json) {
  auto v = base::ParseJSON(json);
  EXPECT_TRUE(v) << json;
  return v ? base::ToJSON(*v) : "";
}

struct EditCase {
  std::string name;
  std::string spec;
  // Calls one edit with its arguments already chosen, so a single runner serves functions with
  // different signatures.
  Edit edit;
  // The spec written, or the error text when it starts with "error: ".
  std::string want;
};

// Runs each edit on a freshly decoded binding and compares the error text or the whole spec, so a
// key changed by accident fails too. A failed ASSERT returns from here and skips the remaining
// cases of the call.
void RunCases(const std::vector<EditCase>& cases) {
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Binding b = WithSpec(c.spec);
    const api::Object before = b.object;
    Edited got = c.edit(b);
    EXPECT_EQ(b.object, before) << "an edit must not touch the binding it read";
    if (c.want.starts_with("error: ")) {
      // The message is evaluated when the assertion fails, which is when got holds a value, so
      // got->Spec can be read. The ASSERT_TRUE below relies on the same for got.error().
      ASSERT_FALSE(got) << base::ToJSON(got->Spec);
      EXPECT_EQ(got.error().Text(), c.want.substr(7));
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(base::ToJSON(got->Spec), Canonical(c.want));
    // WithSpec set the uid to "u" and gave a status, so empty values here show that the object to
    // apply carries neither.
    EXPECT_EQ(got->Metadata.UID, "");
    EXPECT_EQ(got->Status, nlohmann::json());
  }
}

// A port entry turned on loses its flag, while an auto rule turned on stores true. With two rules
// for 3000, one holding the port as text, the later one must change, and the stray 7 beside them
// is dropped by the write-back.
TEST(EditTest, SetLine) {
  // The last four cases reach one error by different ways: an id with two parts, a kind without a
  // list, a port without an entry, and an auto line whose remote part is no number. In
  // "web|socket|/a|b" the second part of the path must stay in the remote part, giving "/a|b".
  RunCases({
      {"port off", R"({"ports":[{"remotePort":8080}]})",
       [](const Binding& b) { return SetLine(b, "web|port|8080", false); },
       R"({"ports":[{"remotePort":8080,"enabled":false}]})"},
      {"port on drops the flag", R"({"ports":[{"remotePort":8080,"enabled":false}]})",
       [](const Binding& b) { return SetLine(b, "web|port|8080", true); },
       R"({"ports":[{"remotePort":8080}]})"},
      {"auto off adds a rule", R"({"autoForward":{"forwardAll":true}})",
       [](const Binding& b) { return SetLine(b, "web|auto|3000", false); },
       R"({"autoForward":{"forwardAll":true,"ports":[{"port":3000,"enabled":false}]}})"},
      {"auto on keeps the rule", R"({"autoForward":{"ports":[{"port":3000,"enabled":false}]}})",
       [](const Binding& b) { return SetLine(b, "web|auto|3000", true); },
       R"({"autoForward":{"ports":[{"port":3000,"enabled":true}]}})"},
      {"auto changes the last rule of the port",
       R"({"autoForward":{"ports":[{"port":3000,"localPort":1},{"port":"3000","localPort":2},7]}})",
       [](const Binding& b) { return SetLine(b, "web|auto|3000", false); },
       R"({"autoForward":{"ports":[{"port":3000,"localPort":1},{"port":"3000","localPort":2,"enabled":false}]}})"},
      {"non-object elements are dropped on write-back",
       R"({"ports":[1,{"remotePort":8080},"x",{"remotePort":9090}]})",
       [](const Binding& b) { return SetLine(b, "web|port|9090", false); },
       R"({"ports":[{"remotePort":8080},{"remotePort":9090,"enabled":false}]})"},
      {"socket path with a bar", R"({"sockets":[{"remotePath":"/a|b","localPath":"/l"}]})",
       [](const Binding& b) { return SetLine(b, "web|socket|/a|b", false); },
       R"({"sockets":[{"remotePath":"/a|b","localPath":"/l","enabled":false}]})"},
      {"reverse named by its local port", R"({"reversePorts":[{"localPort":5432}]})",
       [](const Binding& b) { return SetLine(b, "web|reverse|5432", false); },
       R"({"reversePorts":[{"localPort":5432,"enabled":false}]})"},
      {"rsocket", R"({"reverseSockets":[{"remotePath":"/r","localPath":"/l"}]})",
       [](const Binding& b) { return SetLine(b, "web|rsocket|/r", false); },
       R"({"reverseSockets":[{"remotePath":"/r","localPath":"/l","enabled":false}]})"},
      {"two parts", R"({"ports":[{"remotePort":8080}]})",
       [](const Binding& b) { return SetLine(b, "web|8080", false); },
       "error: that forward is no longer in the binding"},
      {"unknown kind", R"({"ports":[{"remotePort":8080}]})",
       [](const Binding& b) { return SetLine(b, "web|udp|8080", false); },
       "error: that forward is no longer in the binding"},
      {"entry gone", R"({"ports":[{"remotePort":8080}]})",
       [](const Binding& b) { return SetLine(b, "web|port|8081", false); },
       "error: that forward is no longer in the binding"},
      {"auto line that names no port", R"({})",
       [](const Binding& b) { return SetLine(b, "web|auto|x", false); },
       "error: that forward is no longer in the binding"},
  });
}

// Moving clears "enabled":false; pinning also writes "onPortConflict":"drop". Auto port 3000 has
// no rule at first, so pinning it creates one beside forwardAll.
TEST(EditTest, SetLocalPortAndPin) {
  // The errors fix the order of the checks: the id "x" with port -1 reports the port, and with
  // port 1 it reports the line. The socket to pin is not in the spec, yet the refusal of its kind
  // wins.
  RunCases({
      {"move a static port", R"({"ports":[{"remotePort":8080,"enabled":false}]})",
       [](const Binding& b) { return SetLocalPort(b, "web|port|8080", 9000); },
       R"({"ports":[{"remotePort":8080,"localPort":9000}]})"},
      {"pin an auto port", R"({"autoForward":{"forwardAll":true}})",
       [](const Binding& b) { return PinPort(b, "web|auto|3000", 3001); },
       R"({"autoForward":{"forwardAll":true,"ports":[{"port":3000,"localPort":3001,"onPortConflict":"drop"}]}})"},
      {"pin a static port", R"({"ports":[{"remotePort":8080,"localPort":1}]})",
       [](const Binding& b) { return PinPort(b, "web|port|8080:1", 8080); },
       R"({"ports":[{"remotePort":8080,"localPort":8080,"onPortConflict":"drop"}]})"},
      {"port 0", R"({})", [](const Binding& b) { return SetLocalPort(b, "web|port|8080", 0); },
       "error: 0 is not a port"},
      {"port 65536", R"({})", [](const Binding& b) { return PinPort(b, "web|port|8080", 65536); },
       "error: 65536 is not a port"},
      {"range before the id", R"({})", [](const Binding& b) { return SetLocalPort(b, "x", -1); },
       "error: -1 is not a port"},
      {"bad id", R"({})", [](const Binding& b) { return SetLocalPort(b, "x", 1); },
       "error: that forward is no longer in the binding"},
      {"reverse cannot move", R"({"reversePorts":[{"localPort":5}]})",
       [](const Binding& b) { return SetLocalPort(b, "web|reverse|5", 6); },
       "error: only a port forwarded to this computer can move to another port"},
      {"socket cannot be pinned", R"({})",
       [](const Binding& b) { return PinPort(b, "web|socket|/a", 6); },
       "error: only a port forwarded to this computer can be pinned to a port"},
      {"static entry gone", R"({"ports":[{"remotePort":8080}]})",
       [](const Binding& b) { return SetLocalPort(b, "web|port|8081", 6); },
       "error: that forward is no longer in the binding"},
  });
}

// The static lookup goes from exact to unique. With local ports 1 and 9000 for 8080, held port
// 9000 picks the second entry; a lone entry at 1 is taken although 9000 is held; with entries at 1
// and 2 neither fits and the edit fails.
TEST(EditTest, MoveAside) {
  // A stored localPort of 0 is refused for both origins. "seeded" is neither of the two, so it is
  // refused before the list is read.
  RunCases({
      {"auto rule gets a daemon-picked port",
       R"({"autoForward":{"ports":[{"port":3000,"localPort":3000,"onPortConflict":"drop"}]}})",
       [](const Binding& b) { return MoveAside(b, 3000, 3000, "auto"); },
       R"({"autoForward":{"ports":[{"port":3000,"localPort":0}]}})"},
      {"auto already picked by the daemon", R"({"autoForward":{"ports":[{"port":3000,"localPort":0}]}})",
       [](const Binding& b) { return MoveAside(b, 3000, 3000, "auto"); },
       "error: the daemon already picks this forward's port, so it can't be moved aside"},
      {"static by its held port",
       R"({"ports":[{"remotePort":8080,"localPort":1},{"remotePort":8080,"localPort":9000,"onPortConflict":"drop"}]})",
       [](const Binding& b) { return MoveAside(b, 8080, 9000, "static"); },
       R"({"ports":[{"remotePort":8080,"localPort":1},{"remotePort":8080,"localPort":0}]})"},
      {"static, the only entry of the port",
       R"({"ports":[{"remotePort":8080,"localPort":1}]})",
       [](const Binding& b) { return MoveAside(b, 8080, 9000, "static"); },
       R"({"ports":[{"remotePort":8080,"localPort":0}]})"},
      {"static, two entries and neither holds it",
       R"({"ports":[{"remotePort":8080,"localPort":1},{"remotePort":8080,"localPort":2}]})",
       [](const Binding& b) { return MoveAside(b, 8080, 9000, "static"); },
       "error: that forward is no longer in the binding"},
      {"static already picked by the daemon", R"({"ports":[{"remotePort":8080,"localPort":0}]})",
       [](const Binding& b) { return MoveAside(b, 8080, 9000, "static"); },
       "error: the daemon already picks this forward's port, so it can't be moved aside"},
      {"another origin", R"({})", [](const Binding& b) { return MoveAside(b, 1, 2, "seeded"); },
       "error: only a port forwarded to this computer can move to another port"},
  });
}

// Port 0 is accepted as the local end of an outgoing port and refused for a reverse one. Reverse
// port 5432 counts as listed though its entry has just a localPort, because findEntry falls back
// to that key.
TEST(EditTest, AddPortAndSocket) {
  // The socket cases put blanks and a tab around paths: the stored paths are trimmed, a match
  // after trimming is a duplicate, and a path of blanks counts as missing.
  RunCases({
      {"out with a daemon-picked port", R"({"ports":[7]})",
       [](const Binding& b) { return AddPort(b, 8080, 0, true); },
       R"({"ports":[{"remotePort":8080,"localPort":0}]})"},
      {"reverse needs a local port", R"({})", [](const Binding& b) { return AddPort(b, 8080, 0, false); },
       "error: a port is a number from 1 to 65535"},
      {"remote out of range", R"({})", [](const Binding& b) { return AddPort(b, 65536, 1, true); },
       "error: a port is a number from 1 to 65535"},
      {"local out of range", R"({})", [](const Binding& b) { return AddPort(b, 1, -1, true); },
       "error: a port is a number from 1 to 65535"},
      {"already listed whatever its local port", R"({"ports":[{"remotePort":8080,"localPort":9}]})",
       [](const Binding& b) { return AddPort(b, 8080, 8080, true); },
       "error: port 8080 in the workstation is already on the list"},
      {"reverse already listed by its local port", R"({"reversePorts":[{"localPort":5432}]})",
       [](const Binding& b) { return AddPort(b, 5432, 1, false); },
       "error: port 5432 in the workstation is already on the list"},
      {"reverse appended", R"({"reversePorts":[{"localPort":5432}]})",
       [](const Binding& b) { return AddPort(b, 6000, 6001, false); },
       R"({"reversePorts":[{"localPort":5432},{"remotePort":6000,"localPort":6001}]})"},
      {"socket paths are trimmed", R"({})",
       [](const Binding& b) { return AddSocket(b, "  /run/a.sock ", "\t/tmp/a.sock", true); },
       R"({"sockets":[{"remotePath":"/run/a.sock","localPath":"/tmp/a.sock","docker":true}]})"},
      {"socket already listed after trimming",
       R"({"sockets":[{"remotePath":"/run/a.sock","localPath":"/x"}]})",
       [](const Binding& b) { return AddSocket(b, " /run/a.sock ", "/y", false); },
       "error: socket /run/a.sock is already on the list"},
      {"socket without a local path", R"({})",
       [](const Binding& b) { return AddSocket(b, "/a", "   ", false); },
       "error: a socket needs a path at both ends"},
  });
}

// Each switch sets one key in a nested object and must keep its neighbours, here portOffset, ports
// and x. An autoForward that is an array becomes an object.
TEST(EditTest, Switches) {
  RunCases({
      {"forward all off keeps offset and rules",
       R"({"autoForward":{"forwardAll":true,"portOffset":5,"ports":[{"port":1}]}})",
       [](const Binding& b) { return SetForwardAll(b, false); },
       R"({"autoForward":{"forwardAll":false,"portOffset":5,"ports":[{"port":1}]}})"},
      {"forward all on a non-object", R"({"autoForward":[]})",
       [](const Binding& b) { return SetForwardAll(b, true); }, R"({"autoForward":{"forwardAll":true}})"},
      {"url forward", R"({"urlForward":{"x":1}})",
       [](const Binding& b) { return SetURLForward(b, false); },
       R"({"urlForward":{"x":1,"enabled":false}})"},
  });
}

// A binding decoded from host access must be refused by writable() before anything else. Some
// arguments are invalid, such as port 0 and empty paths, so an edit that checked them first would
// return a different error and fail here.
TEST(EditTest, HostAccessIsNeverEdited) {
  api::Object access;
  ASSERT_TRUE(api::DecodeObject(
      R"({"metadata":{"namespace":"team"},"spec":{"workstationName":"dev"},"status":{"seededForwards":{}}})",
      &access));
  const Binding b = DecodeHostAccess(access).first;
  const std::vector<Edit> edits = {
      [](const Binding& h) { return SetLine(h, "a|port|1", true); },
      [](const Binding& h) { return SetLocalPort(h, "a|port|1", 2); },
      [](const Binding& h) { return PinPort(h, "a|port|1", 0); },
      [](const Binding& h) { return MoveAside(h, 1, 2, "static"); },
      [](const Binding& h) { return AddPort(h, 0, 0, false); },
      [](const Binding& h) { return AddSocket(h, "", "", false); },
      [](const Binding& h) { return SetForwardAll(h, true); },
      [](const Binding& h) { return SetURLForward(h, true); },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    Edited got = edits[i](b);
    ASSERT_FALSE(got) << i;
    EXPECT_EQ(got.error().Text(),
              "dev's ports are set on the workstation, not in a binding on this computer")
        << i;
  }
}

TEST(EditTest, NewBinding) {
  const api::Object o = New("team", "dev");
  // The exact text also shows that an empty uid and status are not written. The keys come out
  // sorted, not in the order New lists them.
  EXPECT_EQ(base::EncodeJSON(o),
            R"({"apiVersion":"core.)" + std::string(api::APIGroupDomain()) +
                R"(/v1","kind":"LocalBinding","metadata":{"name":"dev","namespace":"team"},)"
                R"("spec":{"autoForward":{"forwardAll":true},"enabled":true,)"
                R"("urlForward":{"enabled":true},"workstationSelector":{"matchName":"dev"}}})");
  // Decoding the result ties New to the decoder: the switches it writes must be the ones Decode
  // reads.
  const Binding b = Decode(o);
  EXPECT_TRUE(b.ForwardAll);
  EXPECT_TRUE(b.URLForward);
  EXPECT_TRUE(b.CanOverride());
}

TEST(EditTest, FindEntry) {
  // Keeps elements of any type, and returns an empty list when the text doesn't parse, so the
  // cases then fail without reading a missing value.
  auto parse = [](const std::string& text) {
    auto parsed = base::ParseJSON(text);
    EXPECT_TRUE(parsed) << text;
    std::vector<nlohmann::json> out;
    if (parsed) out.assign(parsed->begin(), parsed->end());
    return out;
  };
  // Index 0 has no localPort and so counts as 8080 to 8080, index 1 stores its remote port as
  // text, and index 2 has an explicit local port of 0.
  const auto ports = parse(R"([{"remotePort":8080},{"remotePort":"8080","localPort":9090},{"remotePort":1,"localPort":0}])");
  // The first two are named by their local port, since remotePort is absent in one and 0 in the
  // other; the third is named by its remotePort.
  const auto reverse = parse(R"([{"localPort":5432},{"remotePort":0,"localPort":6000},{"remotePort":7,"localPort":8}])");
  const auto sockets = parse(R"([{"remotePath":"/a"},{"remotePath":"/a|b"},{"remotePath":5}])");
  struct Case {
    const std::vector<nlohmann::json>* entries;
    std::string key, kind, remote;
    int want;
  };
  // For "8080:9090" index 0 has the right remote port but local port 8080, so the search goes on
  // to index 1. "1:1" finds nothing because a stored 0 stays 0 and does not fall back to the
  // remote port. A path stored as the number 5 does not match the text "5".
  for (const Case& c : std::vector<Case>{
           {&ports, "remotePort", "port", "8080", 0},
           {&ports, "remotePort", "port", "8080:9090", 1},
           {&ports, "remotePort", "port", "8080:8080", 0},
           {&ports, "remotePort", "port", "8080:1", -1},
           {&ports, "remotePort", "port", "1:0", 2},
           {&ports, "remotePort", "port", "1:1", -1},
           {&ports, "remotePort", "port", "08080", -1},
           {&reverse, "remotePort", "reverse", "5432", 0},
           {&reverse, "remotePort", "reverse", "6000", 1},
           {&reverse, "remotePort", "reverse", "8", -1},
           {&reverse, "remotePort", "reverse", "7", 2},
           {&sockets, "remotePath", "socket", "/a|b", 1},
           {&sockets, "remotePath", "rsocket", "/a", 0},
           {&sockets, "remotePath", "socket", "5", -1},
           {&sockets, "remotePath", "auto", "/a", -1},
       }) {
    EXPECT_EQ(findEntry(*c.entries, c.key, c.kind, c.remote), c.want) << c.kind << " " << c.remote;
  }
}

TEST(LinesTest, IDs) {
  EXPECT_EQ(PortLineID("api", 8080, true), "api|port|8080");
  EXPECT_EQ(PortLineID("api", 8080, false), "api|reverse|8080");
  // The path is trimmed as in AddSocket, so an id made from untrimmed input names the entry that
  // was stored.
  EXPECT_EQ(SocketLineID("api", "  /run/x.sock\n"), "api|socket|/run/x.sock");
  struct Case {
    std::string id;
    std::optional<LineID> want;
  };
  // An id needs two bars; what follows the second is the remote part, further bars included. Empty
  // parts are accepted, so "||" parses while "api|port" does not.
  for (const Case& c : std::vector<Case>{
           {"api|socket|/a|b", LineID{"api", "socket", "/a|b"}},
           {"||", LineID{"", "", ""}},
           {"api|port", std::nullopt},
           {"", std::nullopt},
       }) {
    EXPECT_EQ(ParseLineID(c.id), c.want) << c.id;
  }
}

// The holder's forwards as the daemon reports them, and the line that
// holds a dropped forward's port or path.
TEST(LinesTest, HolderForwardLine) {
  // Port 8080 is listed twice, so the expected id has to carry the local port, "8080:9000", to
  // name one entry.
  const Binding holder = WithSpec(R"({"ports":[{"remotePort":8080,"localPort":9000},{"remotePort":8080,"localPort":9001}],
      "autoForward":{"forwardAll":true}})");
  auto with_forwards = [&](std::vector<Forward> forwards) {
    Binding b = holder;
    b.Status.Forwards = std::move(forwards);
    return b;
  };
  const Dropped tcp{.Kind = "tcp", .WantedLocalPort = 9000, .HeldByWorkstation = "team/dev"};
  const Dropped unix{.Kind = "unix", .WantedLocalPath = "/l", .HeldByWorkstation = "team/dev"};
  const Forward active_static{.Kind = "tcp", .Workstation = "team/dev", .RemotePort = 8080,
                              .LocalPort = 9000, .Origin = "static", .Active = true};
  // This copy and the next each differ from the matching forward in one field, so each tests one
  // condition of the filter.
  Forward inactive = active_static;
  inactive.Active = false;
  Forward other_ws = active_static;
  other_ws.Workstation = "team/x";
  const Forward auto_fwd{.Kind = "tcp", .Workstation = "team/dev", .RemotePort = 3000,
                         .LocalPort = 9000, .Origin = "auto", .Active = true};
  // The origin is "static", but the spec has no entry for remote port 4000, so this forward has no
  // line.
  const Forward seeded{.Kind = "tcp", .Workstation = "team/dev", .RemotePort = 4000,
                       .LocalPort = 9000, .Origin = "static", .Active = true};
  // The bar in the remote path must come through unchanged in the id. The origin is not set, as
  // the unix branch doesn't read it.
  const Forward sock{.Kind = "unix", .Workstation = "team/dev", .RemotePath = "/r|1",
                     .LocalPath = "/l", .Active = true};
  struct Case {
    std::string name;
    std::vector<Forward> forwards;
    Dropped dropped;
    std::optional<std::string> want;
  };
  // With seeded ahead of auto_fwd, both at local port 9000, the search must pass the first and
  // answer from the second. In the last case the socket is active at the right workstation and
  // fails on its kind.
  for (const Case& c : std::vector<Case>{
           {"static port with its local part", {active_static}, tcp, "web|port|8080:9000"},
           {"inactive and other workstations pass", {inactive, other_ws}, tcp, std::nullopt},
           {"automatic forward", {auto_fwd}, tcp, "web|auto|3000"},
           {"a static origin without its port goes on", {seeded, auto_fwd}, tcp, "web|auto|3000"},
           {"socket", {sock}, unix, "web|socket|/r|1"},
           {"kind must match", {sock}, tcp, std::nullopt},
       }) {
    EXPECT_EQ(holderForwardLine(with_forwards(c.forwards), c.dropped), c.want) << c.name;
  }
}

}  // namespace
}  // namespace qm::bindings
