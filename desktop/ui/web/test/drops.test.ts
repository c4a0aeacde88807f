import { describe, expect, it } from "vitest";
import type { GatheredDrop } from "../src/terminal/drops";
import { CHUNK_BYTES, base64Of, dropLineFor, gatherDrop, pastedNames, sendDrop } from "../src/terminal/drops";

type Sent = { fn: string; args: unknown[] };

function recorder(answers: Record<string, (args: unknown[]) => unknown> = {}) {
  const sent: Sent[] = [];
  const call = async <T,>(fn: string, ...args: unknown[]): Promise<T> => {
    sent.push({ fn, args });
    const a = answers[fn];
    return (a ? a(args) : fn === "terminalDropBegin" ? "d1" : fn === "terminalDropEnd" ? { paste: "p " } : true) as T;
  };
  return { sent, call };
}

const bytes = (n: number, fill = 7): Uint8Array<ArrayBuffer> => new Uint8Array(n).fill(fill);
const drop = (...files: [string, Uint8Array<ArrayBuffer>][]): GatheredDrop => ({
  manifest: { files: files.map(([path, b]) => ({ path, size: b.length })), folders: [], unreadable: [] },
  blobs: files.map(([, b]) => new Blob([b])),
});

describe("terminal drops", () => {
  it("sends the manifest, each file in whole chunks but its last, then the end, and pastes", async () => {
    const { sent, call } = recorder();
    const pasted: string[] = [];
    const big = bytes(CHUNK_BYTES + 3);
    await sendDrop(call, { relay: 7, pane: "main" }, drop(["big", big], ["empty", bytes(0)], ["s", bytes(2, 65)]), {
      stillShown: () => true,
      paste: (t) => pasted.push(t),
    });
    expect(sent.map((s) => [s.fn, ...(s.fn === "terminalDropChunk" ? s.args.slice(0, 3) : [])])).toEqual([
      ["terminalDropBegin"],
      ["terminalDropChunk", "d1", 0, 0],
      ["terminalDropChunk", "d1", 0, CHUNK_BYTES],
      ["terminalDropChunk", "d1", 2, 0],
      ["terminalDropEnd"],
    ]);
    expect(sent[0].args).toEqual([7, "main", { files: [{ path: "big", size: CHUNK_BYTES + 3 }, { path: "empty", size: 0 }, { path: "s", size: 2 }], folders: [], unreadable: [] }]);
    expect(atob(sent[1].args[3] as string).length).toBe(CHUNK_BYTES);
    expect(sent[2].args[3]).toBe(base64Of(bytes(3)));
    expect(sent[3].args[3]).toBe("QUE=");
    expect(pasted).toEqual(["p "]);
  });

  it("tells the core when the pane changed before the paste, and stops at a rejection", async () => {
    const moved = recorder();
    const pasted: string[] = [];
    const d = drop(["a.png", bytes(1)]);
    d.manifest.pasted = true;
    await sendDrop(moved.call, { relay: 7, pane: "main" }, d, { stillShown: () => false, paste: (t) => pasted.push(t) });
    expect(moved.sent.at(-1)).toEqual({ fn: "terminalDropNotPasted", args: [7, "main", true, 1] });
    expect(pasted).toEqual([]);

    const refused = recorder({
      terminalDropChunk: () => {
        throw new Error("The app could not keep a copy of the dropped files, so nothing was uploaded.");
      },
    });
    await sendDrop(refused.call, { relay: 7, pane: "main" }, drop(["a", bytes(1)], ["b", bytes(1)]), { stillShown: () => true, paste: () => undefined });
    expect(refused.sent.map((s) => s.fn)).toEqual(["terminalDropBegin", "terminalDropChunk"]);
  });

  it("walks dropped folders, empty ones and unreadable entries included", async () => {
    const file = (name: string, data = "x", fails = false) => ({
      name,
      isFile: true,
      isDirectory: false,
      file: (ok: (f: File) => void, fail: (e: unknown) => void) => (fails ? fail(new Error("denied")) : ok(new File([data], name))),
    });
    const dir = (name: string, children: unknown[]) => ({
      name,
      isFile: false,
      isDirectory: true,
      createReader: () => {
        let given = false;
        return { readEntries: (ok: (e: unknown[]) => void) => { ok(given ? [] : children); given = true; } };
      },
    });
    const entries = [file("a.txt", "hello"), dir("docs", [file("b.md", "# b"), dir("empty", []), file("secret", "", true)])];
    const dt = {
      items: entries.map((e) => ({ kind: "file", webkitGetAsEntry: () => e })),
      files: [],
    } as unknown as DataTransfer;
    const got = await gatherDrop(dt);
    expect(got?.manifest).toEqual({
      files: [{ path: "a.txt", size: 5 }, { path: "docs/b.md", size: 3 }],
      folders: ["docs", "docs/empty"],
      unreadable: ["docs/secret"],
    });
    expect(got?.blobs.length).toBe(2);
    expect(await gatherDrop({ items: [], files: [] } as unknown as DataTransfer)).toBeNull();
  });

  it("names pasted images apart and shows the drop line of the shown pane only", () => {
    expect(pastedNames(["image.png", "image.png", "", "a/b.png", "image.png"])).toEqual(["image.png", "image-2.png", "image-3.png", "a_b.png", "image-4.png"]);
    const d = { id: 7, pane: "main", phase: "failed", sentence: "s" };
    const cases: [number | undefined, string | undefined, boolean][] = [
      [7, "main", true],
      [7, "other", false],
      [8, "main", false],
      [undefined, undefined, true],
    ];
    for (const [relay, pane, shown] of cases) expect(dropLineFor(d, relay, pane) !== null, `${relay} ${pane}`).toBe(shown);
    expect(dropLineFor(undefined, 7, "main")).toBeNull();
  });
});
