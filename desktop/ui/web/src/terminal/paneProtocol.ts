// The pane protocol's frames (desktop/ui/webpane/PROTOCOL.md): a byte
// stream of kind, length and payload, carried over the terminal relay's
// binary messages, which keep no frame boundaries.
//
//   const reader = new FrameReader();
//   for (const f of reader.push(chunk)) { ... }      // whole frames only
//   if (reader.failed) close();                      // the stream is broken
//   ws.send(encodeFrame({ kind: "input", pane: 3, data: bytes }));
//
// The screen tests' terminal server loads this file as well: keep it free
// of imports.

export const PROTOCOL_VERSION = 45;
/** The longest payload a frame may carry; a longer one breaks the stream. */
export const MAX_PAYLOAD = 1 << 20;
const HEAD = 5;

export const KIND = { hello: 1, choose: 2, output: 3, input: 4, resize: 5, gone: 6 } as const;

export type Frame =
  | { kind: "hello"; version: number }
  | { kind: "choose"; pane: number }
  | { kind: "output"; pane: number; data: Uint8Array }
  | { kind: "input"; pane: number; data: Uint8Array }
  | { kind: "resize"; pane: number; cols: number; rows: number }
  | { kind: "gone"; pane: number; reason: string };

const u16 = (n: number) => Math.max(0, Math.min(0xffff, Math.trunc(n)));
const u32 = (n: number) => Math.max(0, Math.min(0xffffffff, Math.trunc(n)));

export function encodeFrame(f: Frame): Uint8Array {
  let payload: Uint8Array;
  switch (f.kind) {
    case "hello":
      payload = new Uint8Array(2);
      new DataView(payload.buffer).setUint16(0, u16(f.version));
      break;
    case "choose":
      payload = new Uint8Array(4);
      new DataView(payload.buffer).setUint32(0, u32(f.pane));
      break;
    case "output":
    case "input":
      payload = new Uint8Array(4 + f.data.length);
      new DataView(payload.buffer).setUint32(0, u32(f.pane));
      payload.set(f.data, 4);
      break;
    case "resize": {
      payload = new Uint8Array(8);
      const v = new DataView(payload.buffer);
      v.setUint32(0, u32(f.pane));
      v.setUint16(4, u16(f.cols));
      v.setUint16(6, u16(f.rows));
      break;
    }
    case "gone": {
      const reason = new TextEncoder().encode(f.reason);
      payload = new Uint8Array(4 + reason.length);
      new DataView(payload.buffer).setUint32(0, u32(f.pane));
      payload.set(reason, 4);
      break;
    }
  }
  if (payload.length > MAX_PAYLOAD) throw new RangeError("a pane frame may carry at most 1 MiB");
  const out = new Uint8Array(HEAD + payload.length);
  const v = new DataView(out.buffer);
  v.setUint8(0, KIND[f.kind]);
  v.setUint32(1, payload.length);
  out.set(payload, HEAD);
  return out;
}

/** Splits a stream of frames, given in pieces of any size, into whole frames. */
export class FrameReader {
  private buf = new Uint8Array(0);
  /** Why the stream broke; empty while it is sound. Once set, nothing more is read. */
  failed = "";

  push(chunk: Uint8Array): Frame[] {
    if (this.failed) return [];
    const joined = new Uint8Array(this.buf.length + chunk.length);
    joined.set(this.buf);
    joined.set(chunk, this.buf.length);
    const frames: Frame[] = [];
    let at = 0;
    while (joined.length - at >= HEAD) {
      const v = new DataView(joined.buffer, joined.byteOffset + at);
      const kind = v.getUint8(0);
      const len = v.getUint32(1);
      if (len > MAX_PAYLOAD) {
        this.fail(`a frame announced ${len} bytes, more than a frame may carry`);
        return frames;
      }
      if (joined.length - at - HEAD < len) break;
      const payload = joined.subarray(at + HEAD, at + HEAD + len);
      at += HEAD + len;
      const f = decodePayload(kind, payload);
      if (typeof f === "string") {
        this.fail(f);
        return frames;
      }
      if (f) frames.push(f);
    }
    // Keep only the unread tail; its bytes are copied so the joined buffer goes.
    this.buf = joined.slice(at);
    return frames;
  }

  /** Bytes waiting for the rest of their frame. */
  get pending(): number {
    return this.buf.length;
  }

  private fail(why: string): void {
    this.failed = why;
    this.buf = new Uint8Array(0);
  }
}

/** A frame, null for a kind this version does not know, or why the payload is malformed. */
function decodePayload(kind: number, p: Uint8Array): Frame | null | string {
  const v = new DataView(p.buffer, p.byteOffset, p.byteLength);
  const short = (n: number, name: string) => (p.length < n ? `a ${name} frame is too short` : "");
  switch (kind) {
    case KIND.hello:
      return short(2, "hello") || { kind: "hello", version: v.getUint16(0) };
    case KIND.choose:
      return short(4, "choose") || { kind: "choose", pane: v.getUint32(0) };
    case KIND.output:
      return short(4, "output") || { kind: "output", pane: v.getUint32(0), data: p.slice(4) };
    case KIND.input:
      return short(4, "input") || { kind: "input", pane: v.getUint32(0), data: p.slice(4) };
    case KIND.resize:
      return short(8, "resize") || { kind: "resize", pane: v.getUint32(0), cols: v.getUint16(4), rows: v.getUint16(6) };
    case KIND.gone:
      return (
        short(4, "gone") || {
          kind: "gone",
          pane: v.getUint32(0),
          reason: new TextDecoder("utf-8", { fatal: false }).decode(p.subarray(4)),
        }
      );
    default:
      return null;
  }
}

/** What the client does with the server's first frame. */
export type HelloVerdict = { ok: true } | { ok: false; mismatch: number } | { ok: false; error: string };

export function judgeHello(first: Frame): HelloVerdict {
  if (first.kind !== "hello") return { ok: false, error: "the terminal server did not start with hello" };
  if (first.version !== PROTOCOL_VERSION) return { ok: false, mismatch: first.version };
  return { ok: true };
}
