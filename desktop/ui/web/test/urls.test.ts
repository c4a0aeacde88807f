import { describe, expect, it } from "vitest";
import { defaultLocked, urlActions, urlSections } from "../src/screens/urlsView";
import type { URLOpens, URLRow } from "../src/state/types";
// @ts-expect-error plain JavaScript fixtures shared with the screen tests
import { urlOpens, urlRow } from "../screens/fixtures.mjs";

const row = (o: Partial<URLRow>): URLRow => urlRow(o);
const doc = (o: Partial<URLOpens>): URLOpens => urlOpens(o);

describe("sections", () => {
  it("puts waiting rows first, then recent and ignored history, leaving empty ones out", () => {
    const u = doc({
      queue: [row({ id: "q1", group: "queued" })],
      history: [row({ id: "h1", group: "recent" }), row({ id: "h2", group: "ignored" }), row({ id: "h3", group: "recent" })],
    });
    expect(urlSections(u).map((s) => [s.id, s.rows.map((r) => r.id)])).toEqual([
      ["queued", ["q1"]],
      ["recent", ["h1", "h3"]],
      ["ignored", ["h2"]],
    ]);
    expect(urlSections(doc({ queue: null, history: null }))).toEqual([]);
    expect(urlSections(undefined)).toEqual([]);
  });
});

describe("actions of a waiting row", () => {
  const cases: { name: string; row: URLRow; want: [string, unknown[], boolean][] }[] = [
    {
      name: "approve, deny and open-all",
      row: row({ id: "r1", workstation: "team/alpha", canApprove: true, canOpenAll: true }),
      want: [
        ["Approve", ["approveURLOpen", "r1"], false],
        ["Deny", ["denyURLOpen", "r1"], false],
        ["Open all for a minute", ["openURLsFromWorkstation", "team/alpha"], false],
      ],
    },
    {
      name: "no open-all without a namespace",
      row: row({ id: "r2", workstation: "alpha", canApprove: true, canOpenAll: false }),
      want: [
        ["Approve", ["approveURLOpen", "r2"], false],
        ["Deny", ["denyURLOpen", "r2"], false],
      ],
    },
    {
      name: "all held while busy",
      row: row({ id: "r3", canApprove: true, canOpenAll: true, busy: true }),
      want: [
        ["Approve", ["approveURLOpen", "r3"], true],
        ["Deny", ["denyURLOpen", "r3"], true],
        ["Open all for a minute", ["openURLsFromWorkstation", "team/web"], true],
      ],
    },
    { name: "nothing for a row that cannot be answered", row: row({ id: "", canApprove: false }), want: [] },
  ];
  for (const c of cases) {
    it(c.name, () => expect(urlActions(c.row).map((a) => [a.label, a.call, a.disabled])).toEqual(c.want));
  }
});

describe("default action", () => {
  it("is held while it changes and when it cannot change", () => {
    expect(defaultLocked(doc({}))).toBe(false);
    expect(defaultLocked(doc({ defaultBusy: true }))).toBe(true);
    expect(defaultLocked(doc({ default: { value: "", canChange: false, description: "edited" } }))).toBe(true);
    expect(defaultLocked(undefined)).toBe(true);
  });
});
