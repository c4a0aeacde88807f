// The conversation of one open session as the page draws it: the history
// frames the open (and older pages) answered, then the live lines the core
// pushed, by delivery number.
//
//   const items = conversationItems(history, stream.lines);
//   const after = catchUpFrom(stream.lines);   // ask "sessionStreamState" when not null
//
// History and live overlap: the stream may carry frames the history read
// already held. A frame with a position (an event or a transition, each with
// its own run and seq) is drawn once, wherever it came first.

import type { SessionDelivery } from "../state/sessionStreams";

export type ItemKind = "input" | "event" | "transition" | "gap" | "ask" | "note" | "result" | "bye" | "other";

export interface ConversationItem {
  /** Stable across redraws: the frame's position, else where it came from. */
  id: string;
  kind: ItemKind;
  /** The event's update word ("agent_message_chunk", …); empty for other kinds. */
  update: string;
  text: string;
  /** A refused input result or a gap that could not be repaired. */
  failed?: boolean;
}

type Obj = Record<string, unknown>;
const isObj = (v: unknown): v is Obj => v !== null && typeof v === "object" && !Array.isArray(v);
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const str = (v: unknown) => (typeof v === "string" ? v : "");

/** The position of a frame: "e:run:seq" for an event, "t:run:seq" for a transition. */
export function frameKey(frame: unknown): string | null {
  if (!isObj(frame)) return null;
  const ev = frame.event;
  if (isObj(ev) && num(ev.seq) > 0) return `e:${num(ev.run)}:${num(ev.seq)}`;
  const tr = frame.transition;
  if (isObj(tr) && num(tr.seq) > 0) return `t:${num(tr.run)}:${num(tr.seq)}`;
  return null;
}

function frameKind(frame: Obj): ItemKind {
  for (const k of ["input", "event", "transition", "gap", "ask", "note"] as const) {
    if (isObj(frame[k])) return k;
  }
  return "other";
}

/** The words a frame member carries, wherever the agent put them. */
function words(v: unknown): string {
  if (typeof v === "string") return v;
  if (Array.isArray(v)) return v.map(words).filter(Boolean).join("");
  if (!isObj(v)) return "";
  for (const k of ["text", "content", "message", "prompt", "question", "body"]) {
    const w = words(v[k]);
    if (w) return w;
  }
  return "";
}

function gapText(frame: Obj, recovery: unknown): { text: string; failed: boolean } {
  const gap = frame.gap as Obj;
  const cause = str(gap.cause);
  const head = cause ? `Some messages were missed (${cause})` : "Some messages were missed";
  if (!isObj(recovery)) return { text: `${head}.`, failed: false };
  const n = num(recovery.frames);
  switch (recovery.state) {
    case "complete":
      return { text: `${head}; ${n} recovered from the transcript.`, failed: false };
    case "partial":
      return { text: `${head}; ${n} recovered, some could not be.`, failed: true };
    default:
      return { text: `${head}; they could not be recovered.`, failed: true };
  }
}

function frameItem(id: string, frame: Obj, recovery: unknown): ConversationItem {
  const kind = frameKind(frame);
  const body = frame[kind];
  switch (kind) {
    case "event": {
      const ev = body as Obj;
      return { id, kind, update: str(ev.update), text: words(ev) };
    }
    case "transition": {
      const life = str((body as Obj).lifecycle);
      return { id, kind, update: "", text: life ? `Session ${life}` : "Session changed" };
    }
    case "gap":
      return { id, kind, update: "", ...gapText(frame, recovery) };
    default:
      return { id, kind, update: "", text: words(body) };
  }
}

/** One live line as an item; null for lines that draw nothing (the hello). */
function lineItem(d: SessionDelivery): { item: ConversationItem; key: string | null } | null {
  const line = d.line;
  if (!isObj(line)) return null;
  const id = `d:${d.delivery}`;
  switch (line.kind) {
    case "frame": {
      if (!isObj(line.frame)) return null;
      return { item: frameItem(frameKey(line.frame) ?? id, line.frame, line.recovery), key: frameKey(line.frame) };
    }
    case "result":
      return line.accepted === true
        ? null
        : { item: { id, kind: "result", update: "", text: `Input not accepted: ${str(line.reason)}`, failed: true }, key: null };
    case "bye":
      return { item: { id, kind: "bye", update: "", text: str(line.reason) }, key: null };
    default:
      return null;
  }
}

/** Chunks of one message arrive as separate events; they read as one. */
function joins(prev: ConversationItem | undefined, next: ConversationItem): boolean {
  return !!prev && prev.kind === "event" && next.kind === "event" && next.update !== "" && prev.update === next.update && next.update.endsWith("_chunk");
}

/** History (oldest first) then live lines, each positioned frame once. */
export function conversationItems(history: readonly unknown[], lines: readonly SessionDelivery[]): ConversationItem[] {
  const out: ConversationItem[] = [];
  const seen = new Set<string>();
  const add = (item: ConversationItem, key: string | null) => {
    if (key !== null) {
      if (seen.has(key)) return;
      seen.add(key);
    }
    const prev = out[out.length - 1];
    if (joins(prev, item)) out[out.length - 1] = { ...prev, text: prev.text + item.text };
    else out.push(item);
  };
  history.forEach((f, i) => {
    if (!isObj(f)) return;
    const key = frameKey(f);
    add(frameItem(key ?? `h:${i}`, f, undefined), key);
  });
  for (const d of lines) {
    const it = lineItem(d);
    if (it) add(it.item, it.key);
  }
  return out;
}

/**
 * Where the page's lines have a hole: the delivery after which to ask the
 * core for the lines it still keeps, or null when nothing is missing.
 * Numbers start at 1, so a first line above 1 means the start was missed.
 */
export function catchUpFrom(lines: readonly SessionDelivery[]): number | null {
  let expect = 1;
  for (const l of lines) {
    if (l.delivery !== expect) return expect - 1;
    expect++;
  }
  return null;
}

/** Whether the stream said goodbye: its last line is a bye. */
export function streamEnded(lines: readonly SessionDelivery[]): string | null {
  const last = lines[lines.length - 1]?.line;
  return isObj(last) && last.kind === "bye" ? str(last.reason) || "ended" : null;
}
