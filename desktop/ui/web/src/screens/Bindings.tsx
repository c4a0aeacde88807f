// The Ports page: every workstation with the forwards between it and this
// computer, drawn from the core's bindings document as written. The route's
// visits send showBindings and leaveBindings (app/lifecycle.ts); every
// change goes through one Ports page call, and the core's busy and pending
// marks hold the controls while it runs.

import { ArrowLeftRight, CircleAlert, ExternalLink, FileCode, Plug, Plus, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import { useAppState, usePage } from "../app/context";
import type { CallName } from "../bridge/calls";
import type { BindingLine, BindingRow, Bindings as BindingsDoc, TakenPanel } from "../state/types";
import { Modal, TextField } from "../ui/Modal";
import { Button, Card, cx, SectionTitle, StatusPill } from "../ui/primitives";
import { checkDraft, fillTemplate, filterRows, groupRows, type RowFilter } from "./bindingsView";

function useCall() {
  const { call, report } = usePage();
  return (fn: CallName, ...args: unknown[]) => {
    call(fn, ...args).catch(report);
  };
}

export function Bindings() {
  const doc = useAppState((s) => s?.bindings);
  const [filter, setFilter] = useState<RowFilter>("all");
  if (!doc) return null;
  const rows = filterRows(doc.rows ?? [], doc.filter ? filter : "all");
  const groups = groupRows(doc, rows);
  return (
    <div className="mx-auto w-full max-w-[1100px] space-y-5 px-6 py-5" data-testid="bindings">
      <div className="flex flex-wrap items-center gap-3 text-[13.5px] text-ink-soft">
        <span data-testid="bindings-subtitle">{doc.subtitle}</span>
        <span aria-hidden>·</span>
        <span data-testid="bindings-allline">{doc.allLine}</span>
        {doc.filter && (
          <div className="ml-auto flex gap-1" role="group">
            {(
              [
                ["all", doc.showAll],
                ["on", doc.showOn],
                ["look", doc.showNeedsLook],
              ] as const
            ).map(([id, label]) => (
              <Button key={id} size="sm" variant={filter === id ? "primary" : "ghost"} onClick={() => setFilter(id)}>
                {label}
              </Button>
            ))}
          </div>
        )}
      </div>
      {doc.errorTitle && (
        <Card className="flex items-start gap-3 border-error/30 px-5 py-3 text-[13.5px]" role="alert" data-testid="bindings-error">
          <CircleAlert aria-hidden className="mt-0.5 size-4 shrink-0 text-error" />
          <div className="min-w-0">
            <div className="font-medium">{doc.errorTitle}</div>
            {doc.error && <div className="break-words text-ink-soft">{doc.error}</div>}
          </div>
        </Card>
      )}
      {doc.taken && <Taken panel={doc.taken} testid="bindings-taken" />}
      {(doc.rows ?? []).length === 0 && (
        <Card className="flex flex-col items-center px-8 py-14 text-center" data-testid="bindings-empty">
          <ArrowLeftRight aria-hidden className="mb-3 size-8 text-ink-faint" />
          <div className="text-[14px] font-medium text-ink-soft">{doc.emptyTitle}</div>
          <div className="mt-1 max-w-[460px] text-[13px] text-ink-faint">{doc.emptyText}</div>
        </Card>
      )}
      {groups.map((g) => (
        <section key={g.id} className="space-y-2" aria-labelledby={`bindings-${g.id}`}>
          <SectionTitle id={`bindings-${g.id}`}>{g.title}</SectionTitle>
          <ul className="space-y-2">
            {g.rows.map((r) => (
              <li key={r.key}>
                <Row doc={doc} row={r} />
              </li>
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
}

/** A list of taken ports with their moves; the row's own, or the page's across rows. */
function Taken({ panel, testid }: { panel: TakenPanel; testid: string }) {
  const send = useCall();
  const keys = [...new Set(panel.items.map((i) => i.key))];
  return (
    <Card className="space-y-2 border-warn/40 px-5 py-3 text-[13.5px]" data-testid={testid}>
      <div className="font-medium">{panel.title}</div>
      <div className="text-ink-soft">{panel.text}</div>
      <ul className="space-y-1">
        {panel.items.map((i) => (
          <li key={`${i.key}|${i.line}`} className="flex items-center gap-3">
            <span className="font-mono text-[12.5px]">{i.local}</span>
            <span className="min-w-0 flex-1 text-ink-soft">{i.what}</span>
            {i.canMove && (
              <Button size="sm" onClick={() => send("moveBindingLine", i.key, i.line, i.use)}>
                {i.useLabel}
              </Button>
            )}
          </li>
        ))}
      </ul>
      {panel.fixAll && keys.length === 1 && (
        <Button size="sm" variant="primary" onClick={() => send("fixBindingLines", keys[0])}>
          {panel.fixAll}
        </Button>
      )}
    </Card>
  );
}

const Row = memo(function Row({ doc, row }: { doc: BindingsDoc; row: BindingRow }) {
  const send = useCall();
  const { call, report } = usePage();
  const [open, setOpen] = useState(row.startsOpen);
  const [dialog, setDialog] = useState<"" | "port" | "socket" | "delete" | "yaml">("");
  const [yaml, setYAML] = useState("");
  const w = doc.words;
  const showYAML = () => {
    call<string>("bindingYAML", row.key).then((text) => {
      setYAML(text);
      setDialog("yaml");
    }, report);
  };
  return (
    <Card className="px-5 py-3.5" data-testid="binding-row" data-key={row.key} aria-busy={row.busy || undefined}>
      <div className="flex flex-wrap items-center gap-3">
        <button type="button" className="min-w-0 text-left" onClick={() => setOpen(!open)} aria-expanded={open}>
          <div className="font-medium">{row.name}</div>
          <div className="text-[12.5px] text-ink-faint">{row.where}</div>
        </button>
        <StatusPill tint={row.class} label={row.word} />
        <span className="text-[12.5px] text-ink-soft" data-testid="binding-line">
          {open ? row.line : row.collapsed}
        </span>
        <span className={cx("ml-auto text-[12px]", row.sumClass === "taken" ? "text-warn" : "text-ink-faint")}>{row.sumTag}</span>
        {row.canSwitch && (
          <label className="flex items-center gap-1.5 text-[12.5px]">
            <input
              type="checkbox"
              role="switch"
              checked={row.enabled}
              disabled={row.busy}
              onChange={(e) => send("setBindingEnabled", row.key, e.target.checked)}
            />
            {row.onWord}
          </label>
        )}
        {row.canConnect && (
          <Button size="sm" variant="primary" disabled={row.busy} icon={<Plug aria-hidden className="size-3.5" />} title={row.connectPopover} onClick={() => send("connectBinding", row.key)}>
            {row.connectButton}
          </Button>
        )}
      </div>
      {open && (
        <div className="mt-3 space-y-3">
          {row.callout && (
            <div className={cx("rounded-md border px-3 py-2 text-[13px]", row.callout.tone === "warn" ? "border-warn/40" : "border-line")} data-testid="binding-callout">
              <div className="font-medium">{row.callout.title}</div>
              <div className="text-ink-soft">{row.callout.text}</div>
            </div>
          )}
          {row.taken && <Taken panel={row.taken} testid="binding-taken" />}
          {row.lines.length === 0 ? (
            <div className="text-[13px] text-ink-soft">
              <div className="font-medium">{row.emptyTitle}</div>
              <div>{row.emptyText}</div>
            </div>
          ) : (
            <ul className="space-y-1.5">
              {row.lines.map((l) => (
                <li key={l.id}>
                  <Line row={row} line={l} />
                </li>
              ))}
            </ul>
          )}
          {row.readOnlyNote && <div className="text-[12.5px] text-ink-faint">{row.readOnlyNote}</div>}
          {row.canEdit && (
            <div className="flex flex-wrap items-center gap-4 text-[12.5px]">
              <label className="flex items-center gap-1.5">
                <input type="checkbox" checked={row.forwardAll} disabled={row.busy} onChange={(e) => send("setBindingForwardAll", row.key, e.target.checked)} />
                {fillTemplate(w.autoPorts ?? "", { ws: row.name })}
              </label>
              <label className="flex items-center gap-1.5">
                <input type="checkbox" checked={row.urlForward} disabled={row.busy} onChange={(e) => send("setBindingURLForward", row.key, e.target.checked)} />
                {fillTemplate(w.autoUrls ?? "", { ws: row.name })}
              </label>
            </div>
          )}
          {row.binding && (
            <div className="flex flex-wrap gap-2">
              {row.canEdit && (
                <>
                  <Button size="sm" disabled={row.busy} icon={<Plus aria-hidden className="size-3.5" />} onClick={() => setDialog("port")} data-testid="binding-add-port">
                    {w.chooseUseEmpty}
                  </Button>
                  <Button size="sm" disabled={row.busy} icon={<Plus aria-hidden className="size-3.5" />} onClick={() => setDialog("socket")}>
                    {fillTemplate(w.socketTitle ?? "", { ws: row.name })}
                  </Button>
                </>
              )}
              <Button size="sm" variant="ghost" icon={<FileCode aria-hidden className="size-3.5" />} onClick={showYAML}>
                {fillTemplate(w.yamlTitle ?? "", { ws: row.name })}
              </Button>
              {row.deleteTitle && (
                <Button size="sm" variant="ghost" disabled={row.busy} icon={<Trash2 aria-hidden className="size-3.5" />} aria-label={row.deleteTitle} onClick={() => setDialog("delete")} />
              )}
            </div>
          )}
        </div>
      )}
      {dialog === "port" && <AddPort doc={doc} row={row} onClose={() => setDialog("")} />}
      {dialog === "socket" && <AddSocket doc={doc} row={row} onClose={() => setDialog("")} />}
      <Modal
        open={dialog === "delete"}
        onOpenChange={(o) => !o && setDialog("")}
        title={row.deleteTitle ?? ""}
        description={row.deleteSentence}
        footer={
          <Button
            variant="danger"
            aria-label={row.deleteTitle}
            onClick={() => {
              setDialog("");
              send("deleteBinding", row.key);
            }}
          >
            <Trash2 aria-hidden className="size-3.5" />
          </Button>
        }
      />
      <Modal open={dialog === "yaml"} onOpenChange={(o) => !o && setDialog("")} title={fillTemplate(w.yamlTitle ?? "", { ws: row.name })} wide footer={<Button onClick={() => setDialog("")}>Close</Button>}>
        <pre className="qm-scroll max-h-[60vh] overflow-auto font-mono text-[12px] whitespace-pre select-text" data-testid="binding-yaml">
          {yaml}
        </pre>
      </Modal>
    </Card>
  );
});

function Line({ row, line }: { row: BindingRow; line: BindingLine }) {
  const send = useCall();
  const [fixOpen, setFixOpen] = useState(false);
  const held = row.busy || line.pending;
  const pill = () => {
    if (line.state === "taken") setFixOpen(!fixOpen);
    else send("setBindingLine", row.key, line.id, line.state !== "enabled");
  };
  return (
    <div className={cx("rounded-md px-2 py-1.5", line.pending && "opacity-70")} data-testid="binding-forward" data-id={line.id} aria-busy={line.pending || undefined}>
      <div className="flex items-center gap-3 text-[13px]">
        <button
          type="button"
          className={cx(
            "rounded-full border px-2 py-0.5 text-[11.5px] font-medium",
            line.state === "taken" ? "border-warn text-warn" : line.state === "enabled" ? "border-accent text-accent" : "border-line text-ink-faint",
          )}
          title={line.pillTitle}
          aria-label={line.pillLabel}
          disabled={held || (line.readOnly && line.state !== "taken")}
          onClick={pill}
          data-testid="binding-pill"
        >
          {line.pill}
        </button>
        <span className="font-mono text-[12.5px]" title={line.detailTitle}>
          {line.detailTitle}
        </span>
        <span className="min-w-0 flex-1 truncate text-ink-soft">{line.detailText}</span>
        {line.canOpen && (
          <Button size="sm" variant="ghost" icon={<ExternalLink aria-hidden className="size-3.5" />} aria-label={line.local} onClick={() => send("openBindingLine", row.key, line.id)} />
        )}
      </div>
      {fixOpen && line.fix && (
        <div className="mt-2 ml-2 space-y-2 rounded-md border border-warn/40 px-3 py-2 text-[13px]" data-testid="binding-fix">
          <div className="font-medium">{line.fix.title}</div>
          <div className="text-ink-soft">{line.fix.sentence}</div>
          <div className="flex flex-wrap gap-2">
            {line.fix.canMove && (
              <Button size="sm" variant="primary" disabled={held} onClick={() => send("moveBindingLine", row.key, line.id, line.fix!.use)}>
                {line.fix.useLabel}
              </Button>
            )}
            {!line.readOnly && (
              <Button size="sm" disabled={held} onClick={() => send("setBindingLine", row.key, line.id, false)}>
                {line.fix.stopLabel}
              </Button>
            )}
          </div>
        </div>
      )}
      {line.override && (
        <div className="mt-1 ml-2 flex items-center gap-2 text-[12.5px] text-ink-soft" data-testid="binding-override">
          <Button size="sm" disabled={held} onClick={() => send("overrideBindingPort", row.key, line.id)}>
            {`localhost:${line.override.port}`}
          </Button>
          <span>{line.override.note}</span>
        </div>
      )}
    </div>
  );
}

function AddPort({ doc, row, onClose }: { doc: BindingsDoc; row: BindingRow; onClose: () => void }) {
  const send = useCall();
  const [remote, setRemote] = useState("");
  const [local, setLocal] = useState("");
  const [out, setOut] = useState(true);
  const w = doc.words;
  const check = checkDraft(doc, row, { remote, local, out });
  const canFlip = out ? row.canReverse : true;
  return (
    <Modal
      open
      onOpenChange={(o) => !o && onClose()}
      title={w.chooseTitle ?? ""}
      onSubmit={() => {
        onClose();
        send("addBindingPort", row.key, check.remote, check.local, out);
      }}
      canSubmit={check.ok}
      footer={
        <Button
          variant="primary"
          disabled={!check.ok}
          data-testid="binding-add-port-submit"
          onClick={() => {
            onClose();
            send("addBindingPort", row.key, check.remote, check.local, out);
          }}
        >
          {check.ok ? fillTemplate(w.chooseUse ?? "", { mp: check.local }) : w.chooseUseEmpty}
        </Button>
      }
    >
      <div className="space-y-3" data-testid="binding-add-port-dialog">
        <TextField label={row.name} value={remote} onChange={setRemote} autoFocus mono />
        <TextField label={w.chooseField ?? ""} value={local} onChange={setLocal} mono placeholder={remote} />
        <Button size="sm" variant="ghost" disabled={!canFlip} title={canFlip ? undefined : row.reverseNote} icon={<ArrowLeftRight aria-hidden className="size-3.5" />} onClick={() => setOut(!out)}>
          {fillTemplate(out ? (w.flipIn ?? "") : (w.flipOut ?? ""), { ws: row.name })}
        </Button>
        <p className={cx("text-[13px]", check.ok ? "text-ink-soft" : "text-warn")} data-testid="binding-draft">
          {check.sentence}
        </p>
      </div>
    </Modal>
  );
}

function AddSocket({ doc, row, onClose }: { doc: BindingsDoc; row: BindingRow; onClose: () => void }) {
  const send = useCall();
  const w = doc.words;
  const [remote, setRemote] = useState("/var/run/docker.sock");
  const [local, setLocal] = useState(row.socketPath ?? "");
  const [docker, setDocker] = useState(true);
  return (
    <Modal
      open
      onOpenChange={(o) => !o && onClose()}
      title={fillTemplate(w.socketTitle ?? "", { ws: row.name })}
      description={fillTemplate(w.socketText ?? "", { ws: row.name })}
      footer={
        <Button
          variant="primary"
          disabled={remote.trim() === "" || local.trim() === ""}
          aria-label={fillTemplate(w.socketTitle ?? "", { ws: row.name })}
          onClick={() => {
            onClose();
            send("addBindingSocket", row.key, remote, local, docker);
          }}
        >
          <Plus aria-hidden className="size-3.5" />
        </Button>
      }
    >
      <div className="space-y-3">
        <TextField label={fillTemplate(w.socketField ?? "", { ws: row.name })} value={remote} onChange={setRemote} mono />
        <TextField label={w.pathField ?? ""} value={local} onChange={setLocal} mono />
        <label className="flex items-start gap-2 text-[13px]">
          <input type="checkbox" checked={docker} onChange={(e) => setDocker(e.target.checked)} />
          {fillTemplate(w.socketDocker ?? "", { ws: row.name })}
        </label>
      </div>
    </Modal>
  );
}
