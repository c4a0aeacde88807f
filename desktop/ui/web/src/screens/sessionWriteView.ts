// What the page writes into an agent session and how it starts a new one:
// the input lines of the input box, the state of the box, the note's
// position, the new-session form's targets, defaults and copies, and the
// request "createSession" takes. Pure functions, so the screens stay thin.
//
//   const line = turnInput("fix the test");                 // the JSON text sendSessionInput takes
//   const box = inputBoxState({ canSend, cannotInterrupt, pending, text, sending, unsure });
//   const req = createRequest(draft);                       // the object createSession takes

/** The reason a failed send carries when the app cannot tell whether it went out. */
export const SEND_UNKNOWN = "SessionSendUnknown";

/** A question the agent waits on: the row's pending id and run. */
export interface PendingQuestion {
  id: number;
  run: number;
  kind?: string;
}

/** A turn: text, and attachments by the ids the app gave the files it received. */
export function turnInput(text: string, attachmentIds: string[] = []): string {
  const line: Record<string, unknown> = { kind: "turn", text };
  if (attachmentIds.length > 0) line.attachments = attachmentIds.map((id) => ({ id }));
  return JSON.stringify(line);
}

/** An answer to the pending question; its numbers let the list tell when it took. */
export function answerInput(text: string, q: PendingQuestion): string {
  return JSON.stringify({ kind: "turn", text, answers: q.id, answersRun: q.run });
}

export function interruptInput(): string {
  return JSON.stringify({ kind: "interrupt" });
}

/** Whether a rejected call says the message may or may not have been sent. */
export function sendUnknown(err: unknown): boolean {
  return typeof err === "object" && err !== null && (err as { reason?: unknown }).reason === SEND_UNKNOWN;
}

export interface InputBoxInputs {
  canSend: boolean;
  cannotInterrupt: boolean;
  pending: PendingQuestion | null;
  text: string;
  sending: boolean;
  /** The last send's fate is unknown: the next send must be confirmed. */
  unsure: boolean;
}

export interface InputBoxState {
  /** The whole box is off: the session cannot take input. */
  off: boolean;
  /** "answer" while a question is pending, else "turn". */
  mode: "turn" | "answer";
  canSubmit: boolean;
  showInterrupt: boolean;
  /** The next send resends after an unknown fate: ask first. */
  confirmResend: boolean;
}

export function inputBoxState(i: InputBoxInputs): InputBoxState {
  const off = !i.canSend;
  return {
    off,
    mode: i.pending && i.pending.id !== 0 ? "answer" : "turn",
    canSubmit: !off && !i.sending && i.text.trim() !== "",
    showInterrupt: !off && !i.cannotInterrupt,
    confirmResend: !off && i.unsure,
  };
}

/** The line the box sends for its text. */
export function inputLine(text: string, pending: PendingQuestion | null, attachmentIds: string[] = []): string {
  return pending && pending.id !== 0 ? answerInput(text, pending) : turnInput(text, attachmentIds);
}

/** A frame's place in the transcript; a note is added after it. */
export interface FramePosition {
  run: number;
  seq: number;
}

/** The arguments of "addSessionNote"; without a position the note goes at the end. */
export function noteArgs(ns: string, name: string, uid: string, text: string, at: FramePosition | null): unknown[] {
  return [ns, name, uid, text, at?.run ?? 0, at?.seq ?? 0];
}

// --- New sessions. ---

/** The answer of "sessionTargets". */
export interface SessionTargets {
  workstations: unknown[];
  pools: unknown[];
  workstationsError?: string;
  poolsError?: string;
  readers: string[];
  defaultNamespace: string;
}

export interface TargetOption {
  kind: "workstation" | "pool";
  namespace: string;
  name: string;
  uid: string;
  origin: string;
  /** "namespace/name", the value of the option. */
  key: string;
}

function str(v: unknown): string {
  return typeof v === "string" ? v : "";
}

function obj(v: unknown): Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
}

function optionOf(kind: TargetOption["kind"], raw: unknown): TargetOption | null {
  const meta = obj(obj(raw).metadata);
  const namespace = str(meta.namespace);
  const name = str(meta.name);
  if (!namespace || !name) return null;
  return { kind, namespace, name, uid: str(meta.uid), origin: str(meta.origin), key: `${namespace}/${name}` };
}

/** The workstations, then the pools, each sorted by key; objects without a name are left out. */
export function targetOptions(t: SessionTargets | null | undefined): TargetOption[] {
  if (!t) return [];
  const of = (kind: TargetOption["kind"], list: unknown[] | null | undefined) =>
    (list ?? [])
      .map((raw) => optionOf(kind, raw))
      .filter((o): o is TargetOption => o !== null)
      .sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  return [...of("workstation", t.workstations), ...of("pool", t.pools)];
}

/** Every field of the new-session request, as the form holds it. */
export interface NewSessionDraft {
  namespace: string;
  workstation: string;
  pool: string;
  uid: string;
  origin: string;
  name: string;
  prompt: string;
  workdir: string;
  agent: string;
  model: string;
  modelProvider: string;
  effort: string;
  maxCost: string;
  maxDuration: string;
  idleTimeout: string;
  transcriptStore: string;
  startWorkstation: string;
  /** Ids of files the app received for this session. */
  attachments: string[];
}

/** The settings a configuration or a copied session may fill. */
export const SETTING_FIELDS = [
  "workdir",
  "agent",
  "model",
  "modelProvider",
  "effort",
  "maxCost",
  "maxDuration",
  "idleTimeout",
  "transcriptStore",
] as const;
type SettingField = (typeof SETTING_FIELDS)[number];

export function emptyDraft(defaultNamespace = ""): NewSessionDraft {
  return {
    namespace: defaultNamespace,
    workstation: "",
    pool: "",
    uid: "",
    origin: "",
    name: "",
    prompt: "",
    workdir: "",
    agent: "",
    model: "",
    modelProvider: "",
    effort: "",
    maxCost: "",
    maxDuration: "",
    idleTimeout: "",
    transcriptStore: "",
    startWorkstation: "",
    attachments: [],
  };
}

/** The draft aimed at one target: its namespace, name, uid and origin; the other kind cleared. */
export function withTarget(d: NewSessionDraft, o: TargetOption): NewSessionDraft {
  return {
    ...d,
    namespace: o.namespace,
    workstation: o.kind === "workstation" ? o.name : "",
    pool: o.kind === "pool" ? o.name : "",
    uid: o.uid,
    origin: o.origin,
  };
}

function text(v: unknown): string {
  if (typeof v === "string") return v;
  if (typeof v === "number" || typeof v === "boolean") return String(v);
  return "";
}

/**
 * The configuration's values for the settings the person has not typed
 * (touched lists the fields typed into).
 */
export function withConfigurationDefaults(
  d: NewSessionDraft,
  effective: unknown,
  touched: ReadonlySet<string> = new Set(),
): NewSessionDraft {
  const e = obj(effective);
  const next = { ...d };
  for (const f of SETTING_FIELDS) {
    const v = text(e[f]);
    if (v !== "" && !touched.has(f)) next[f as SettingField] = v;
  }
  return next;
}

/** The prompt a copy starts from: the session's first prompt text, else its inline prompt. */
function copiedPrompt(spec: Record<string, unknown>, texts: unknown): string {
  const list = obj(texts).texts;
  if (Array.isArray(list)) {
    const inline = list.map(obj).find((t) => str(t.path) === "spec.prompt.inline" && str(t.text) !== "");
    if (inline) return str(inline.text);
  }
  return str(obj(spec.prompt).inline);
}

/**
 * A draft copied from a session object ("sessionCopySource") and its texts
 * ("sessionCopyInputs"); the name is left for the new session.
 */
export function draftFromCopy(source: unknown, inputs: unknown, defaultNamespace = ""): NewSessionDraft {
  const o = obj(source);
  const meta = obj(o.metadata);
  const spec = obj(o.spec);
  const d = emptyDraft(str(meta.namespace) || defaultNamespace);
  d.workstation = str(obj(spec.workstationRef).name);
  d.pool = d.workstation ? "" : str(obj(spec.workstationPoolRef).name);
  d.origin = str(meta.origin);
  for (const f of SETTING_FIELDS) d[f as SettingField] = text(spec[f]);
  d.prompt = copiedPrompt(spec, obj(inputs).texts);
  return d;
}

/** The form can be sent: a namespace and exactly one of workstation and pool. */
export function canCreate(d: NewSessionDraft): boolean {
  return d.namespace !== "" && (d.workstation === "") !== (d.pool === "");
}

/** The object "createSession" takes: every field, texts trimmed at the ends but the prompt. */
export function createRequest(d: NewSessionDraft): NewSessionDraft {
  const out = { ...d, attachments: [...d.attachments] };
  for (const k of Object.keys(out) as (keyof NewSessionDraft)[]) {
    if (k === "prompt" || k === "attachments") continue;
    (out as unknown as Record<string, string>)[k] = (out[k] as string).trim();
  }
  return out;
}

/** The answer of "createSession". */
export interface CreatedSession {
  namespace: string;
  name: string;
}
