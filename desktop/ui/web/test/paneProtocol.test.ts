import { describe, expect, it } from "vitest";
import type { Frame } from "../src/terminal/paneProtocol";
import { FrameReader, MAX_PAYLOAD, encodeFrame } from "../src/terminal/paneProtocol";

const bytes = (s: string) => new TextEncoder().encode(s);

const frames: Frame[] = [
  { kind: "hello", version: 45 },
  { kind: "choose", pane: 0 },
  { kind: "choose", pane: 0xffffffff },
  { kind: "output", pane: 3, data: bytes("hello\r\n\x1b[31mred") },
  { kind: "output", pane: 3, data: new Uint8Array(0) },
  { kind: "input", pane: 7, data: Uint8Array.from([0, 255, 13, 3]) },
  { kind: "resize", pane: 3, cols: 120, rows: 40 },
  { kind: "gone", pane: 9, reason: "removed" },
  { kind: "gone", pane: 9, reason: "" },
  { kind: "gone", pane: 1, reason: "ünïcode ✓" },
];

function concat(parts: Uint8Array[]): Uint8Array {
  const out = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let at = 0;
  for (const p of parts) {
    out.set(p, at);
    at += p.length;
  }
  return out;
}

// A small seeded generator, so a failure can be replayed.
function rng(seed: number) {
  let s = seed >>> 0;
  return (n: number) => {
    s = (Math.imul(s, 1664525) + 1013904223) >>> 0;
    return s % n;
  };
}

describe("pane protocol frames", () => {
  it("round-trips every kind, one frame at a time", () => {
    for (const f of frames) {
      const r = new FrameReader();
      expect(r.push(encodeFrame(f)), f.kind).toEqual([f]);
      expect(r.pending).toBe(0);
      expect(r.failed).toBe("");
    }
  });

  it("reads the same frames however the stream is cut into messages", () => {
    const stream = concat(frames.map(encodeFrame));
    const next = rng(45);
    for (let round = 0; round < 200; round++) {
      const r = new FrameReader();
      const got: Frame[] = [];
      for (let at = 0; at < stream.length; ) {
        const n = 1 + next(round % 2 ? 3 : 40);
        got.push(...r.push(stream.subarray(at, at + n)));
        at += n;
      }
      expect(got).toEqual(frames);
      expect(r.pending).toBe(0);
    }
  });

  it("holds a partial frame until the rest comes", () => {
    const whole = encodeFrame({ kind: "output", pane: 2, data: bytes("abcdef") });
    const r = new FrameReader();
    expect(r.push(whole.subarray(0, 4))).toEqual([]);
    expect(r.push(whole.subarray(4, 9))).toEqual([]);
    expect(r.pending).toBe(9);
    expect(r.push(whole.subarray(9))).toEqual([{ kind: "output", pane: 2, data: bytes("abcdef") }]);
  });

  it("breaks on a frame announced beyond the limit or a short payload, and skips unknown kinds", () => {
    const head = (kind: number, len: number) => {
      const b = new Uint8Array(5);
      new DataView(b.buffer).setUint8(0, kind);
      new DataView(b.buffer).setUint32(1, len);
      return b;
    };
    const cases: { name: string; stream: Uint8Array; frames: number; failed: boolean }[] = [
      { name: "too long", stream: head(3, MAX_PAYLOAD + 1), frames: 0, failed: true },
      { name: "at the limit waits", stream: head(3, MAX_PAYLOAD), frames: 0, failed: false },
      { name: "short hello", stream: concat([head(1, 1), Uint8Array.of(45)]), frames: 0, failed: true },
      { name: "short resize", stream: concat([head(5, 4), new Uint8Array(4)]), frames: 0, failed: true },
      {
        name: "unknown kind skipped",
        stream: concat([head(99, 3), Uint8Array.of(1, 2, 3), encodeFrame({ kind: "choose", pane: 4 })]),
        frames: 1,
        failed: false,
      },
      {
        name: "frames before the break are kept",
        stream: concat([encodeFrame({ kind: "hello", version: 45 }), head(2, 0)]),
        frames: 1,
        failed: true,
      },
    ];
    for (const c of cases) {
      const r = new FrameReader();
      expect(r.push(c.stream).length, c.name).toBe(c.frames);
      expect(r.failed !== "", c.name).toBe(c.failed);
      if (c.failed) expect(r.push(encodeFrame({ kind: "choose", pane: 1 })), c.name).toEqual([]);
    }
  });

  it("never throws on random bytes and never holds more than one frame's worth", () => {
    const next = rng(7);
    for (let round = 0; round < 500; round++) {
      const r = new FrameReader();
      const junk = Uint8Array.from({ length: 1 + next(300) }, () => next(256));
      // Small kinds and lengths now and then, so some frames decode.
      if (round % 3 === 0) junk.set([1 + next(7), 0, 0, 0, next(12)], 0);
      expect(() => {
        for (let at = 0; at < junk.length; at += 1 + next(17)) {
          for (const f of r.push(junk.subarray(at, at + 1 + next(17)))) {
            expect(["hello", "choose", "output", "input", "resize", "gone"]).toContain(f.kind);
          }
        }
      }).not.toThrow();
      expect(r.pending).toBeLessThanOrEqual(MAX_PAYLOAD + 5);
    }
  });

  it("refuses to write a frame beyond the limit, and clamps numbers to their fields", () => {
    expect(() => encodeFrame({ kind: "input", pane: 1, data: new Uint8Array(MAX_PAYLOAD) })).toThrow();
    const r = new FrameReader();
    expect(r.push(encodeFrame({ kind: "resize", pane: -4, cols: 70000, rows: 2.7 }))).toEqual([
      { kind: "resize", pane: 0, cols: 0xffff, rows: 2 },
    ]);
  });
});
