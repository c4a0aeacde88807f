import { describe, expect, it } from "vitest";
import type { FilesPlace } from "../src/terminal/paneLinks";
import { classifyLink } from "../src/terminal/paneLinks";
import { PaneArea } from "../src/terminal/paneArea";
import { workstationOfSession } from "../src/terminal/terminalsView";
import type { TreeRow } from "../src/state/terminals";

describe("a link clicked in a terminal pane", () => {
  const cases: [string, ReturnType<typeof classifyLink>][] = [
    ["https://example.test/a", { kind: "web", uri: "https://example.test/a" }],
    ["file:///home/dev/project/main.go", { kind: "file", path: "/home/dev/project/main.go" }],
    // What `ls --hyperlink` writes: the workstation's own host name.
    ["file://api-server/home/dev/My%20Notes/", { kind: "file", path: "/home/dev/My Notes" }],
    ["FILE:///etc/hosts", { kind: "file", path: "/etc/hosts" }],
    ["file:///", { kind: "file", path: "/" }],
    ["file:///home/dev/../../etc/./hosts", { kind: "file", path: "/etc/hosts" }],
    ["/home/dev/project", { kind: "file", path: "/home/dev/project" }],
    // Escapes that would make one name into two, or carry a NUL.
    ["file:///home/dev/a%2Fb", { kind: "web", uri: "file:///home/dev/a%2Fb" }],
    ["file:///home/dev/a%00b", { kind: "web", uri: "file:///home/dev/a%00b" }],
    ["file:///home/dev/%E0%A4%A", { kind: "web", uri: "file:///home/dev/%E0%A4%A" }],
    ["file:///home/dev/a?x=1", { kind: "web", uri: "file:///home/dev/a?x=1" }],
    ["file:///home/dev/a#top", { kind: "web", uri: "file:///home/dev/a#top" }],
    ["file:relative/path", { kind: "web", uri: "file:relative/path" }],
    ["file:///home/dev/a b", { kind: "web", uri: "file:///home/dev/a b" }],
    ["/home/dev/a b", { kind: "web", uri: "/home/dev/a b" }],
    ["ssh://example.test/x", { kind: "web", uri: "ssh://example.test/x" }],
  ];
  for (const [uri, want] of cases) {
    it(`classifies ${JSON.stringify(uri)}`, () => expect(classifyLink(uri)).toEqual(want));
  }
});

const tree: TreeRow[] = [
  { id: "computer/", kind: "computer", level: 0, label: "This computer" },
  { id: "localSession/local/notes", kind: "session", level: 1, label: "notes", namespace: "local", name: "notes", local: true },
  { id: "workstation/team/api-server", kind: "workstation", level: 0, label: "api-server", namespace: "team", name: "api-server", origin: "o1" },
  { id: "session/team/dev", kind: "session", level: 1, label: "dev", namespace: "team", name: "dev" },
  { id: "session/team/build", kind: "session", level: 2, label: "build", namespace: "team", name: "build" },
  { id: "workstation/team/web", kind: "workstation", level: 0, label: "web", namespace: "team", name: "web" },
  { id: "session/team/pair", kind: "session", level: 1, label: "pair", namespace: "team", name: "pair" },
];

describe("the workstation of a pane's session", () => {
  it("is the nearest workstation row above, and none for this computer's sessions", () => {
    const api = { origin: "o1", namespace: "team", name: "api-server" };
    expect(workstationOfSession(tree, { namespace: "team", name: "build", local: false })).toEqual(api);
    expect(workstationOfSession(tree, { namespace: "team", name: "pair", local: false })).toEqual({ origin: "", namespace: "team", name: "web" });
    expect(workstationOfSession(tree, { namespace: "local", name: "notes", local: true })).toBeNull();
    expect(workstationOfSession(tree, { namespace: "team", name: "gone", local: false })).toBeNull();
  });
});

describe("opening a pane's file link", () => {
  const multistatus = (href: string, collection: boolean) =>
    `<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>${href}</D:href><D:propstat><D:prop><D:resourcetype>${collection ? "<D:collection/>" : ""}</D:resourcetype></D:prop></D:propstat></D:response></D:multistatus>`;
  const setup = (lookup: (route: string) => unknown) => {
    const calls: unknown[][] = [];
    const opened: FilesPlace[] = [];
    const refused: string[] = [];
    const reported: unknown[] = [];
    const area = new PaneArea(
      (async (fn: string, ...args: unknown[]) => {
        calls.push([fn, ...args]);
        if (fn === "lookUpFile") return lookup(args[3] as string);
        if (fn === "openTerminalLink") throw new Error("only an http or https address with a host opens from a terminal pane");
        return true;
      }) as never,
      async () => {
        throw new Error("no client");
      },
      (err) => reported.push(err),
    );
    area.update({ terminalTree: tree });
    area.setLinkHost({ open: (p) => opened.push(p), refused: (m) => refused.push(m) });
    return { area, calls, opened, refused, reported };
  };
  const settle = () => new Promise((r) => setTimeout(r, 0));
  const dev = { namespace: "team", name: "dev", local: false };
  const ws = { origin: "o1", namespace: "team", name: "api-server" };

  it("opens a file in its folder, marked, and a folder as itself", async () => {
    const t = setup((route) =>
      route.endsWith("main.go")
        ? { status: 207, type: "application/xml", body: multistatus("/home/dev/project/main.go", false) }
        : { status: 207, type: "application/xml", body: multistatus("/home/dev/My%20Notes/", true) },
    );
    t.area.openLink("file:///home/dev/project/main.go", dev);
    t.area.openLink("file://api-server/home/dev/My%20Notes", dev);
    await settle();
    expect(t.calls).toEqual([
      ["lookUpFile", "team", "api-server", "PROPFIND", "/fs/home/dev/project/main.go"],
      ["lookUpFile", "team", "api-server", "PROPFIND", "/fs/home/dev/My%20Notes"],
    ]);
    expect(t.opened).toEqual([
      { route: "files", ws, path: "/home/dev/project", mark: "/home/dev/project/main.go" },
      { route: "files", ws, path: "/home/dev/My Notes" },
    ]);
    expect(t.refused).toEqual([]);
  });

  it("tells a missing entry and the core's refusal in the view", async () => {
    const t = setup((route) => {
      if (route.endsWith("gone")) return { status: 404, type: "text/plain", body: "Not Found\n" };
      throw new Error("the daemon did not answer a lookup");
    });
    t.area.openLink("file:///home/dev/gone", dev);
    await settle();
    t.area.openLink("/etc/hosts", dev);
    await settle();
    expect(t.refused).toEqual(["/home/dev/gone: Not Found", "the daemon did not answer a lookup"]);
    expect(t.opened).toEqual([]);
    expect(t.reported).toEqual([]);
  });

  it("hands file links of this computer's panes, and web links, to the core", async () => {
    const t = setup(() => ({ status: 207, body: "" }));
    t.area.openLink("file:///etc/hosts", { namespace: "local", name: "notes", local: true });
    t.area.openLink("https://example.test/", dev);
    await settle();
    expect(t.calls).toEqual([
      ["openTerminalLink", "file:///etc/hosts"],
      ["openTerminalLink", "https://example.test/"],
    ]);
    expect(t.reported.map(String)).toEqual([
      "Error: only an http or https address with a host opens from a terminal pane",
      "Error: only an http or https address with a host opens from a terminal pane",
    ]);
  });
});
