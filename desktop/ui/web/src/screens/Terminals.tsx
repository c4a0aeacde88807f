// The Terminals and Projects routes: the terminal tree the daemon lays out
// (with the core's busy marks, notes and pending moves), and on the
// Terminals route the strip of the shown session and its pane.
//
// The tree's view (section, selection, folds) lives in the core; the page
// sends what the person did and draws what comes back. Row actions are
// offered by their action words in each row's menu.

import { ChevronDown, ChevronLeft, ChevronRight, FolderPlus, Pencil, Plus, RotateCcw, X } from "lucide-react";
import type { ClipboardEvent, DragEvent, ReactNode } from "react";
import { useEffect, useMemo, useRef, useState } from "react";
import type { ShareTarget } from "../app/router";
import type { CallName } from "../bridge/calls";
import { useAppState, usePage } from "../app/context";
import type { TerminalStrip, TreeRow } from "../state/terminals";
import { pageClientLoader } from "../terminal/clientLoader";
import type { GatheredDrop } from "../terminal/drops";
import { dropLineFor, gatherDrop, gatherPaste, sendDrop } from "../terminal/drops";
import { PaneArea } from "../terminal/paneArea";
import type { SessionKey } from "../terminal/terminalsView";
import { hasChildren, hiddenRows, joinedRow, ownerRow, placeOf, rowMenu, sameSession, sessionOf, stepOfKey } from "../terminal/terminalsView";
import { Modal, TextField } from "../ui/Modal";
import { ActionMenu } from "../ui/ActionMenu";
import { Button, Card, Spinner, StatusPill, cx } from "../ui/primitives";

type Dialog =
  | { kind: "new"; row: TreeRow; place: "top" | "child" | "sibling" }
  | { kind: "project"; row: TreeRow }
  | { kind: "rename"; key: SessionKey; current: string }
  | { kind: "title"; key: SessionKey; pane: string; current: string }
  | { kind: "confirm"; title: string; sentence: string; confirm: string; run: () => Promise<unknown> }
  | { kind: "addWorkstation"; row: TreeRow };

const EMPTY: TreeRow[] = [];

let sharedArea: PaneArea | null = null;

/** The one pane area of the page; it outlives the route's visits. */
function usePaneArea(): PaneArea {
  const { call, report, bridge } = usePage();
  const area = useMemo(() => {
    if (!sharedArea) {
      sharedArea = new PaneArea(call, pageClientLoader(call), report);
      const w = window as unknown as { __qmPage?: Record<string, unknown>; recolorTerminalPane?: () => void };
      if (w.__qmPage) w.__qmPage.panes = sharedArea;
      w.recolorTerminalPane = () => sharedArea?.recolor();
      // Requests pushed before the route first showed are not replayed.
      sharedArea.seen(bridge.state());
    }
    return sharedArea;
  }, [call, report, bridge]);
  useEffect(() => bridge.onState((s) => area.update(s)), [bridge, area]);
  return area;
}

export function Terminals({ section, join }: { section: "terminals" | "projects"; join?: ShareTarget }) {
  const { call, report, go } = usePage();
  const rows = useAppState((s) => s?.terminalTree) ?? EMPTY;
  const selected = useAppState((s) => s?.terminalSelected ?? "");
  const shownSection = useAppState((s) => s?.terminalSection ?? "");
  const collapsedList = useAppState((s) => s?.terminalCollapsed);
  const loaded = useAppState((s) => s?.terminalsLoaded === true);
  const error = useAppState((s) => s?.terminalsError ?? "");
  const summary = useAppState((s) => (section === "projects" ? s?.projectSummary : s?.terminalSummary) ?? "");
  const steps = useAppState((s) => s?.terminalSteps);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const area = usePaneArea();
  const collapsed = useMemo(() => new Set(collapsedList ?? []), [collapsedList]);
  const hidden = useMemo(() => hiddenRows(rows, collapsed), [rows, collapsed]);
  // Until the core moved to this route's section, its rows are the other section's.
  const current = shownSection === section;

  const run = (fn: CallName, ...args: unknown[]) => call(fn, ...args).catch(report);

  const openSession = (key: SessionKey, pane = "") => {
    if (section !== "terminals") go({ route: "terminals" });
    void area.open(key, pane, false);
  };

  const choose = (row: TreeRow) => {
    run("selectTerminalRow", row.id);
    const key = sessionOf(row);
    if (key) openSession(key);
  };

  // A chosen share notice joins its terminal session once the tree draws it.
  const joined = useRef<ShareTarget | null>(null);
  useEffect(() => {
    if (!join || joined.current === join || section !== "terminals" || !current) return;
    const row = joinedRow(rows, join);
    if (!row) return;
    joined.current = join;
    choose(row);
  });

  // Keyboard steps between sessions.
  useEffect(() => {
    if (section !== "terminals") return;
    const onKey = (e: KeyboardEvent) => {
      const name = stepOfKey(e);
      const step = name ? steps?.[name] : undefined;
      if (!step) return;
      e.preventDefault();
      e.stopPropagation();
      call("selectTerminalRow", step.id).catch(report);
      void area.open({ namespace: step.namespace, name: step.name, local: step.local === true }, "", false);
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [section, steps, call, report, area]);

  const act = (row: TreeRow, word: string, index: number) => {
    const key = sessionOf(row);
    const place = placeOf(word);
    if (place) return setDialog({ kind: "new", row, place });
    switch (word) {
      case "newPane":
        if (key) run("addTerminalPane", key.namespace, key.name, "", false, key.local);
        return;
      case "rename":
        if (key) setDialog({ kind: "rename", key, current: row.label });
        return;
      case "moveUp":
      case "moveDown":
        if (key) run("moveTerminalSession", key.namespace, key.name, "", word === "moveDown", key.local);
        return;
      case "close":
        if (key)
          setDialog({
            kind: "confirm",
            title: `Close ${row.label}?`,
            sentence: row.closeAsk ?? "",
            confirm: "Close session",
            run: () => call("closeTerminalSession", key.namespace, key.name, key.local),
          });
        return;
      case "addWorkstation":
        setDialog({ kind: "addWorkstation", row });
        return;
      case "removeFromProject":
        setDialog({
          kind: "confirm",
          title: `Take ${row.label} off its project?`,
          sentence: row.removeAsk ?? "",
          confirm: "Take off",
          run: () => call("removeProjectWorkstation", row.id, ""),
        });
        return;
      case "removeProject":
        setDialog({
          kind: "confirm",
          title: `Remove ${row.label}?`,
          sentence: row.removeAsk ?? "",
          confirm: "Remove project",
          run: () => call("removeProject", row.id, ""),
        });
        return;
      default:
        void index;
    }
  };

  const tree = (
    <div role="tree" aria-label={section === "projects" ? "Projects" : "Terminal sessions"} className="space-y-0.5" data-testid="terminal-tree">
      {current &&
        rows.map((row, i) =>
          hidden[i] ? null : (
            <TreeLine
              key={row.id}
              row={row}
              index={i}
              selected={row.id === selected}
              folds={hasChildren(rows, i)}
              folded={collapsed.has(row.id)}
              onFold={() => run("collapseTerminalRow", row.id, !collapsed.has(row.id))}
              onChoose={() => {
                if (row.kind === "newProject") return setDialog({ kind: "project", row });
                if (row.kind === "newSession" && row.fixed) {
                  const owner = ownerRow(rows, i);
                  if (owner) return setDialog({ kind: "new", row: owner, place: "top" });
                }
                choose(row);
              }}
              onAct={(word) => act(row, word, i)}
              onRetry={() => run("retryTerminalSession", row.id)}
              onDismiss={() => run("dismissTerminalSession", row.id)}
            />
          ),
        )}
    </div>
  );

  return (
    <div className={cx("flex min-h-0", section === "terminals" ? "flex-1" : "")} data-testid={`${section}-screen`}>
      <aside
        className={cx(
          "qm-scroll shrink-0 overflow-y-auto px-3 py-4",
          section === "terminals" ? "w-[320px] border-r border-line" : "mx-auto w-full max-w-[900px]",
        )}
      >
        <div className="mb-2 flex items-center gap-2 px-1">
          <div className="text-[12px] font-medium text-ink-faint" data-testid="terminal-summary">
            {current ? summary : ""}
          </div>
          {!current || (!loaded && !error) ? <Spinner className="ml-auto text-ink-faint" /> : null}
        </div>
        {error && (
          <div role="status" className="mb-3 rounded-md bg-warn/10 px-2.5 py-2 text-[12.5px] text-warn" data-testid="terminals-error">
            {error}
          </div>
        )}
        {tree}
      </aside>
      {section === "terminals" && <SessionView area={area} onTitle={(key, pane, current) => setDialog({ kind: "title", key, pane, current })} onConfirm={(d) => setDialog(d)} />}
      <Dialogs dialog={dialog} close={() => setDialog(null)} />
    </div>
  );
}

function Marker({ row }: { row: TreeRow }) {
  if (!row.marker) return null;
  const tone = row.markerTone === "danger" ? "text-error bg-error/10" : row.markerTone === "warning" ? "text-warn bg-warn/10" : "text-ink-soft bg-sunken";
  return (
    <span
      title={row.markerLabel}
      aria-label={row.markerLabel}
      data-testid="row-marker"
      className={cx("inline-flex h-4 min-w-4 items-center justify-center rounded px-1 text-[11px] font-semibold", tone, row.pulse && "qm-pulse")}
    >
      {row.marker}
    </span>
  );
}

function TreeLine({
  row,
  selected,
  folds,
  folded,
  onFold,
  onChoose,
  onAct,
  onRetry,
  onDismiss,
}: {
  row: TreeRow;
  index: number;
  selected: boolean;
  folds: boolean;
  folded: boolean;
  onFold: () => void;
  onChoose: () => void;
  onAct: (word: string) => void;
  onRetry: () => void;
  onDismiss: () => void;
}) {
  const menu = rowMenu(row);
  const busy = row.busy === true;
  const affordance = row.kind === "newProject" || (row.kind === "newSession" && row.fixed);
  return (
    <div
      role="treeitem"
      aria-selected={selected}
      aria-expanded={folds ? !folded : undefined}
      aria-busy={busy || undefined}
      aria-level={row.level + 1}
      data-testid="tree-row"
      data-id={row.id}
      data-kind={row.kind}
      style={{ paddingLeft: 4 + row.level * 16 }}
      className={cx("group rounded-md", selected ? "bg-accent-soft" : "hover:bg-sunken", row.moving && "opacity-70")}
    >
      <div className="flex h-8 items-center gap-1">
        {folds ? (
          <button
            type="button"
            aria-label={folded ? `Expand ${row.label}` : `Collapse ${row.label}`}
            onClick={onFold}
            className="inline-flex size-5 items-center justify-center rounded text-ink-faint hover:text-ink"
          >
            {folded ? <ChevronRight aria-hidden className="size-3.5" /> : <ChevronDown aria-hidden className="size-3.5" />}
          </button>
        ) : (
          <span className="size-5" />
        )}
        <button
          type="button"
          onClick={onChoose}
          data-testid="row-choose"
          className={cx(
            "flex min-w-0 flex-1 items-center gap-1.5 text-left text-[13px]",
            row.kind === "session" ? "text-ink" : "font-medium text-ink",
            affordance && "text-ink-soft",
          )}
          title={row.why || row.ownerNote || undefined}
        >
          {row.kind === "newProject" && <FolderPlus aria-hidden className="size-3.5" />}
          {row.kind === "newSession" && row.fixed && <Plus aria-hidden className="size-3.5" />}
          <span className="truncate">{row.label}</span>
          <Marker row={row} />
          {row.hereLabel && <span className="truncate text-[11.5px] text-ink-faint">{row.hereLabel}</span>}
          {row.flag && <span className="rounded bg-sunken px-1 text-[10.5px] text-ink-soft">{row.flag}</span>}
        </button>
        {busy && <Spinner className="text-ink-faint" />}
        <ActionMenu
          label={`Actions for ${row.label}`}
          compact
          disabled={busy}
          triggerClassName="size-6 opacity-60 group-hover:opacity-100"
          popupClassName="min-w-48"
          items={menu.map((e) => ({
            key: e.word,
            label: e.label,
            danger: e.word === "close" || e.word === "removeProject",
            onSelect: () => onAct(e.word),
          }))}
        />
      </div>
      {(row.note || row.addNote) && (
        <div className="flex flex-wrap items-center gap-x-1 pr-1 pb-1.5 pl-6 text-[12px]" data-testid="row-note">
          <span className={cx("min-w-0 basis-full", row.note ? "text-error" : "text-ink-faint")}>{row.note || row.addNote}</span>
          {row.retry && (
            <Button size="sm" variant="ghost" icon={<RotateCcw aria-hidden className="size-3.5" />} onClick={onRetry}>
              Retry
            </Button>
          )}
          {row.dismiss && (
            <Button size="sm" variant="ghost" onClick={onDismiss}>
              Dismiss
            </Button>
          )}
        </div>
      )}
    </div>
  );
}

function SessionView({
  area,
  onTitle,
  onConfirm,
}: {
  area: PaneArea;
  onTitle: (key: SessionKey, pane: string, current: string) => void;
  onConfirm: (d: Dialog) => void;
}) {
  const { call, go } = usePage();
  const strip = useAppState((s) => s?.terminalStrip);
  const pane = useAppState((s) => s?.terminalPane);
  const note = useAppState((s) => s?.terminalClientNote ?? "");
  const drop = dropLineFor(useAppState((s) => s?.terminalDrop), pane?.id, pane?.pane);
  const box = useRef<HTMLDivElement | null>(null);
  useEffect(() => {
    area.setContainer(box.current);
  }, [area]);
  // A file link clicked in the pane opens Files; a refused one is told here.
  const [linkRefusal, setLinkRefusal] = useState("");
  useEffect(() => {
    area.setLinkHost({
      open: (place) => {
        setLinkRefusal("");
        go(place);
      },
      refused: setLinkRefusal,
    });
    return () => area.setLinkHost(null);
  }, [area, go]);
  // The pane as the latest push has it, for a drop that ends later.
  const paneNow = useRef(pane);
  paneNow.current = pane;
  // Drops go one after another.
  const dropping = useRef<Promise<void>>(Promise.resolve());
  const send = (gathered: GatheredDrop | null) => {
    const p = paneNow.current;
    if (!gathered || !p) return;
    const target = { relay: p.id, pane: p.pane };
    dropping.current = dropping.current.then(() =>
      sendDrop(call, target, gathered, {
        stillShown: () => paneNow.current?.id === target.relay && paneNow.current?.pane === target.pane && area.shownRelay() === target.relay,
        paste: (text) => {
          if (!area.pasteInto(target.relay, text)) void call("terminalDropNotPasted", target.relay, target.pane, gathered.manifest.pasted === true, gathered.manifest.files.length).catch(() => undefined);
        },
      }),
    );
  };
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    if (!e.dataTransfer?.types.includes("Files")) return;
    e.preventDefault();
    void gatherDrop(e.dataTransfer).then(send);
  };
  const onDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (!pane || !e.dataTransfer?.types.includes("Files")) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  };
  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    const images = gatherPaste(e.clipboardData);
    if (!images) return;
    // Text pastes stay the terminal's own.
    e.preventDefault();
    e.stopPropagation();
    send(images);
  };

  return (
    <section className="flex min-w-0 flex-1 flex-col" aria-label="Terminal pane">
      {strip ? <Strip strip={strip} shownPane={pane && sameSession(keyOfStrip(strip), pane) ? pane.pane : ""} area={area} onTitle={onTitle} onConfirm={onConfirm} /> : null}
      <div
        className="relative min-h-0 flex-1 bg-[#fbfbfa] dark:bg-[#15171a]"
        data-testid="pane-area"
        onDragOver={onDragOver}
        onDrop={onDrop}
        onPasteCapture={onPaste}
      >
        <div ref={box} className={cx("absolute inset-0", pane?.blank && "invisible")} data-testid="pane-host" />
        {pane && (pane.label || pane.sentence) && (
          <div
            role="status"
            data-testid="pane-label"
            data-phase={pane.phase}
            className={cx(
              "absolute inset-x-0 top-0 z-10 space-y-1 border-b border-line bg-surface/95 px-4 py-2.5 text-[13px]",
              pane.blank && "inset-y-0 border-b-0",
            )}
          >
            {pane.label && <div className="text-ink">{pane.label}</div>}
            {pane.sentence && <div className="text-ink-soft" data-testid="pane-sentence">{pane.sentence}</div>}
          </div>
        )}
        {drop && (
          <div
            role="status"
            data-testid="pane-drop"
            data-phase={drop.phase}
            className={cx(
              "absolute inset-x-0 bottom-0 z-20 flex items-center gap-2 border-t border-line bg-surface/95 px-4 py-2 text-[12.5px]",
              drop.phase === "failed" ? "text-danger" : "text-ink-soft",
            )}
          >
            {drop.phase === "uploading" && <Spinner />}
            <span>{drop.sentence}</span>
          </div>
        )}
        {linkRefusal && (
          <div
            role="alert"
            data-testid="pane-link-refused"
            className="absolute inset-x-0 bottom-0 z-30 flex items-center gap-2 border-t border-line bg-surface/95 px-4 py-2 text-[12.5px] text-error"
          >
            <span className="min-w-0 flex-1">{linkRefusal}</span>
            <Button size="sm" variant="ghost" aria-label="Dismiss" icon={<X aria-hidden className="size-3.5" />} onClick={() => setLinkRefusal("")} />
          </div>
        )}
        {note && pane && (
          <div className="absolute inset-x-0 bottom-0 z-10 border-t border-line bg-surface/95 px-4 py-2 text-[12.5px] text-ink-soft" data-testid="pane-note">
            {note}
          </div>
        )}
        {!pane && !strip && (
          <div className="flex h-full items-center justify-center text-[13px] text-ink-faint">Choose a terminal session in the tree.</div>
        )}
      </div>
    </section>
  );
}

const keyOfStrip = (s: TerminalStrip): SessionKey => ({ namespace: s.namespace, name: s.session, local: s.local === true });

function Strip({
  strip,
  shownPane,
  area,
  onTitle,
  onConfirm,
}: {
  strip: TerminalStrip;
  shownPane: string;
  area: PaneArea;
  onTitle: (key: SessionKey, pane: string, current: string) => void;
  onConfirm: (d: Dialog) => void;
}) {
  const { call, report } = usePage();
  const key = keyOfStrip(strip);
  const busy = strip.busy === true;
  const run = (fn: CallName, ...args: unknown[]) => call(fn, ...args).catch(report);
  return (
    <div className="border-b border-line px-3 pt-2.5" data-testid="terminal-strip" aria-busy={busy || undefined}>
      <div className="flex items-center gap-2 pb-2">
        <div className="min-w-0 truncate text-[14px] font-semibold">{strip.session}</div>
        <StatusPill tint={strip.phaseClass} label={strip.phaseLabel} />
        {strip.others && strip.others.length > 0 && (
          <span className="truncate text-[12px] text-ink-faint" title={strip.othersDetail}>
            {strip.othersTitle || strip.others.map((o) => o.name || o.subject).join(", ")}
          </span>
        )}
        {busy && <Spinner className="text-ink-faint" />}
        <div className="ml-auto flex items-center gap-1">
          <Button
            size="sm"
            variant="ghost"
            icon={<Plus aria-hidden className="size-3.5" />}
            disabled={busy}
            onClick={() => run("addTerminalPane", key.namespace, key.name, "", false, key.local)}
          >
            New pane
          </Button>
          <Button size="sm" variant="ghost" icon={<X aria-hidden className="size-3.5" />} onClick={() => void area.close(false)}>
            Close view
          </Button>
          {strip.edit && (
            <Button
              size="sm"
              variant="ghost"
              disabled={busy}
              onClick={() =>
                onConfirm({
                  kind: "confirm",
                  title: `Close ${strip.session}?`,
                  sentence: strip.closeAsk ?? "",
                  confirm: "Close session",
                  run: () => call("closeTerminalSession", key.namespace, key.name, key.local),
                })
              }
            >
              Close session
            </Button>
          )}
        </div>
      </div>
      {strip.message && <div className="pb-2 text-[12.5px] text-ink-soft">{strip.message}</div>}
      <div role="tablist" aria-label="Panes" className="flex gap-1 overflow-x-auto">
        {strip.panes.map((p) => {
          const on = p.name === shownPane;
          return (
            <div
              key={p.name}
              role="tab"
              aria-selected={on}
              data-testid="strip-pane"
              data-pane={p.name}
              className={cx(
                "group flex h-8 items-center gap-1 rounded-t-md border border-b-0 px-2 text-[12.5px]",
                on ? "border-line bg-surface text-ink" : "border-transparent text-ink-soft hover:bg-sunken",
                p.exited && "line-through opacity-70",
              )}
            >
              <button
                type="button"
                disabled={!p.canOpen}
                title={p.openWhy || p.detail || undefined}
                onClick={() => void area.showPane(key, p.name)}
                className="flex items-center gap-1.5 disabled:opacity-60"
              >
                <span>{p.title || p.name}</span>
                {(p.starting || p.detail) && <span className="text-[11px] text-ink-faint">{p.detail}</span>}
              </button>
              <PaneTool label={`Move ${p.title || p.name} back`} hidden={!p.back} disabled={busy} onClick={() => run("moveTerminalPane", key.namespace, key.name, p.name, false, key.local)}>
                <ChevronLeft aria-hidden className="size-3" />
              </PaneTool>
              <PaneTool label={`Move ${p.title || p.name} forward`} hidden={!p.forward} disabled={busy} onClick={() => run("moveTerminalPane", key.namespace, key.name, p.name, true, key.local)}>
                <ChevronRight aria-hidden className="size-3" />
              </PaneTool>
              <PaneTool label={`Title ${p.title || p.name}`} disabled={busy} onClick={() => onTitle(key, p.name, p.title ?? "")}>
                <Pencil aria-hidden className="size-3" />
              </PaneTool>
              {strip.panes.length > 1 && (
                <PaneTool label={`Close ${p.title || p.name}`} disabled={busy} onClick={() => run("removeTerminalPane", key.namespace, key.name, p.name, false, key.local)}>
                  <X aria-hidden className="size-3" />
                </PaneTool>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

function PaneTool({ label, hidden, disabled, onClick, children }: { label: string; hidden?: boolean; disabled?: boolean; onClick: () => void; children: ReactNode }) {
  if (hidden) return null;
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClick}
      className="inline-flex size-5 items-center justify-center rounded text-ink-faint opacity-0 group-hover:opacity-100 hover:text-ink focus-visible:opacity-100 disabled:opacity-30"
    >
      {children}
    </button>
  );
}

function Dialogs({ dialog, close }: { dialog: Dialog | null; close: () => void }) {
  if (!dialog) return null;
  switch (dialog.kind) {
    case "new":
      return <NewSessionDialog row={dialog.row} place={dialog.place} close={close} />;
    case "project":
      return <NewProjectDialog row={dialog.row} close={close} />;
    case "rename":
      return (
        <NameDialog
          title="Rename session"
          label="Name"
          initial={dialog.current}
          confirm="Rename"
          close={close}
          send={(call, v) => call("renameTerminalSession", dialog.key.namespace, dialog.key.name, v, dialog.key.local)}
        />
      );
    case "title":
      return (
        <NameDialog
          title="Pane title"
          label="Title"
          initial={dialog.current}
          confirm="Save"
          allowEmpty
          close={close}
          send={(call, v) => call("setTerminalPaneTitle", dialog.key.namespace, dialog.key.name, dialog.pane, v, dialog.key.local)}
        />
      );
    case "confirm":
      return <ConfirmDialog dialog={dialog} close={close} />;
    case "addWorkstation":
      return <AddWorkstationDialog row={dialog.row} close={close} />;
  }
}

type PageCall = ReturnType<typeof usePage>["call"];

/** Sends and closes on success; a refusal stays in the dialog in the core's words. */
function useSend(close: () => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const { call } = usePage();
  const send = (f: (call: PageCall) => Promise<unknown>) => {
    setBusy(true);
    setError("");
    f(call)
      .then(() => close())
      .catch((e) => setError(e instanceof Error ? e.message : String(e)))
      .finally(() => setBusy(false));
  };
  return { busy, error, send };
}

function ErrorLine({ text }: { text: string }) {
  return text ? (
    <div role="alert" className="mt-3 text-[12.5px] text-error" data-testid="dialog-error">
      {text}
    </div>
  ) : null;
}

function NameDialog({
  title,
  label,
  initial,
  confirm,
  allowEmpty,
  close,
  send: sendIt,
}: {
  title: string;
  label: string;
  initial: string;
  confirm: string;
  allowEmpty?: boolean;
  close: () => void;
  send: (call: PageCall, value: string) => Promise<unknown>;
}) {
  const [value, setValue] = useState(initial);
  const { busy, error, send } = useSend(close);
  return (
    <Modal
      open
      onOpenChange={(o) => !o && close()}
      title={title}
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button variant="primary" busy={busy} disabled={!allowEmpty && value.trim() === ""} onClick={() => send((c) => sendIt(c, value.trim()))}>
            {confirm}
          </Button>
        </>
      }
    >
      <TextField label={label} value={value} onChange={setValue} autoFocus />
      <ErrorLine text={error} />
    </Modal>
  );
}

function ConfirmDialog({ dialog, close }: { dialog: Extract<Dialog, { kind: "confirm" }>; close: () => void }) {
  const { busy, error, send } = useSend(close);
  return (
    <Modal
      open
      onOpenChange={(o) => !o && close()}
      title={dialog.title}
      description={dialog.sentence || undefined}
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button variant="danger" busy={busy} onClick={() => send(() => dialog.run())}>
            {dialog.confirm}
          </Button>
        </>
      }
    >
      {error ? <ErrorLine text={error} /> : null}
    </Modal>
  );
}

function ChoiceList({ choices, value, onChange, label }: { choices: { id: string; label: string; detail?: string }[]; value: string; onChange: (v: string) => void; label: string }) {
  return (
    <fieldset className="space-y-1">
      <legend className="mb-1 text-xs font-medium text-ink-soft">{label}</legend>
      {choices.map((c) => (
        <label key={c.id} className="flex items-start gap-2 rounded-md px-1 py-1 text-[13px] hover:bg-sunken">
          <input type="radio" name={label} checked={value === c.id} onChange={() => onChange(c.id)} className="mt-0.5" />
          <span>
            <span className="block">{c.label}</span>
            {c.detail && <span className="block text-[12px] text-ink-faint">{c.detail}</span>}
          </span>
        </label>
      ))}
    </fieldset>
  );
}

function AddWorkstationDialog({ row, close }: { row: TreeRow; close: () => void }) {
  const choices = row.choices ?? [];
  const [choice, setChoice] = useState(choices[0]?.id ?? "");
  const { busy, error, send } = useSend(close);
  return (
    <Modal
      open
      onOpenChange={(o) => !o && close()}
      title={`Add a workstation to ${row.label}`}
      description={choices.length === 0 ? row.noChoice : undefined}
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button variant="primary" busy={busy} disabled={!choice} onClick={() => send((c) => c("addProjectWorkstation", row.id, choice))}>
            Add
          </Button>
        </>
      }
    >
      {choices.length > 0 && <ChoiceList label="Workstation" choices={choices} value={choice} onChange={setChoice} />}
      <ErrorLine text={error} />
    </Modal>
  );
}

function NewProjectDialog({ row, close }: { row: TreeRow; close: () => void }) {
  const choices = row.choices ?? [];
  const [name, setName] = useState("");
  const [choice, setChoice] = useState(choices[0]?.id ?? "");
  const { busy, error, send } = useSend(close);
  return (
    <Modal
      open
      onOpenChange={(o) => !o && close()}
      title="New project"
      description={choices.length === 0 ? row.noChoice : undefined}
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button
            variant="primary"
            busy={busy}
            disabled={name.trim() === "" || !choice}
            onClick={() => send((c) => c("newTerminalSession", choice, "project", name.trim(), 0, 0, "", "", [], ""))}
          >
            Create project
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <TextField label="Project name" value={name} onChange={setName} autoFocus />
        {choices.length > 0 && <ChoiceList label="Workstation" choices={choices} value={choice} onChange={setChoice} />}
      </div>
      <ErrorLine text={error} />
    </Modal>
  );
}

/** The terminal size a new session starts with: the pane area's, in cells. */
function paneCells(): [number, number] {
  const el = document.querySelector<HTMLElement>("[data-testid=pane-host]");
  const r = el?.getBoundingClientRect();
  if (!r || r.width === 0) return [120, 32];
  return [Math.max(40, Math.floor((r.width - 12) / 7.8)), Math.max(10, Math.floor((r.height - 8) / 15.6))];
}

function NewSessionDialog({ row, place, close }: { row: TreeRow; place: "top" | "child" | "sibling"; close: () => void }) {
  const { call } = usePage();
  const [name, setName] = useState("");
  const [directory, setDirectory] = useState("");
  const [path, setPath] = useState("");
  const [branch, setBranch] = useState("");
  const [sources, setSources] = useState<string[] | null>(null);
  const [picked, setPicked] = useState<string[]>([]);
  const [sourcesNote, setSourcesNote] = useState("");
  const { busy, error, send } = useSend(close);
  // Worktree sets are offered on a workstation of no project.
  const offersWorktree = place === "top" && row.kind === "workstation" && !row.local && !row.project;
  useEffect(() => {
    if (!offersWorktree) return;
    let live = true;
    call<string[]>("terminalWorktreeSources", row.id)
      .then((s) => live && setSources(Array.isArray(s) ? s : []))
      .catch((e) => live && setSourcesNote(e instanceof Error ? e.message : String(e)));
    return () => {
      live = false;
    };
  }, [offersWorktree, row.id, call]);
  const where = place === "top" ? row.label : place === "child" ? `under ${row.label}` : `beside ${row.label}`;
  return (
    <Modal
      open
      onOpenChange={(o) => !o && close()}
      title="New terminal session"
      description={`On ${where}`}
      wide={offersWorktree}
      footer={
        <>
          <Button onClick={close}>Cancel</Button>
          <Button
            variant="primary"
            busy={busy}
            disabled={name.trim() === ""}
            onClick={() => {
              const [cols, rows] = paneCells();
              send((c) => c("newTerminalSession", row.id, place, name.trim(), cols, rows, path.trim(), branch.trim(), picked, directory.trim()));
            }}
          >
            Create
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <TextField label="Name" value={name} onChange={setName} autoFocus />
        <TextField label="Start in folder (optional)" value={directory} onChange={setDirectory} mono />
        {offersWorktree && (
          <Card className="space-y-3 p-3">
            <div className="text-[12.5px] font-medium text-ink-soft">Worktree set (optional)</div>
            <div className="grid grid-cols-2 gap-3">
              <TextField label="Path" value={path} onChange={setPath} mono />
              <TextField label="Branch" value={branch} onChange={setBranch} mono />
            </div>
            {sourcesNote && <div className="text-[12px] text-warn">{sourcesNote}</div>}
            {sources === null && !sourcesNote && <Spinner className="text-ink-faint" />}
            {sources && sources.length > 0 && (
              <fieldset className="space-y-1" data-testid="worktree-sources">
                <legend className="mb-1 text-xs font-medium text-ink-soft">Sources</legend>
                {sources.map((s) => (
                  <label key={s} className="flex items-center gap-2 font-mono text-[12.5px]">
                    <input
                      type="checkbox"
                      checked={picked.includes(s)}
                      onChange={(e) => setPicked((p) => (e.target.checked ? [...p, s] : p.filter((x) => x !== s)))}
                    />
                    {s}
                  </label>
                ))}
              </fieldset>
            )}
          </Card>
        )}
      </div>
      <ErrorLine text={error} />
    </Modal>
  );
}
