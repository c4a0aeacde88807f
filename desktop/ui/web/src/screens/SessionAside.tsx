// Beside an open conversation: its outline, notes and people as the daemon
// serves them, the download of its whole record, and how the conversation
// is shown. A view the daemon refuses says so in the core's words.

import { Download, X } from "lucide-react";
import { useEffect, useReducer, useRef, useState } from "react";
import { useAppState, usePage } from "../app/context";
import type { CallName } from "../bridge/calls";
import { Button, cx } from "../ui/primitives";
import type { RouteAnswer, ViewState } from "./sessionListView";
import { outlineLines, RecordDownload, viewOf } from "./sessionListView";
import type { OpenConversation } from "./sessionSlots";

type Pane = "outline" | "notes" | "people";
const PANES: { id: Pane; label: string }[] = [
  { id: "outline", label: "Outline" },
  { id: "notes", label: "Notes" },
  { id: "people", label: "People" },
];

/** The page call of a pane and its arguments. */
export function paneCall(pane: Pane, s: Pick<OpenConversation, "namespace" | "name" | "uid">): [CallName, ...unknown[]] {
  if (pane === "outline") return ["sessionOutline", s.namespace, s.name, s.uid, 0, 0];
  return [pane === "notes" ? "sessionNotes" : "sessionPeople", s.namespace, s.name, s.uid];
}

// Beside the lines on wide windows; below them, or floating over their
// corner, at any width.
const DOCK_CLASS: Record<string, string> = {
  left: "order-first hidden flex-col border-r xl:flex",
  right: "hidden flex-col border-l xl:flex",
  // Below, the panes and the tools sit side by side, so the lines keep
  // most of the height; they give way first when the window is short.
  bottom: "flex max-h-[30%] min-h-[88px] w-full flex-row gap-6 border-t",
  float: "absolute top-3 right-3 bottom-3 z-10 flex flex-col rounded-lg border bg-surface shadow-lg",
};

export function SessionAside({ session }: { session: OpenConversation }) {
  const { call } = usePage();
  const dock = useAppState((s) => s?.sessionDrawerDock || "bottom");
  const width = useAppState((s) => s?.sessionDrawerWidth || 0);
  const [pane, setPane] = useState<Pane>("outline");
  const [view, setView] = useState<ViewState>({ kind: "loading" });
  const { namespace, name, uid } = session;
  const bottom = dock === "bottom";

  useEffect(() => {
    let current = true;
    setView({ kind: "loading" });
    const [fn, ...args] = paneCall(pane, { namespace, name, uid });
    call<RouteAnswer>(fn, ...args).then(
      (a) => current && setView(viewOf(a)),
      (e) => current && setView(viewOf(null, e)),
    );
    return () => {
      current = false;
    };
  }, [call, pane, namespace, name, uid]);

  return (
    <aside
      aria-label="Session details"
      data-testid="session-aside"
      data-dock={dock}
      style={!bottom && width ? { width, maxWidth: "60%" } : undefined}
      className={cx("qm-scroll gap-3 overflow-y-auto border-line p-3", bottom ? "shrink" : "shrink-0", DOCK_CLASS[dock] ?? DOCK_CLASS.bottom, !bottom && !width && "w-[300px]")}
    >
      <div className={cx("flex min-w-0 flex-col gap-3", bottom && "flex-1")}>
        <div role="tablist" aria-label="Session views" className="flex gap-1">
          {PANES.map((p) => (
            <button
              key={p.id}
              role="tab"
              type="button"
              aria-selected={pane === p.id}
              onClick={() => setPane(p.id)}
              className={cx("rounded-md px-2 py-1 text-[12.5px]", pane === p.id ? "bg-sunken font-medium" : "text-ink-soft hover:bg-sunken")}
            >
              {p.label}
            </button>
          ))}
        </div>
        <div role="tabpanel" aria-label={pane} data-testid={`pane-${pane}`} className="min-h-[60px] text-[13px]">
          <PaneBody pane={pane} view={view} />
        </div>
      </div>
      <div className={cx("flex flex-col gap-3", bottom && "w-72 shrink-0")}>
        <RecordButton session={session} />
        <ViewControls />
      </div>
    </aside>
  );
}

function PaneBody({ pane, view }: { pane: Pane; view: ViewState }) {
  if (view.kind === "loading") return <div className="text-ink-faint">Loading…</div>;
  if (view.kind === "refused") return <div className="text-ink-soft" data-testid="pane-refused">{view.message}</div>;
  if (view.kind === "failed") return <div className="text-error">{view.message}</div>;
  if (pane === "outline") {
    const lines = outlineLines(view.body);
    if (lines.length === 0) return <div className="text-ink-faint">Nothing in the outline yet.</div>;
    return (
      <ol className="list-decimal space-y-1 pl-4">
        {lines.map((l, i) => (
          <li key={i}>{l}</li>
        ))}
      </ol>
    );
  }
  const list = listOf(view.body, pane);
  if (list.length === 0) return <div className="text-ink-faint">{pane === "notes" ? "No notes." : "Nobody else."}</div>;
  return (
    <ul className="space-y-1">
      {list.map((t, i) => (
        <li key={i} className="rounded bg-sunken px-2 py-1">
          {t}
        </li>
      ))}
    </ul>
  );
}

/** The words of a notes or people body: each item's text, name or subject. */
export function listOf(body: unknown, pane: "notes" | "people"): string[] {
  const o = (body ?? {}) as Record<string, unknown>;
  const items = Array.isArray(body) ? body : (o[pane] ?? o.items);
  if (!Array.isArray(items)) return [];
  return items
    .map((it) => {
      if (typeof it === "string") return it;
      const r = (it ?? {}) as Record<string, unknown>;
      const parts = [r.text, r.name, r.subject, r.role].filter((v) => typeof v === "string" && v !== "");
      return parts.join(" · ");
    })
    .filter((t) => t !== "");
}

const DOWNLOAD_WORDS: Record<string, string> = {
  saved: "Record saved.",
  cancelled: "Download cancelled.",
  box: "The record's transcript is held in the session's box and is not available.",
};

function RecordButton({ session }: { session: OpenConversation }) {
  const { call } = usePage();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const download = useRef<RecordDownload | null>(null);
  download.current ??= new RecordDownload(call, redraw);
  const d = download.current;
  useEffect(() => () => d.cancel(), [d]);
  return (
    <div className="space-y-1.5 border-t border-line pt-3" data-testid="record-download">
      {d.phase === "saving" ? (
        <Button size="sm" onClick={() => d.cancel()} icon={<X aria-hidden className="size-3.5" />}>
          Cancel download
        </Button>
      ) : (
        <Button size="sm" onClick={() => void d.start(session)} icon={<Download aria-hidden className="size-3.5" />}>
          Download record
        </Button>
      )}
      {d.phase === "failed" && <p className="text-[12.5px] text-error">{d.error}</p>}
      {DOWNLOAD_WORDS[d.phase] && <p className="text-[12.5px] text-ink-soft">{DOWNLOAD_WORDS[d.phase]}</p>}
    </div>
  );
}

interface Choice {
  label: string;
  key: "sessionTimestamps" | "sessionToolLevel" | "sessionShowMode" | "sessionConversationWidth" | "sessionDrawerDock";
  fn: CallName;
  words: string[];
  fallback: string;
}

export const VIEW_CHOICES: Choice[] = [
  { label: "Timestamps", key: "sessionTimestamps", fn: "setSessionTimestamps", words: ["off", "relative", "absolute"], fallback: "relative" },
  { label: "Tool detail", key: "sessionToolLevel", fn: "setSessionToolLevel", words: ["short", "verbose", "full", "grouped"], fallback: "short" },
  { label: "Show", key: "sessionShowMode", fn: "setSessionShowMode", words: ["everything", "messages", "people"], fallback: "everything" },
  { label: "Width", key: "sessionConversationWidth", fn: "setSessionConversationWidth", words: ["centered", "full"], fallback: "centered" },
  { label: "Drawer", key: "sessionDrawerDock", fn: "setSessionDrawerDock", words: ["left", "bottom", "right", "float"], fallback: "bottom" },
];

/** The drawer width's text as the core takes it: "0" clears, else 400 to 10000. */
export function drawerWidthArg(text: string): string | null {
  const t = text.trim();
  if (t === "" || t === "0") return "0";
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= 400 && n <= 10000 ? String(n) : null;
}

function ViewControls() {
  const { call, report } = usePage();
  const values = useAppState((s) => VIEW_CHOICES.map((c) => (s?.[c.key] as string | undefined) || c.fallback).join("|"));
  const width = useAppState((s) => s?.sessionDrawerWidth || 0);
  const [widthText, setWidthText] = useState(width ? String(width) : "");
  useEffect(() => setWidthText(width ? String(width) : ""), [width]);
  const current = values.split("|");
  return (
    <fieldset className="space-y-1.5 border-t border-line pt-3 text-[12.5px]" data-testid="view-controls">
      <legend className="mb-1 font-medium text-ink-soft">View</legend>
      {VIEW_CHOICES.map((c, i) => (
        <label key={c.key} className="flex items-center justify-between gap-2">
          {c.label}
          <select
            aria-label={c.label}
            value={current[i]}
            onChange={(e) => call(c.fn, e.target.value).catch(report)}
            className="rounded border border-line-strong bg-surface px-1.5 py-0.5"
          >
            {c.words.map((w) => (
              <option key={w} value={w}>
                {w}
              </option>
            ))}
          </select>
        </label>
      ))}
      <label className="flex items-center justify-between gap-2">
        Drawer width
        <input
          aria-label="Drawer width"
          inputMode="numeric"
          placeholder="auto"
          value={widthText}
          onChange={(e) => setWidthText(e.target.value)}
          onBlur={() => {
            const arg = drawerWidthArg(widthText);
            if (arg !== null && Number(arg) !== width) call("setSessionDrawerWidth", arg).catch(report);
          }}
          className="w-20 rounded border border-line-strong bg-surface px-1.5 py-0.5"
        />
      </label>
    </fieldset>
  );
}
