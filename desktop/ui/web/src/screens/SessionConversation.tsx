// One open session's conversation: opened with "openSession" when shown and
// closed with "closeSession" when left. Its history comes with the open
// answer (older pages while scrolling up), its live lines from the core's
// pushes by delivery number; a hole in the numbers asks "sessionStreamState"
// for the lines the core still keeps.

import { ArrowLeft, CircleAlert, Info, Lock, RotateCw, X } from "lucide-react";
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import { useAppState, usePage } from "../app/context";
import { isPending } from "../bridge/calls";
import { sessionKey } from "../state/sessionStreams";
import type { AgentSessionRow, SessionHistory, SessionOpen, SessionStreamStateAnswer } from "../state/types";
import { Button, cx, IconButton, Spinner } from "../ui/primitives";
import type { ConversationView, DrawnItem } from "./conversationView";
import { byeSentence, catchUpFrom, conversationItems, conversationViewOf, drawnItems, stampText, streamEnded } from "./conversationView";
import { ConversationAside, ConversationFooter } from "./sessionSlots";
import { SessionPills } from "./SessionPills";
import { sessionTitle } from "./sessionsView";

export interface SessionRef {
  namespace: string;
  name: string;
  uid: string;
}

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ConversationPane({ target, row, onLeave }: { target: SessionRef; row?: AgentSessionRow; onLeave: () => void }) {
  const { call, sessions } = usePage();
  const { namespace, name, uid } = target;
  const key = sessionKey(namespace, name);
  const [open, setOpen] = useState<SessionOpen | null>(null);
  const [error, setError] = useState("");
  const [attempt, setAttempt] = useState(0);
  const [older, setOlder] = useState<unknown[]>([]);
  const [page, setPage] = useState<SessionHistory | null>(null);
  const [loadingOlder, setLoadingOlder] = useState(false);
  const [reloading, setReloading] = useState(false);

  useEffect(() => {
    let current = true;
    setOpen(null);
    setError("");
    setOlder([]);
    setPage(null);
    call<SessionOpen>("openSession", namespace, name, uid).then(
      (o) => current && setOpen(o),
      (e) => current && setError(message(e)),
    );
    return () => {
      current = false;
      call("closeSession", namespace, name, uid).catch(() => undefined);
      sessions.drop(key);
    };
  }, [call, sessions, key, namespace, name, uid, attempt]);

  const subscribe = useMemo(() => sessions.subscriber(key), [sessions, key]);
  const stream = useSyncExternalStore(subscribe, () => sessions.get(key));
  // Lines of another incarnation of the name are not this conversation's.
  const lines = stream.uid === uid ? stream.lines : [];

  // A hole in the numbers, or no line at all once open: ask for what the
  // core keeps, once per hole (lines the core no longer keeps stay missing).
  const asked = useRef(new Set<number>());
  useEffect(() => {
    if (!open) return;
    const after = lines.length === 0 ? 0 : catchUpFrom(lines);
    if (after === null || asked.current.has(after)) return;
    asked.current.add(after);
    call<SessionStreamStateAnswer>("sessionStreamState", namespace, name, uid, after).then(
      (st) => sessions.add(key, uid, st.deliveries ?? []),
      () => undefined,
    );
  }, [open, lines, call, sessions, key, namespace, name, uid]);
  useEffect(() => asked.current.clear(), [key, uid, attempt]);

  const history = useMemo(() => [...older, ...(open?.history ?? [])], [older, open]);
  const timestamps = useAppState((s) => s?.sessionTimestamps);
  const toolLevel = useAppState((s) => s?.sessionToolLevel);
  const showMode = useAppState((s) => s?.sessionShowMode);
  const width = useAppState((s) => s?.sessionConversationWidth);
  const dock = useAppState((s) => s?.sessionDrawerDock) || "bottom";
  const view = useMemo(
    () => conversationViewOf({ sessionTimestamps: timestamps, sessionToolLevel: toolLevel, sessionShowMode: showMode }),
    [timestamps, toolLevel, showMode],
  );
  const all = useMemo(() => conversationItems(history, lines), [history, lines]);
  const items = useMemo(() => drawnItems(all, view), [all, view]);
  const ended = streamEnded(lines);
  const cursor = page ?? open;
  const canOlder = !!cursor?.olderAvailable && !!cursor.olderCursor && !isPending("loadOlderSessionHistory");

  const loadOlder = useCallback(() => {
    if (!canOlder || loadingOlder || !cursor?.olderCursor) return;
    setLoadingOlder(true);
    call<SessionHistory>("loadOlderSessionHistory", namespace, name, uid, cursor.olderCursor.run, cursor.olderCursor.seq)
      .then(
        (h) => {
          setOlder((o) => [...(h.frames ?? []), ...o]);
          setPage(h);
        },
        (e) => setPage({ frames: null, notice: message(e) }),
      )
      .finally(() => setLoadingOlder(false));
  }, [canOlder, loadingOlder, cursor, call, namespace, name, uid]);

  // The newest page read again replaces everything read so far: the pages
  // scrolled into and the open's own page with its notice and warning.
  const reload = useCallback(() => {
    if (!open || reloading) return;
    setReloading(true);
    call<SessionHistory>("reloadSessionHistory", namespace, name, uid)
      .then(
        (h) => {
          setOlder([]);
          setPage(null);
          setOpen((o) =>
            o && {
              ...o,
              history: h.frames ?? [],
              olderCursor: h.olderCursor,
              olderAvailable: h.olderAvailable,
              olderBlocked: h.olderBlocked,
              historyNotice: h.notice,
              historyWarning: "",
            },
          );
        },
        (e) => setPage({ frames: null, notice: message(e) }),
      )
      .finally(() => setReloading(false));
  }, [open, reloading, call, namespace, name, uid]);

  const title = row ? sessionTitle(row) : name;
  const slot = open ? { namespace, name, uid, row, open, ended: ended !== null } : null;

  return (
    <section className="flex min-h-0 min-w-0 flex-1 flex-col" aria-label={`Conversation: ${title}`} data-testid="conversation">
      <header className="flex items-center gap-2 border-b border-line px-4 py-2.5">
        <IconButton label="Back to sessions" onClick={onLeave} className="lg:hidden">
          <ArrowLeft aria-hidden className="size-4" />
        </IconButton>
        <div className="min-w-0 flex-1">
          <h2 className="truncate text-[14px] font-semibold">{title}</h2>
          <div className="truncate text-[12px] text-ink-faint">
            {[namespace, open?.agent || row?.agent, open?.model || row?.model, open?.effort].filter(Boolean).join(" · ")}
          </div>
        </div>
        {row && (
          <div className="flex shrink-0 items-center gap-1.5" data-testid="conversation-state">
            <SessionPills row={row} ended={ended} />
          </div>
        )}
        {open && (
          <IconButton label="Reload history" onClick={reload} disabled={reloading} aria-busy={reloading || undefined}>
            {reloading ? <Spinner /> : <RotateCw aria-hidden className="size-4" />}
          </IconButton>
        )}
        <IconButton label="Close conversation" onClick={onLeave}>
          <X aria-hidden className="size-4" />
        </IconButton>
      </header>
      <div className={cx("flex min-h-0 flex-1", dock === "bottom" && "flex-col", dock === "float" && "relative")} data-dock={dock}>
        <div className="flex min-h-0 min-w-0 flex-1 flex-col">
          {error ? (
            <div className="m-4 space-y-3 rounded-lg border border-error/30 bg-error/5 p-4 text-[13.5px]" data-testid="conversation-error">
              <div className="text-error">{error}</div>
              {/* A stream that ended while no page held it stays the core's until closed. */}
              <Button
                size="sm"
                onClick={() =>
                  call("closeSession", namespace, name, uid)
                    .catch(() => undefined)
                    .finally(() => setAttempt((a) => a + 1))
                }
              >
                Try again
              </Button>
            </div>
          ) : !open ? (
            <div className="flex flex-1 items-center justify-center gap-2 text-[13px] text-ink-faint" aria-busy="true">
              <Spinner /> Opening session…
            </div>
          ) : (
            <>
              <Strips open={open} page={page} ended={ended} />
              <Lines
                items={items}
                timestamps={view.timestamps}
                full={width === "full"}
                canOlder={canOlder}
                loadingOlder={loadingOlder}
                onOlder={loadOlder}
                blocked={!!cursor?.olderBlocked}
              />
              {slot && <ConversationFooter session={slot} />}
            </>
          )}
        </div>
        {slot && <ConversationAside session={slot} />}
      </div>
    </section>
  );
}

function Strip({ tone, icon, children, id }: { tone: "info" | "warn" | "stopped"; icon: React.ReactNode; children: React.ReactNode; id: string }) {
  const tones = { info: "bg-info/8 text-info", warn: "bg-warn/10 text-warn", stopped: "bg-sunken text-ink-soft" };
  return (
    <div data-testid={id} className={cx("flex items-center gap-2 border-b border-line px-4 py-1.5 text-[12.5px]", tones[tone])}>
      {icon}
      <span className="min-w-0">{children}</span>
    </div>
  );
}

function Strips({ open, page, ended }: { open: SessionOpen; page: SessionHistory | null; ended: string | null }) {
  const notice = page?.notice || open.historyNotice;
  return (
    <>
      {notice && (
        <Strip id="history-notice" tone="info" icon={<Info aria-hidden className="size-3.5 shrink-0" />}>
          {notice}
        </Strip>
      )}
      {open.historyWarning && (
        <Strip id="history-warning" tone="warn" icon={<CircleAlert aria-hidden className="size-3.5 shrink-0" />}>
          {open.historyWarning}
        </Strip>
      )}
      {!open.canSend && ended === null && (
        <Strip id="read-only" tone="stopped" icon={<Lock aria-hidden className="size-3.5 shrink-0" />}>
          Read-only: you can follow this session, but not send to it.
        </Strip>
      )}
      {ended !== null && (
        <Strip id="stream-ended" tone="stopped" icon={<Lock aria-hidden className="size-3.5 shrink-0" />}>
          {byeSentence(ended)}
        </Strip>
      )}
    </>
  );
}

const NEAR = 48;

/** Now, moved on every half minute while relative times are shown. */
function useNow(ticking: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const t = setInterval(() => setNow(Date.now()), 30_000);
    return () => clearInterval(t);
  }, [ticking]);
  return now;
}

function Lines({
  items,
  timestamps,
  full,
  canOlder,
  loadingOlder,
  onOlder,
  blocked,
}: {
  items: DrawnItem[];
  timestamps: ConversationView["timestamps"];
  full: boolean;
  canOlder: boolean;
  loadingOlder: boolean;
  onOlder: () => void;
  blocked: boolean;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const now = useNow(timestamps === "relative");
  const atBottom = useRef(true);
  const before = useRef<{ first: string | undefined; height: number; top: number } | null>(null);
  // Before each draw, note where the list stood, so lines added above keep
  // the view in place and lines added below follow when it was at the end.
  before.current = ref.current
    ? { first: items[0]?.id, height: ref.current.scrollHeight, top: ref.current.scrollTop }
    : null;
  const firstId = items[0]?.id;
  const prevFirst = useRef<string | undefined>(undefined);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const was = before.current;
    if (was && prevFirst.current !== undefined && firstId !== prevFirst.current && was.height > 0) {
      el.scrollTop = was.top + (el.scrollHeight - was.height);
    } else if (atBottom.current) {
      el.scrollTop = el.scrollHeight;
    }
    prevFirst.current = firstId;
  }, [items, firstId]);
  const onScroll = () => {
    const el = ref.current;
    if (!el) return;
    atBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < NEAR;
    if (el.scrollTop < NEAR && canOlder && !loadingOlder) onOlder();
  };
  return (
    <div ref={ref} onScroll={onScroll} className="qm-scroll min-h-[160px] flex-1 overflow-y-auto px-4 py-3" role="log" aria-label="Conversation lines">
      <div data-testid="conversation-column" data-width={full ? "full" : "centered"} className={cx("space-y-2", full ? "w-full" : "mx-auto w-full max-w-3xl")}>
        {canOlder && (
          <div className="flex justify-center">
            <Button size="sm" variant="ghost" busy={loadingOlder} onClick={onOlder}>
              Load earlier messages
            </Button>
          </div>
        )}
        {blocked && <div className="text-center text-[12px] text-ink-faint">Earlier messages are not available.</div>}
        {items.length === 0 && <div className="py-8 text-center text-[13px] text-ink-faint">No messages yet.</div>}
        {items.map((it) => (
          <Stamped key={it.id} item={it} stamp={stampText(it.at, timestamps, now)} />
        ))}
      </div>
    </div>
  );
}

const isMine = (item: DrawnItem) => item.kind === "input" || item.update === "user_message_chunk";

/** An item under its time, when times are shown and the line has one. */
function Stamped({ item, stamp }: { item: DrawnItem; stamp: string }) {
  if (!stamp || item.text === "") return <Item item={item} />;
  return (
    <div className="space-y-0.5">
      <time
        data-testid="line-time"
        dateTime={new Date(item.at ?? 0).toISOString()}
        className={cx("block text-[11px] text-ink-faint", isMine(item) && "text-right")}
      >
        {stamp}
      </time>
      <Item item={item} />
    </div>
  );
}

function ToolStep({ item }: { item: DrawnItem }) {
  return (
    <div data-kind="tool" className="font-mono text-[12px] whitespace-pre-wrap text-ink-faint">
      {item.text}
      {item.detail && <pre className="mt-1 overflow-x-auto rounded bg-sunken p-2 text-[11.5px] text-ink-soft">{item.detail}</pre>}
    </div>
  );
}

function Item({ item }: { item: DrawnItem }) {
  const mine = isMine(item);
  switch (item.kind) {
    case "event":
    case "input":
      if (item.group) {
        return (
          <details data-kind="tools" className="font-mono text-[12px] text-ink-faint">
            <summary className="cursor-pointer select-none">{item.text}</summary>
            <div className="mt-1 space-y-1 border-l border-line pl-3">
              {item.group.map((g) => (
                <ToolStep key={g.id} item={g} />
              ))}
            </div>
          </details>
        );
      }
      if (item.update.startsWith("tool")) return <ToolStep item={item} />;
      if (!item.text) return null;
      return (
        <div data-kind={mine ? "mine" : "agent"} className={cx("flex", mine && "justify-end")}>
          <div
            className={cx(
              "max-w-[80%] rounded-xl px-3 py-2 text-[13.5px] whitespace-pre-wrap",
              mine ? "bg-accent text-accent-ink" : item.update.includes("thought") ? "bg-sunken text-ink-soft italic" : "bg-surface ring-1 ring-line",
            )}
          >
            {item.text}
          </div>
        </div>
      );
    case "gap":
      return (
        <div data-kind="gap" className={cx("rounded-md border border-dashed px-3 py-1.5 text-center text-[12px]", item.failed ? "border-warn/50 text-warn" : "border-line text-ink-faint")}>
          {item.text}
        </div>
      );
    case "ask":
      return (
        <div data-kind="ask" className="rounded-lg border border-warn/40 bg-warn/8 px-3 py-2 text-[13px]">
          <span className="font-medium">The agent asks: </span>
          {item.text}
        </div>
      );
    case "note":
      return (
        <div data-kind="note" className="rounded-lg bg-info/8 px-3 py-2 text-[13px] text-info">
          Note: {item.text}
        </div>
      );
    case "result":
      return (
        <div data-kind="result" className="text-right text-[12px] text-error">
          {item.text}
        </div>
      );
    case "bye":
      return (
        <div data-kind="bye" className="text-center text-[12px] text-ink-faint">
          {byeSentence(item.text)}
        </div>
      );
    default:
      return (
        <div data-kind={item.kind} className="text-center text-[12px] text-ink-faint">
          {item.text}
        </div>
      );
  }
}
