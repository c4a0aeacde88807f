// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import {
  conflictChoices,
  crumbs,
  escapePath,
  fsRoute,
  joinPath,
  parentPath,
  parseListing,
  percent,
  type TransferRow,
  transferActions,
  transfersOf,
  validName,
} from "../src/screens/filesView";

const listing = (hrefs: string[]) =>
  `<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">${hrefs
    .map((h) => `<D:response><D:href>${h}</D:href></D:response>`)
    .join("")}</D:multistatus>`;

const row = (o: Partial<TransferRow>): TransferRow => ({
  namespace: "ns1",
  workstation: "w1",
  id: "host-1",
  name: "a.txt",
  direction: "upload",
  bytesDone: 0,
  total: 0,
  state: "waiting",
  ...o,
});

describe("paths", () => {
  it("escapes each element and keeps the slashes", () => {
    expect(escapePath("/home/u/a b;c.txt")).toBe("/home/u/a%20b%3Bc.txt");
    expect(escapePath("/home/u/it's (1)?#")).toBe("/home/u/it%27s%20%281%29%3F%23");
    expect(fsRoute("/home/u/My Notes")).toBe("/fs/home/u/My%20Notes");
    expect(fsRoute("/")).toBe("/fs/");
  });

  it("joins, climbs and breaks paths into steps", () => {
    expect(joinPath("/home/u", "x")).toBe("/home/u/x");
    expect(joinPath("/", "x")).toBe("/x");
    expect(parentPath("/home/u/x")).toBe("/home/u");
    expect(parentPath("/home")).toBe("/");
    expect(parentPath("/home/u/")).toBe("/home");
    expect(crumbs("/home/u").map((c) => c.path)).toEqual(["/", "/home", "/home/u"]);
  });

  it("takes only names that stay in their folder", () => {
    for (const bad of ["", ".", "..", "a/b", "a\\b", "a\nb"]) expect(validName(bad), bad).toBe(false);
    for (const good of ["a", "a b", ".profile", "report (2).pdf"]) expect(validName(good), good).toBe(true);
  });
});

describe("listing", () => {
  it("decodes names, leaves the folder itself out and lists folders first", () => {
    const entries = parseListing(listing(["/home/u/", "/home/u/x%20y", "/home/u/sub/", "/home/u/a%26b"]), "/home/u");
    expect(entries).toEqual([
      { name: "sub", path: "/home/u/sub", folder: true },
      { name: "a&b", path: "/home/u/a&b", folder: false },
      { name: "x y", path: "/home/u/x y", folder: false },
    ]);
  });

  it("reads absolute hrefs and passes over ones that do not decode", () => {
    const entries = parseListing(listing(["http://127.0.0.1:9/t/fs/d/", "http://127.0.0.1:9/t/fs/d/ok", "/d/bad%zz"]), "/d");
    expect(entries.map((e) => e.name)).toEqual(["ok"]);
  });

  it("refuses what is not a multistatus", () => {
    expect(() => parseListing("<html></html>", "/")).toThrow();
    expect(() => parseListing("not xml <", "/")).toThrow();
  });
});

describe("transfers", () => {
  it("offers the actions each state allows, and a left-out item only dismiss", () => {
    expect(transferActions(row({ state: "running" }))).toEqual(["pause", "cancel"]);
    expect(transferActions(row({ state: "failed" }))).toEqual(["retry", "dismiss"]);
    expect(transferActions(row({ state: "failed", actions: ["dismiss"] }))).toEqual(["dismiss"]);
    expect(transferActions(row({ state: "complete" }))).toEqual(["dismiss"]);
  });

  it("never offers to replace a folder", () => {
    expect(conflictChoices(row({ conflict: { destination: "/d/x", folder: true } }))).toEqual(["keep-both", "skip"]);
    expect(conflictChoices(row({ conflict: { destination: "/d/x" } }))).toEqual(["replace", "keep-both", "skip"]);
  });

  it("shows one workstation's rows, conflicts first, with their progress", () => {
    const rows = [
      row({ id: "a" }),
      row({ id: "b", workstation: "w2" }),
      row({ id: "c", state: "conflict" }),
    ];
    expect(transfersOf(rows, "ns1", "w1").map((r) => r.id)).toEqual(["c", "a"]);
    expect(percent(row({ bytesDone: 50, total: 200 }))).toBe(25);
    expect(percent(row({ total: 0 }))).toBeNull();
  });
});
