// One workstation row: its status, the core's facts, and the actions the
// core permits. Busy rows show a spinner and hold their buttons.
//
// Rows are memoised: a push redraws a row only when its own record (which
// keeps its identity while unchanged, see bridge/share.ts) or its busy mark
// changed.

import { Code2, Copy, FolderOpen, Play, RotateCw, Square, SquareTerminal, Trash2 } from "lucide-react";
import type { ReactNode } from "react";
import { memo, useState } from "react";
import { useAppState, usePage } from "../app/context";
import type { WorkstationRow } from "../state/types";
import { rowKey } from "../state/types";
import { ActionMenu } from "../ui/ActionMenu";
import { Button, cx, Spinner, StatusPill } from "../ui/primitives";
import { DeleteDialog, DuplicateDialog } from "./RowDialogs";
import type { ActionKind } from "./rowActions";
import { callFor, menuButtons, openButtons, powerButtons, rowBusy, tintOf } from "./rowActions";

const ICONS: Record<ActionKind, ReactNode> = {
  start: <Play aria-hidden className="size-3.5" />,
  stop: <Square aria-hidden className="size-3.5" />,
  restart: <RotateCw aria-hidden className="size-3.5" />,
  shell: <SquareTerminal aria-hidden className="size-3.5" />,
  editor: <Code2 aria-hidden className="size-3.5" />,
  duplicate: <Copy aria-hidden className="size-3.5" />,
  delete: <Trash2 aria-hidden className="size-3.5" />,
};

const TINT_BAR: Record<string, string> = {
  running: "bg-running",
  transitive: "bg-transitive",
  stopped: "bg-stopped/50",
  error: "bg-error",
  warn: "bg-warn",
  info: "bg-info",
};

export const WorkstationCard = memo(function WorkstationCard({
  row,
  compact,
}: {
  row: WorkstationRow;
  compact?: boolean;
}) {
  const { call, report, go } = usePage();
  const [dialog, setDialog] = useState<"delete" | "duplicate" | null>(null);
  const busy = useAppState((s) => rowBusy(row, s?.busy));
  const key = rowKey(row);
  const titleId = `ws-${key}`;
  const power = powerButtons(row);
  const open = openButtons(row);
  const menu = menuButtons(row);
  const facts = row.facts ?? [];
  const tint = tintOf(row.statusClass);

  const run = (kind: Exclude<ActionKind, "duplicate">) => {
    const [fn, ...args] = callFor(kind, row);
    call(fn, ...args).catch(report);
  };

  return (
    <article
      data-testid="workstation-row"
      data-key={key}
      aria-busy={busy || undefined}
      aria-labelledby={titleId}
      className="group relative flex items-center gap-4 overflow-hidden rounded-xl border border-line bg-surface py-3.5 pr-3.5 pl-5 shadow-xs transition hover:border-line-strong hover:shadow-sm"
    >
      <span aria-hidden className={cx("absolute inset-y-0 left-0 w-[3px]", TINT_BAR[tint])} />
      <div className="min-w-0 flex-1">
        <div className="flex min-w-0 items-center gap-2.5">
          <button
            type="button"
            id={titleId}
            onClick={() => go({ route: "details", ws: { origin: row.origin ?? "", namespace: row.namespace, name: row.name } })}
            className="truncate text-[14.5px] font-semibold tracking-tight hover:text-accent hover:underline"
          >
            {row.name}
          </button>
          <StatusPill tint={row.statusClass} label={row.statusLabel} />
          {busy && <Spinner className="text-ink-faint" />}
        </div>
        <div className="mt-1 flex min-w-0 flex-wrap items-center gap-x-2 gap-y-0.5 text-[12.5px] text-ink-faint">
          <span className="font-mono text-[12px]">{row.namespace}</span>
          {row.where && (
            <>
              <span aria-hidden>·</span>
              <span>{row.where}</span>
            </>
          )}
          {!compact &&
            facts.map((f, i) => (
              <span key={i} className="contents">
                <span aria-hidden>·</span>
                <span className="truncate">{f}</span>
              </span>
            ))}
        </div>
      </div>
      <div className="flex shrink-0 items-center gap-1.5">
        {row.canFiles && (
          <Button
            size="sm"
            variant="ghost"
            icon={<FolderOpen aria-hidden className="size-3.5" />}
            data-testid="row-files"
            onClick={() => go({ route: "files", ws: { origin: row.origin ?? "", namespace: row.namespace, name: row.name } })}
          >
            {row.filesAction?.label || "Files"}
          </Button>
        )}
        {open.map((b) => (
          <Button
            key={b.kind}
            size="sm"
            variant="ghost"
            icon={ICONS[b.kind]}
            busy={b.kind === "editor" && row.editorBusy}
            disabled={busy && b.kind !== "editor"}
            onClick={() => run(b.kind as "shell" | "editor")}
          >
            {b.action.label}
          </Button>
        ))}
        {power.map((b) => (
          <Button
            key={b.kind}
            size="sm"
            variant={b.kind === "start" ? "primary" : "secondary"}
            icon={ICONS[b.kind]}
            disabled={busy}
            onClick={() => run(b.kind as "start" | "stop" | "restart")}
          >
            {b.action.label}
          </Button>
        ))}
        <ActionMenu
          label={`More actions for ${row.name}`}
          disabled={busy}
          items={menu.map((b) => ({
            key: b.kind,
            label: b.action.label,
            icon: ICONS[b.kind],
            danger: b.kind === "delete",
            onSelect: () => setDialog(b.kind as "delete" | "duplicate"),
          }))}
        />
      </div>
      <DeleteDialog
        row={row}
        open={dialog === "delete"}
        onClose={() => setDialog(null)}
        onConfirm={() => {
          setDialog(null);
          run("delete");
        }}
      />
      <DuplicateDialog row={row} open={dialog === "duplicate"} onClose={() => setDialog(null)} />
    </article>
  );
});
