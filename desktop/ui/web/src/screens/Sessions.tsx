// The Sessions route: the core's session rows with search and further
// pages, the verbs on each row, and, when one is chosen, its conversation
// beside the list.
//
// The route's location names the open session ({route: "sessions",
// session: {namespace, name, uid}}), so the core's scripts and the back
// button reach a conversation like any other place.

import { Menu } from "@base-ui/react/menu";
import { Bot, Ellipsis, Search } from "lucide-react";
import { memo, useEffect, useState } from "react";
import { useAppState, usePage, useRoute } from "../app/context";
import type { AgentSessionRow } from "../state/types";
import { Button, Card, cx, IconButton, Spinner, StatusPill } from "../ui/primitives";
import { Modal, TextField } from "../ui/Modal";
import type { SessionRef } from "./SessionConversation";
import { ConversationPane } from "./SessionConversation";
import type { SessionVerb } from "./sessionsView";
import { contextText, ownerText, phaseTint, sessionBlocked, sessionBusy, sessionRowKey, sessionTitle, sessionVerbs, verbCall } from "./sessionsView";

const SEARCH_PAUSE_MS = 300;

export function Sessions() {
  const { go } = usePage();
  const { location } = useRoute();
  const target = location.route === "sessions" ? location.session : undefined;
  const rows = useAppState((s) => s?.sessions);
  const chosen: SessionRef | null = target && target.uid ? { namespace: target.namespace, name: target.name, uid: target.uid } : null;
  const row = chosen ? rows?.find((r) => r.namespace === chosen.namespace && r.name === chosen.name && r.uid === chosen.uid) : undefined;

  if (!chosen) {
    return (
      <div className="mx-auto w-full max-w-[1100px] space-y-4 px-6 py-5" data-testid="sessions">
        <SessionList />
      </div>
    );
  }
  return (
    <div className="flex h-full min-h-0" data-testid="sessions">
      <div className="qm-scroll hidden w-[360px] shrink-0 space-y-3 overflow-y-auto border-r border-line px-3 py-3 lg:block">
        <SessionList compact chosen={chosen} />
      </div>
      <ConversationPane key={`${chosen.namespace}/${chosen.name}/${chosen.uid}`} target={chosen} row={row} onLeave={() => go({ route: "sessions" })} />
    </div>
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
        <div role="list" aria-label="Agent sessions" className="space-y-2">
          {list.map((r) => (
            <SessionRow
              key={sessionRowKey(r)}
              row={r}
              compact={compact}
              chosen={!!chosen && chosen.namespace === r.namespace && chosen.name === r.name && chosen.uid === r.uid}
            />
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

const SessionRow = memo(function SessionRow({ row, compact, chosen }: { row: AgentSessionRow; compact?: boolean; chosen: boolean }) {
  const { call, report, go } = usePage();
  const busy = useAppState((s) => sessionBusy(row, s?.busy));
  const [dialog, setDialog] = useState<"rename" | "delete" | null>(null);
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
            <StatusPill tint={phaseTint(row.phase)} label={row.phase} />
            {sessionBlocked(row) ? (
              <StatusPill tint="error" label="Blocked" />
            ) : (
              row.needsPerson && <StatusPill tint="warn" label="Needs you" />
            )}
            {busy && <Spinner className="text-ink-faint" />}
          </div>
          {row.promptExcerpt && <div className="mt-1 line-clamp-2 text-[13px] text-ink-soft" data-testid="session-excerpt">{row.promptExcerpt}</div>}
          <div className="mt-1 truncate text-[12px] text-ink-faint">{facts.join(" · ")}</div>
        </div>
        <Button size="sm" onClick={openIt}>
          Open
        </Button>
        <Menu.Root>
          <Menu.Trigger render={<IconButton label={`More actions for ${title}`} />}>
            <Ellipsis aria-hidden className="size-4" />
          </Menu.Trigger>
          <Menu.Portal>
            <Menu.Positioner sideOffset={6} align="end" className="z-50">
              <Menu.Popup className="w-64 rounded-lg border border-line bg-raised p-1 shadow-lg outline-none">
                {verbs.map((v) => (
                  <Menu.Item
                    key={v.id}
                    disabled={!v.enabled}
                    onClick={() => choose(v)}
                    className="flex flex-col rounded-md px-2 py-1.5 text-[13px] outline-none select-none data-[disabled]:opacity-60 data-[highlighted]:bg-sunken"
                  >
                    <span className={v.id === "delete" ? "text-error" : undefined}>{v.label}</span>
                    {v.why && <span className="text-[11.5px] text-ink-faint">{v.why}</span>}
                  </Menu.Item>
                ))}
              </Menu.Popup>
            </Menu.Positioner>
          </Menu.Portal>
        </Menu.Root>
      </div>
      <RenameDialog row={row} open={dialog === "rename"} onClose={() => setDialog(null)} />
      <DeleteSessionDialog row={row} open={dialog === "delete"} onClose={() => setDialog(null)} />
    </div>
  );
});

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
