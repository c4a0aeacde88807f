import { describe, expect, it } from "vitest";
import {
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
