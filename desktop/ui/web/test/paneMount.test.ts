// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import type { WebPaneClient } from "../src/terminal/client/webPane";
import { clientLoader } from "../src/terminal/clientLoader";
import { PaneMount } from "../src/terminal/paneMount";

// A terminal client that records what was asked of it, behind the real
// loader, whose "terminalClient" answer the test can hold back.
function harness() {
  const did: unknown[][] = [];
  let nextMount = 1;
  const client = {
    init: () => did.push(["init"]),
    mount: (_el: HTMLElement, opts: unknown) => {
      did.push(["mount", opts]);
      return nextMount++;
    },
    start_from_url: (m: number, url: string) => did.push(["start", m, url]),
    focus: (m: number) => did.push(["focus", m]),
    end_mount: (m: number) => did.push(["end", m]),
    view_text: (m: number) => `text of ${m}`,
  } as unknown as WebPaneClient;
  const calls: unknown[][] = [];
  let release: () => void = () => undefined;
  let held = false;
  const call = async (fn: string, ...args: unknown[]) => {
    calls.push([fn, ...args]);
    if (fn !== "terminalClient") return true;
    if (held) await new Promise<void>((r) => (release = r));
    return { glue: "", module: "" };
  };
  const load = clientLoader(call as never, { runGlue: () => undefined, loaded: () => client });
  const reports: unknown[] = [];
  const m = new PaneMount(load, call as never, (e) => reports.push(e));
  const hold = () => {
    held = true;
  };
  return { m, did, calls, reports, hold, release: () => release() };
}

const answer = { id: 7, url: "ws://127.0.0.1:4000/t", paneId: 3, aheadPaneIds: [4], pane: "codex" };

describe("a pane mounted outside the Terminals route", () => {
  it("draws the answer's pane once the client loaded, connects and focuses it; another answer replaces it", async () => {
    const h = harness();
    const box = document.createElement("div");
    await h.m.show(box, answer);
    expect(h.did).toEqual([
      ["init"],
      ["mount", { paneId: 3, aheadPaneIds: [4], palette: expect.any(Object) }],
      ["start", 1, "ws://127.0.0.1:4000/t"],
      ["focus", 1],
    ]);
    expect(box.dataset.mount).toBe("1");
    expect(h.m.viewText()).toBe("text of 1");
    await h.m.show(box, { ...answer, id: 8, paneId: undefined, aheadPaneIds: undefined });
    expect(h.did.slice(4)).toEqual([["end", 1], ["mount", { paneId: 0, aheadPaneIds: [], palette: expect.any(Object) }], ["start", 2, answer.url], ["focus", 2]]);
    expect(h.calls.filter(([fn]) => fn === "terminalClient")).toHaveLength(1);
    h.m.end();
    h.m.end();
    expect(h.did.filter(([w]) => w === "end")).toEqual([["end", 1], ["end", 2]]);
    expect(box.dataset.mount).toBeUndefined();
    expect(h.m.viewText()).toBe("");
  });

  it("mounts nothing for an answer without an address, or when it ended while the client loaded", async () => {
    const h = harness();
    const box = document.createElement("div");
    for (const a of [null, { id: 7, pane: "codex" }, { ...answer, url: "" }]) await h.m.show(box, a);
    expect(h.calls).toEqual([]);
    expect(h.did).toEqual([]);

    h.hold();
    const shown = h.m.show(box, answer);
    await Promise.resolve();
    h.m.end();
    h.release();
    await shown;
    expect(h.did).toEqual([["init"]]);
    expect(box.dataset.mount).toBeUndefined();
  });

  it("reports the client's version and pane-gone events for its relay, and nothing once ended", async () => {
    const h = harness();
    const box = document.createElement("div");
    await h.m.show(box, answer);
    const emit = (detail: unknown) => box.dispatchEvent(new CustomEvent("webpanestate", { detail }));
    emit({ state: "version-mismatch", serverVersion: 44 });
    emit({ state: "pane-gone", reason: "exited", paneId: 3 });
    emit({ state: "open" });
    h.m.end();
    emit({ state: "pane-gone", reason: "exited", paneId: 3 });
    expect(h.calls.filter(([fn]) => fn === "terminalPaneEvent")).toEqual([
      ["terminalPaneEvent", 7, "version-mismatch", 44, "", -1],
      ["terminalPaneEvent", 7, "pane-gone", 0, "exited", 3],
    ]);
  });

  it("reports a client that fails to load, and loads it again for the next answer", async () => {
    const h = harness();
    let fail = true;
    const load = h.m["load"];
    const m = new PaneMount(
      async () => {
        if (fail) throw new Error("the terminal client did not load");
        return load();
      },
      (async () => true) as never,
      (e) => h.reports.push(e),
    );
    const box = document.createElement("div");
    await m.show(box, answer);
    expect(String(h.reports[0])).toContain("did not load");
    expect(box.dataset.mount).toBeUndefined();
    fail = false;
    await m.show(box, answer);
    expect(h.reports).toHaveLength(1);
    expect(box.dataset.mount).toBe("1");
  });
});
