// The Sessions route: the core's session rows with search and further
// pages, the verbs on each row, and, when one is chosen, its conversation
// beside the list.
//
// The route's location names the open session ({route: "sessions",
// session: {namespace, name, uid}}), so the core's scripts and the back
// button reach a conversation like any other place.

import { Bot, ChevronDown, ChevronRight, Plus, Search, Users } from "lucide-react";
import { memo, useEffect, useMemo, useState } from "react";
import { useAppState, usePage, useRoute } from "../app/context";
import type { AgentSessionRow } from "../state/types";
import { ActionMenu } from "../ui/ActionMenu";
import { Button, Card, cx, Spinner } from "../ui/primitives";
import { Modal, TextField } from "../ui/Modal";
import type { SessionRef } from "./SessionConversation";
import { ConversationPane } from "./SessionConversation";
import { NewSessionForm } from "./NewSessionForm";
import type { SessionVerb } from "./sessionsView";
import { SessionPills } from "./SessionPills";
import { contextText, ownerText, sessionBusy, sessionRowKey, sessionTitle, sessionVerbs, verbCall } from "./sessionsView";
import type { RouteAnswer } from "./sessionListView";
import { groupRows, peopleOf, presenceNames, presentIn, SCOPES, scopeOf, shareMark, summaryOf, toggleGroup } from "./sessionListView";

const SEARCH_PAUSE_MS = 300;

export function Sessions() {
  const { go } = usePage();
  const { location } = useRoute();
  const target = location.route === "sessions" ? location.session : undefined;
  const rows = useAppState((s) => s?.sessions);
  // A session just created is named without its uid until the list shows it.
  const uid = target?.uid || (target ? rows?.find((r) => r.namespace === target.namespace && r.name === target.name)?.uid : undefined);
  const chosen: SessionRef | null = target && uid ? { namespace: target.namespace, name: target.name, uid } : null;
  const row = chosen ? rows?.find((r) => r.namespace === chosen.namespace && r.name === chosen.name && r.uid === chosen.uid) : undefined;

  if (!chosen) {
    return (
      <div className="mx-auto w-full max-w-[1100px] space-y-4 px-6 py-5" data-testid="sessions">
        <NewSession />
        <SessionList />
      </div>
    );
  }
  return (
    <div className="flex min-h-0 flex-1" data-testid="sessions">
      <div className="qm-scroll hidden w-[360px] shrink-0 space-y-3 overflow-y-auto border-r border-line px-3 py-3 lg:block">
        <SessionList compact chosen={chosen} />
      </div>
      <ConversationPane key={`${chosen.namespace}/${chosen.name}/${chosen.uid}`} target={chosen} row={row} onLeave={() => go({ route: "sessions" })} />
    </div>
  );
}

/** "New session" and, once asked for, the form; a created session opens. */
function NewSession() {
  const { call, go } = usePage();
  const rows = useAppState((s) => s?.sessions);
  const [open, setOpen] = useState(false);
  const [copy, setCopy] = useState("");
  const copyFrom = useMemo(() => {
    const i = copy.indexOf("/");
    return i > 0 ? { ns: copy.slice(0, i), name: copy.slice(i + 1) } : null;
  }, [copy]);
  if (!open) {
    return (
      <div className="flex justify-end">
        <Button variant="primary" size="sm" onClick={() => setOpen(true)}>
          <Plus aria-hidden className="size-4" />
          New session
        </Button>
      </div>
    );
  }
  return (
    <Card>
      <div className="flex items-center justify-between gap-3 px-4 pt-4">
        <span className="text-[14px] font-semibold">New session</span>
        <label className="flex items-center gap-2 text-[12.5px] text-ink-soft">
          Start from
          <select
            data-testid="new-session-copy"
            value={copy}
            onChange={(e) => setCopy(e.target.value)}
            className="h-7 rounded-md border border-line-strong bg-surface px-2 text-[12.5px]"
          >
            <option value="">Nothing</option>
            {(rows ?? []).map((r) => (
              <option key={sessionRowKey(r)} value={`${r.namespace}/${r.name}`}>
                {sessionTitle(r)} ({r.namespace})
              </option>
            ))}
          </select>
        </label>
      </div>
      <NewSessionForm
        key={copy}
        call={call}
        copyFrom={copyFrom}
        onCancel={() => setOpen(false)}
        onCreated={(s) => {
          setOpen(false);
          go({ route: "sessions", session: { namespace: s.namespace, name: s.name } });
        }}
      />
    </Card>
  );
}

function SessionList({ compact, chosen }: { compact?: boolean; chosen?: SessionRef }) {
  const { call, report } = usePage();
  const rows = useAppState((s) => s?.sessions);
  const loaded = useAppState((s) => s?.sessionsLoaded === true);
  const error = useAppState((s) => s?.sessionsError ?? "");
  const truncated = useAppState((s) => s?.sessionsTruncated === true);
  const loadingMore = useAppState((s) => s?.sessionsLoadingMore === true);
  const held = useAppState((s) => s?.sessionsSearch ?? "");
  const [search, setSearch] = useState(held);

  // The core keeps the search; typing waits for a pause before asking.
  useEffect(() => {
    if (search === held) return;
    const t = setTimeout(() => call("setSessionSearch", search).catch(report), SEARCH_PAUSE_MS);
    return () => clearTimeout(t);
  }, [search, held, call, report]);

  const list = rows ?? [];
  return (
    <>
      <ListHeader compact={compact} />
      <label className="relative block">
        <Search aria-hidden className="pointer-events-none absolute top-2 left-2.5 size-4 text-ink-faint" />
        <input
          type="search"
          aria-label="Search sessions"
          placeholder="Search sessions"
          value={search}
          spellCheck={false}
          onChange={(e) => setSearch(e.target.value)}
          className="h-8 w-full rounded-md border border-line-strong bg-surface pr-2.5 pl-8 text-[13.5px] outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
        />
      </label>
      {error && (
        <div className="rounded-lg border border-error/30 bg-error/5 px-3 py-2 text-[13px] text-error" data-testid="sessions-error">
          {error}
        </div>
      )}
      {!loaded ? (
        <div className="space-y-2" aria-busy="true" aria-label="Loading">
          {[0, 1, 2].map((i) => (
            <div key={i} className="qm-pulse h-[72px] rounded-xl border border-line bg-surface" />
          ))}
        </div>
      ) : list.length === 0 ? (
        <Card className="flex flex-col items-center px-8 py-10 text-center" data-testid="sessions-empty">
          <Bot aria-hidden className="mb-3 size-8 text-ink-faint" />
          <div className="text-[14px] font-medium">{held ? "No sessions match this search" : "No agent sessions yet"}</div>
        </Card>
      ) : (
        <div className="space-y-3">
          {groupRows(list).map((g) => (
            <SessionGroup key={g.id} id={g.id} rows={g.rows} compact={compact} chosen={chosen} />
          ))}
        </div>
      )}
      {truncated && (
        <div className="flex justify-center">
          <Button size="sm" busy={loadingMore} onClick={() => call("loadMoreSessions").catch(report)}>
            Load more sessions
          </Button>
        </div>
      )}
    </>
  );
}

/** The summary of the rows in view and the scope they are drawn from. */
function ListHeader({ compact }: { compact?: boolean }) {
  const { call, report } = usePage();
  const scope = useAppState((s) => scopeOf(s));
  const summary = useAppState((s) => summaryOf(s).line);
  return (
    <div className={cx("flex flex-wrap items-center gap-2", compact && "text-[12px]")}>
      <div className="min-w-0 flex-1 truncate text-[13px] text-ink-soft" data-testid="sessions-summary">
        {summary}
      </div>
      <div role="radiogroup" aria-label="Sessions shown" className="flex rounded-md border border-line-strong p-0.5">
        {SCOPES.map((o) => (
          <button
            key={o.id}
            type="button"
            role="radio"
            aria-checked={scope === o.id}
            onClick={() => scope !== o.id && call("setSessionScope", o.id).catch(report)}
            className={cx("rounded px-2 py-0.5 text-[12px]", scope === o.id ? "bg-accent text-white" : "text-ink-soft hover:bg-sunken")}
          >
            {o.label}
          </button>
        ))}
      </div>
    </div>
  );
}

/** One namespace's rows, folded away when the person collapsed it. */
function SessionGroup({ id, rows, compact, chosen }: { id: string; rows: AgentSessionRow[]; compact?: boolean; chosen?: SessionRef }) {
  const { call, report } = usePage();
  const collapsedGroups = useAppState((s) => s?.sessionCollapsedGroups);
  const collapsed = (collapsedGroups ?? []).includes(id);
  const names = presenceNames(rows, id).join("\n");
  const [presence, setPresence] = useState<unknown>(null);
  useEffect(() => {
    if (collapsed || names === "") return;
    let current = true;
    call<RouteAnswer>("sessionPresence", id, names.split("\n")).then(
      (a) => current && setPresence(a.refused ? null : a.body),
      () => current && setPresence(null),
    );
    return () => {
      current = false;
    };
  }, [call, id, names, collapsed]);
  const Chevron = collapsed ? ChevronRight : ChevronDown;
  return (
    <section aria-label={`Namespace ${id}`}>
      <button
        type="button"
        aria-expanded={!collapsed}
        onClick={() => call("setSessionCollapsedGroups", toggleGroup(collapsedGroups, id)).catch(report)}
        className="mb-1.5 flex items-center gap-1 text-[12px] font-medium text-ink-faint hover:text-ink"
      >
        <Chevron aria-hidden className="size-3.5" />
        {id} <span className="text-ink-faint">({rows.length})</span>
      </button>
      {!collapsed && (
        <div role="list" aria-label="Agent sessions" className="space-y-2">
          {rows.map((r) => (
            <SessionRow
              key={sessionRowKey(r)}
              row={r}
              compact={compact}
              present={presentIn(presence, r.name)}
              chosen={!!chosen && chosen.namespace === r.namespace && chosen.name === r.name && chosen.uid === r.uid}
            />
          ))}
        </div>
      )}
    </section>
  );
}

const SessionRow = memo(function SessionRow({ row, compact, chosen, present = 0 }: { row: AgentSessionRow; compact?: boolean; chosen: boolean; present?: number }) {
  const { call, report, go } = usePage();
  const busy = useAppState((s) => sessionBusy(row, s?.busy));
  const [dialog, setDialog] = useState<"rename" | "delete" | "share" | null>(null);
  const people = peopleOf(row).filter((p) => p.role !== "owner");
  const mark = shareMark(row);
  const verbs = sessionVerbs(row, busy);
  const title = sessionTitle(row);
  const owner = ownerText(row);
  const facts = [row.namespace, row.workstation, owner, row.spendTotal, compact ? "" : row.networkText, compact ? "" : contextText(row.contextWindow)].filter(Boolean);

  const choose = (v: SessionVerb) => {
    if (v.confirm) {
      setDialog(v.id as "rename" | "delete");
      return;
    }
    const [fn, ...args] = verbCall(v.id, row);
    call(fn, ...args).catch(report);
  };
  const openIt = () => go({ route: "sessions", session: { namespace: row.namespace, name: row.name, uid: row.uid } });

  return (
    <div
      role="listitem"
      data-testid="session-row"
      data-key={`${row.namespace}/${row.name}`}
      aria-busy={busy || undefined}
      aria-current={chosen || undefined}
      className={cx("rounded-xl border bg-surface px-3.5 py-2.5 shadow-xs", chosen ? "border-accent ring-1 ring-accent/40" : "border-line")}
    >
      <div className="flex items-start gap-2">
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-2">
            <button type="button" onClick={openIt} className="truncate text-left text-[14px] font-semibold hover:underline">
              {title}
            </button>
            {row.displayName && <span className="truncate font-mono text-[12px] text-ink-faint">{row.name}</span>}
            <SessionPills row={row} />
            {busy && <Spinner className="text-ink-faint" />}
          </div>
          {row.promptExcerpt && <div className="mt-1 line-clamp-2 text-[13px] text-ink-soft" data-testid="session-excerpt">{row.promptExcerpt}</div>}
          <div className="mt-1 truncate text-[12px] text-ink-faint">{facts.join(" · ")}</div>
          {(people.length > 0 || mark || row.sharedWithMe || present > 0) && (
            <div className="mt-1 flex flex-wrap items-center gap-1.5 text-[12px]" data-testid="session-people">
              <Users aria-hidden className="size-3.5 text-ink-faint" />
              {row.sharedWithMe && <span className="rounded bg-info/10 px-1.5 text-info">Shared with you</span>}
              {people.map((p) => (
                <span key={p.subject} title={p.subject} className={cx("rounded bg-sunken px-1.5", p.you && "font-medium")}>
                  {p.you ? "You" : p.name || p.subject} · {p.role}
                </span>
              ))}
              {mark && (
                <span className="text-ink-faint italic" data-testid="share-status">
                  {mark}
                </span>
              )}
              {present > 0 && (
                <span className="rounded bg-running/10 px-1.5 text-running" data-testid="presence">
                  {present} here now
                </span>
              )}
            </div>
          )}
        </div>
        <Button size="sm" onClick={openIt}>
          Open
        </Button>
        <ActionMenu
          label={`More actions for ${title}`}
          popupClassName="w-64"
          items={[
            ...verbs.map((v) => ({
              key: v.id,
              label: v.label,
              detail: v.why || undefined,
              danger: v.id === "delete",
              disabled: !v.enabled,
              onSelect: () => choose(v),
            })),
            { key: "share", label: "Share…", disabled: busy, onSelect: () => setDialog("share") },
          ]}
        />
      </div>
      <RenameDialog row={row} open={dialog === "rename"} onClose={() => setDialog(null)} />
      <DeleteSessionDialog row={row} open={dialog === "delete"} onClose={() => setDialog(null)} />
      <ShareDialog row={row} open={dialog === "share"} onClose={() => setDialog(null)} />
    </div>
  );
});

/** "shareSession": who, read or write, and a note; the core's refusal is shown as it answered. */
function ShareDialog({ row, open, onClose }: { row: AgentSessionRow; open: boolean; onClose: () => void }) {
  const { call } = usePage();
  const [who, setWho] = useState("");
  const [level, setLevel] = useState<"read" | "write">("read");
  const [note, setNote] = useState("");
  const [refusal, setRefusal] = useState("");
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    setWho("");
    setNote("");
    setLevel("read");
    setRefusal("");
  }, [open]);
  const submit = () => {
    const subjects = who.split(/[\s,]+/).filter(Boolean);
    setBusy(true);
    setRefusal("");
    call("shareSession", row.namespace, row.name, row.uid, subjects, level, note)
      .then(onClose, (e) => setRefusal(e instanceof Error ? e.message : String(e)))
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={`Share ${sessionTitle(row)}`}
      description="People and groups, as user:<email> or group:<name>."
      onSubmit={submit}
      canSubmit={!busy && who.trim() !== ""}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" onClick={submit} busy={busy} disabled={who.trim() === ""}>
            Share
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <TextField label="With" value={who} onChange={setWho} autoFocus />
        <div role="radiogroup" aria-label="Access" className="flex gap-3 text-[13px]">
          {(["read", "write"] as const).map((l) => (
            <label key={l} className="flex items-center gap-1.5">
              <input type="radio" name="share-level" checked={level === l} onChange={() => setLevel(l)} />
              {l === "read" ? "Can read" : "Can write"}
            </label>
          ))}
        </div>
        <TextField label="Note" value={note} onChange={setNote} />
        {refusal && (
          <p role="alert" className="text-[13px] text-error" data-testid="share-refusal">
            {refusal}
          </p>
        )}
      </div>
    </Modal>
  );
}

function RenameDialog({ row, open, onClose }: { row: AgentSessionRow; open: boolean; onClose: () => void }) {
  const { call, report } = usePage();
  const [text, setText] = useState("");
  useEffect(() => {
    if (open) setText(row.displayName ?? "");
  }, [open, row.displayName]);
  const submit = () => {
    const [fn, ...args] = verbCall("rename", row, text.trim());
    onClose();
    call(fn, ...args).catch(report);
  };
  return (
    <Modal
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={`Rename ${sessionTitle(row)}`}
      onSubmit={submit}
      canSubmit={text.trim() !== (row.displayName ?? "")}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" onClick={submit} disabled={text.trim() === (row.displayName ?? "")}>
            Rename
          </Button>
        </>
      }
    >
      <TextField label="Display name" value={text} onChange={setText} autoFocus />
    </Modal>
  );
}

function DeleteSessionDialog({ row, open, onClose }: { row: AgentSessionRow; open: boolean; onClose: () => void }) {
  const { call, report } = usePage();
  const submit = () => {
    const [fn, ...args] = verbCall("delete", row);
    onClose();
    call(fn, ...args).catch(report);
  };
  return (
    <Modal
      open={open}
      onOpenChange={(o) => !o && onClose()}
      title={`Delete ${sessionTitle(row)}?`}
      description="The session and its conversation are removed for everyone it is shared with."
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="danger" onClick={submit}>
            Delete
          </Button>
        </>
      }
    />
  );
}
