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
  /** When it happened (ms since the epoch): the frame's own time, else when the line arrived. */
  at?: number;
  /** A tool step's members beyond its title, as JSON, for the full tool detail. */
  detail?: string;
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

/** A time a frame member carries, as an RFC 3339 text or seconds or milliseconds since the epoch. */
function timeOf(v: unknown): number | undefined {
  if (!isObj(v)) return undefined;
  for (const k of ["time", "timestamp", "at", "createdAt"]) {
    const t = v[k];
    if (typeof t === "string" && t !== "") {
      const ms = Date.parse(t);
      if (Number.isFinite(ms)) return ms;
    }
    // Ten digits of seconds run to the year 2286; more are milliseconds.
    if (typeof t === "number" && Number.isFinite(t) && t > 0) return t < 1e10 ? t * 1000 : t;
  }
  return undefined;
}

const isToolUpdate = (update: string) => update.startsWith("tool");

function toolDetail(ev: Obj): string | undefined {
  const rest: Obj = {};
  for (const [k, v] of Object.entries(ev)) if (!["run", "seq", "update", "title"].includes(k)) rest[k] = v;
  return Object.keys(rest).length ? JSON.stringify(rest, null, 2) : undefined;
}

function frameItem(id: string, frame: Obj, recovery: unknown): ConversationItem {
  const item = frameItemOf(id, frame, recovery);
  const at = timeOf(frame[item.kind]) ?? timeOf(frame);
  return at === undefined ? item : { ...item, at };
}

function frameItemOf(id: string, frame: Obj, recovery: unknown): ConversationItem {
  const kind = frameKind(frame);
  const body = frame[kind];
  switch (kind) {
    case "event": {
      const ev = body as Obj;
      const update = str(ev.update);
      if (isToolUpdate(update)) {
        const detail = toolDetail(ev);
        return { id, kind, update, text: str(ev.title) || words(ev), ...(detail ? { detail } : {}) };
      }
      return { id, kind, update, text: words(ev) };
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

const arrived = (d: SessionDelivery) => (d.at === undefined ? {} : { at: d.at });

/** One live line as an item; null for lines that draw nothing (the hello). */
function lineItem(d: SessionDelivery): { item: ConversationItem; key: string | null } | null {
  const line = d.line;
  if (!isObj(line)) return null;
  const id = `d:${d.delivery}`;
  switch (line.kind) {
    case "frame": {
      if (!isObj(line.frame)) return null;
      const item = frameItem(frameKey(line.frame) ?? id, line.frame, line.recovery);
      return { item: item.at === undefined && d.at !== undefined ? { ...item, at: d.at } : item, key: frameKey(line.frame) };
    }
    case "result":
      return line.accepted === true
        ? null
        : { item: { id, kind: "result", update: "", text: `Input not accepted: ${str(line.reason)}`, failed: true, ...arrived(d) }, key: null };
    case "bye":
      return { item: { id, kind: "bye", update: "", text: str(line.reason), ...arrived(d) }, key: null };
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

/** Why a stream ended, in words a person acts on; the core sends a code word. */
export function byeSentence(reason: string): string {
  switch (reason) {
    case "rested":
      return "The session is at rest; resume it to go on.";
    case "session-replaced":
      return "The session was started again; open it anew to follow the new run.";
    case "stream-ended":
      return "The app stopped following this session; open it again to go on.";
    default:
      return "The app stopped following this session.";
  }
}

/** Whether the stream said goodbye: its last line is a bye. */
export function streamEnded(lines: readonly SessionDelivery[]): string | null {
  const last = lines[lines.length - 1]?.line;
  return isObj(last) && last.kind === "bye" ? str(last.reason) || "ended" : null;
}

/** How the person chose to see conversations (the pushed view choices). */
export interface ConversationView {
  timestamps: "off" | "relative" | "absolute";
  toolLevel: "short" | "verbose" | "full" | "grouped";
  showMode: "everything" | "messages" | "people";
}

export const DEFAULT_VIEW: ConversationView = { timestamps: "relative", toolLevel: "short", showMode: "everything" };

/** The view choices of a pushed state; a word the page does not know reads as its default. */
export function conversationViewOf(s: { sessionTimestamps?: string; sessionToolLevel?: string; sessionShowMode?: string } | null | undefined): ConversationView {
  const pick = <T extends string>(v: string | undefined, words: readonly T[], fallback: T): T => (words.includes(v as T) ? (v as T) : fallback);
  return {
    timestamps: pick(s?.sessionTimestamps, ["off", "relative", "absolute"], DEFAULT_VIEW.timestamps),
    toolLevel: pick(s?.sessionToolLevel, ["short", "verbose", "full", "grouped"], DEFAULT_VIEW.toolLevel),
    showMode: pick(s?.sessionShowMode, ["everything", "messages", "people"], DEFAULT_VIEW.showMode),
  };
}

/** An item as drawn: tool steps shortened or folded by the chosen detail. */
export interface DrawnItem extends ConversationItem {
  /** Tool steps folded into this one line, in order. */
  group?: DrawnItem[];
}

export const isToolItem = (it: ConversationItem) => (it.kind === "event" || it.kind === "input") && isToolUpdate(it.update);

/** A person's own words: their inputs, their message chunks and the notes people add. */
const byPerson = (it: ConversationItem) => it.kind === "input" || it.kind === "note" || (it.kind === "event" && it.update === "user_message_chunk");

function shown(it: ConversationItem, mode: ConversationView["showMode"]): boolean {
  switch (mode) {
    case "everything":
      return true;
    case "people":
      return byPerson(it) && !isToolItem(it);
    case "messages":
      // What was said, and where some of it went missing; no tool steps or state changes.
      if (isToolItem(it)) return false;
      if (it.kind === "event") return !it.update.includes("thought");
      return it.kind !== "transition" && it.kind !== "other";
  }
}

export const TOOL_LINE_MAX = 120;

/** A tool step in one line: its first line, cut to TOOL_LINE_MAX characters. */
export function toolLine(text: string): string {
  const first = text.split("\n").find((l) => l.trim() !== "") ?? "";
  const chars = [...first.trim()];
  return chars.length > TOOL_LINE_MAX ? `${chars.slice(0, TOOL_LINE_MAX - 1).join("")}…` : chars.join("");
}

function toolAt(it: ConversationItem, level: ConversationView["toolLevel"]): DrawnItem {
  const title = it.text || it.update;
  switch (level) {
    case "verbose":
      return { ...it, text: title, detail: undefined };
    case "full":
      return { ...it, text: title };
    default:
      return { ...it, text: toolLine(title), detail: undefined };
  }
}

/** The items the conversation draws under a view: filtered by what to show, tool steps by their detail. */
export function drawnItems(items: readonly ConversationItem[], view: Pick<ConversationView, "toolLevel" | "showMode">): DrawnItem[] {
  const out: DrawnItem[] = [];
  let run: DrawnItem[] = [];
  const flush = () => {
    if (run.length === 1) out.push(run[0]);
    else if (run.length > 1) {
      const first = run[0];
      out.push({ id: `g:${first.id}`, kind: "event", update: "tool_group", text: `${run.length} tool steps`, ...(first.at === undefined ? {} : { at: first.at }), group: run });
    }
    run = [];
  };
  for (const it of items) {
    if (!shown(it, view.showMode)) continue;
    if (isToolItem(it)) {
      const d = toolAt(it, view.toolLevel);
      if (view.toolLevel === "grouped") {
        run.push(d);
        continue;
      }
      out.push(d);
      continue;
    }
    flush();
    out.push(it);
  }
  flush();
  return out;
}

const pad = (n: number) => String(n).padStart(2, "0");

/**
 * A line's time as the chosen timestamps show it: "" when off or unknown;
 * relative to now ("just now", "5 min ago", "3 h ago", "2 d ago"); or the
 * local clock time, with the date when it is not today.
 */
export function stampText(at: number | undefined, mode: ConversationView["timestamps"], now: number): string {
  if (mode === "off" || at === undefined || !Number.isFinite(at)) return "";
  if (mode === "relative") {
    const s = Math.max(0, Math.floor((now - at) / 1000));
    if (s < 60) return "just now";
    if (s < 3600) return `${Math.floor(s / 60)} min ago`;
    if (s < 86400) return `${Math.floor(s / 3600)} h ago`;
    return `${Math.floor(s / 86400)} d ago`;
  }
  const d = new Date(at);
  const n = new Date(now);
  const clock = `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
  const sameDay = d.getFullYear() === n.getFullYear() && d.getMonth() === n.getMonth() && d.getDate() === n.getDate();
  return sameDay ? clock : `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())} ${clock}`;
}
