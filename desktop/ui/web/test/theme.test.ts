import { describe, expect, it } from "vitest";
import { normalPalette, serialSaver, themeControls } from "../src/bridge/theme";

function fakeRoot() {
  const attrs = new Map<string, string>();
  return {
    attrs,
    documentElement: {
      setAttribute: (k: string, v: string) => attrs.set(k, v),
      removeAttribute: (k: string) => attrs.delete(k),
    } as unknown as HTMLElement,
  };
}

describe("serialSaver", () => {
  it("starts each save after the previous answer and survives a failure", async () => {
    const log: string[] = [];
    const answers: (() => void)[] = [];
    const call = (fn: string, arg: unknown) => {
      log.push(`start ${fn} ${arg}`);
      return new Promise<unknown>((res, rej) => answers.push(() => (arg === "dark" ? rej(new Error("disk full")) : res(true))));
    };
    const save = serialSaver(call);
    const a = save("setThemeChoice", "dark");
    const b = save("setThemeChoice", "light");
    await Promise.resolve();
    expect(log).toEqual(["start setThemeChoice dark"]);
    answers[0]();
    await a;
    expect(log).toEqual(["start setThemeChoice dark", "start setThemeChoice light"]);
    answers[1]();
    await b;
  });
});

describe("fallback theme controls", () => {
  it("applies the injected choice, follows the system while on system, and saves", async () => {
    const { attrs, documentElement } = fakeRoot();
    let dark = true;
    let onChange: (() => void) | undefined;
    const calls: unknown[][] = [];
    const host = {
      __qmThemeChoice: "system",
      __qmPaletteChoice: "teal",
      document: { documentElement },
      matchMedia: () =>
        ({
          get matches() {
            return dark;
          },
          addEventListener: (_: string, cb: () => void) => (onChange = cb),
        }) as unknown as MediaQueryList,
    };
    const t = themeControls(host, async (...a) => calls.push(a));
    expect(attrs.get("data-theme")).toBe("dark");
    expect(attrs.get("data-palette")).toBe("teal");
    dark = false;
    onChange!();
    expect(attrs.get("data-theme")).toBe("light");

    t.setTheme("dark");
    dark = false;
    onChange!();
    expect(attrs.get("data-theme")).toBe("dark");
    t.setPalette("blue");
    expect(attrs.has("data-palette")).toBe(false);
    t.setTheme("sepia" as never);
    expect(t.readTheme()).toBe("system");
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual([
      ["setThemeChoice", "dark"],
      ["setPaletteChoice", "blue"],
      ["setThemeChoice", "system"],
    ]);
  });

  it("goes through the head script's functions when they exist", () => {
    const seen: string[] = [];
    const host = {
      setThemeChoice: (c: string) => seen.push(`theme ${c}`),
      setPaletteChoice: (p: string) => seen.push(`palette ${p}`),
      readThemeChoice: () => "light",
      readPaletteChoice: () => "rose",
    };
    const t = themeControls(host, () => Promise.reject(new Error("must not be called")));
    t.setTheme("dark");
    t.setPalette("green");
    expect(seen).toEqual(["theme dark", "palette green"]);
    expect([t.readTheme(), t.readPalette()]).toEqual(["light", "rose"]);
  });
});

describe("normalPalette", () => {
  const cases: [unknown, string][] = [
    ["teal", "teal"],
    ["", "blue"],
    ["Teal", "blue"],
    ["1teal", "blue"],
    ["a".repeat(32), "a".repeat(32)],
    ["a".repeat(33), "blue"],
    [undefined, "blue"],
  ];
  for (const [input, want] of cases) {
    it(JSON.stringify(input), () => expect(normalPalette(input)).toBe(want));
  }
});
