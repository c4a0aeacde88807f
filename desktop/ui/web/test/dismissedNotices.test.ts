import { describe, expect, it } from "vitest";
import {
  accountScope,
  createNoticeDismissals,
  DISMISSED_KEY,
  MAX_DISMISSED,
  parseDismissed,
  updateDismissable,
  withDismissed,
} from "../src/state/dismissedNotices";

describe("reading the dismissed list from the device preferences", () => {
  it.each([
    ["no map", undefined, []],
    ["no key", { theme: "dark" }, []],
    ["empty value", { [DISMISSED_KEY]: "" }, []],
    ["not JSON", { [DISMISSED_KEY]: "[oops" }, []],
    ["not a list", { [DISMISSED_KEY]: '{"a":1}' }, []],
    ["non-texts dropped", { [DISMISSED_KEY]: '["a", 3, "", null, "b"]' }, ["a", "b"]],
  ])("%s", (_name, device, want) => {
    expect(parseDismissed(device as Record<string, string> | undefined)).toEqual(want);
  });
  it("keeps only the newest entries of an over-long list", () => {
    const many = Array.from({ length: MAX_DISMISSED + 5 }, (_, i) => `t${i}`);
    const got = parseDismissed({ [DISMISSED_KEY]: JSON.stringify(many) });
    expect(got).toHaveLength(MAX_DISMISSED);
    expect(got.at(-1)).toBe(`t${MAX_DISMISSED + 4}`);
  });
});

describe("adding a dismissal", () => {
  it("moves a repeated text to the end instead of keeping it twice", () => {
    expect(withDismissed(["a", "b"], "a")).toEqual(["b", "a"]);
  });
  it("drops the oldest once full, and ignores an empty text", () => {
    const full = Array.from({ length: MAX_DISMISSED }, (_, i) => `t${i}`);
    expect(withDismissed(full, "new")[0]).toBe("t1");
    expect(withDismissed(["a"], "")).toEqual(["a"]);
  });
  it("never offers to dismiss a required update", () => {
    expect(updateDismissable("Update required")).toBe(false);
    expect(updateDismissable("Update available")).toBe(true);
    expect(updateDismissable(undefined)).toBe(true);
  });
});

describe("the dismissals record over the page calls", () => {
  function fakeCalls(device: Record<string, string>) {
    const sent: unknown[][] = [];
    let release: (() => void) | undefined;
    const call = (fn: string, ...args: unknown[]) => {
      sent.push([fn, ...args]);
      if (fn === "desktopPreferences") {
        return new Promise<unknown>((resolve) => {
          release = () => resolve({ scope: {}, account: null, device });
        });
      }
      return Promise.resolve(null);
    };
    return { call, sent, release: () => release?.() };
  }

  it("loads the saved list, saves each dismissal whole, and shows them again with an empty list", async () => {
    const f = fakeCalls({ [DISMISSED_KEY]: '["Version 2 is out."]' });
    const d = createNoticeDismissals(f.call);
    const loading = d.load();
    f.release();
    await loading;
    expect(d.isDismissed("Version 2 is out.")).toBe(true);
    expect(d.isDismissed("")).toBe(false);
    let redraws = 0;
    d.subscribe(() => redraws++);
    await d.dismiss("Version 3 is out.");
    expect(f.sent.at(-1)).toEqual([
      "saveDesktopPreferences",
      { device: { [DISMISSED_KEY]: '["Version 2 is out.","Version 3 is out."]' } },
    ]);
    await d.showAgain();
    expect(f.sent.at(-1)).toEqual(["saveDesktopPreferences", { device: { [DISMISSED_KEY]: "[]" } }]);
    expect(d.list()).toEqual([]);
    expect(redraws).toBe(2);
  });

  it("a dismissal made while the first read is on its way is not undone by it", async () => {
    const f = fakeCalls({ [DISMISSED_KEY]: "[]" });
    const d = createNoticeDismissals(f.call);
    const loading = d.load();
    await d.dismiss("Version 3 is out.");
    f.release();
    await loading;
    expect(d.list()).toEqual(["Version 3 is out."]);
  });
});

describe("the account the list follows", () => {
  const hub = { name: "hub", url: "https://hub", subject: "user:ana", loggedIn: true };
  it.each([
    ["no origins", null, null],
    ["none signed in", [{ ...hub, loggedIn: false }], null],
    ["signed in without a subject", [{ ...hub, subject: "" }], null],
    [
      "the first signed-in one",
      [{ ...hub, name: "old", loggedIn: false }, hub, { ...hub, name: "second" }],
      { origin: "hub", url: "https://hub", subject: "user:ana" },
    ],
  ])("%s", (_name, origins, want) => {
    expect(accountScope(origins)).toEqual(want);
  });

  const scope = { origin: "hub", url: "https://hub", subject: "user:ana" };
  const confirmed = { ...scope, connection: "c7" };
  function answering(view: unknown) {
    const sent: unknown[][] = [];
    const call = (fn: string, ...args: unknown[]) => {
      sent.push([fn, ...args]);
      return Promise.resolve(fn === "desktopPreferences" ? view : null);
    };
    return { call, sent };
  }

  it.each([
    [
      "the account's list wins over this computer's copy",
      { scope: confirmed, account: { [DISMISSED_KEY]: '["a"]' }, device: { [DISMISSED_KEY]: '["b"]' } },
      ["a"],
    ],
    [
      "an account without the key leaves this computer's copy",
      { scope: confirmed, account: { theme: "dark" }, device: { [DISMISSED_KEY]: '["b"]' } },
      ["b"],
    ],
  ])("%s, and a dismissal is saved to the account and mirrored here", async (_name, view, want) => {
    const f = answering(view);
    const d = createNoticeDismissals(f.call);
    await d.load(scope);
    expect(f.sent[0]).toEqual(["desktopPreferences", scope]);
    expect(d.list()).toEqual(want);
    await d.dismiss("c");
    const value = { [DISMISSED_KEY]: JSON.stringify([...want, "c"]) };
    expect(f.sent.at(-1)).toEqual([
      "saveDesktopPreferences",
      { scope: confirmed, account: value, device: value },
    ]);
  });

  it("without a signed-in account reads and saves this computer's list only", async () => {
    const f = answering({ scope: {}, account: null, device: { [DISMISSED_KEY]: '["b"]' } });
    const d = createNoticeDismissals(f.call);
    await d.load(null);
    expect(f.sent[0]).toEqual(["desktopPreferences"]);
    await d.showAgain();
    expect(f.sent.at(-1)).toEqual(["saveDesktopPreferences", { device: { [DISMISSED_KEY]: "[]" } }]);
  });
});
