// Troubleshoot: the diagnostics bundle, the app's and the daemon's logs,
// the companion tool's terminal interface, and removing Quarrymint's data
// or Quarrymint itself after showing exactly what would go.

import { useState } from "react";
import { useAppState, usePage } from "../app/context";
import { Modal } from "../ui/Modal";
import { Button, Card, cx, SectionTitle } from "../ui/primitives";
import type { DiagnosticsRecord, SelfRemovalDialog } from "./runtimeView";
import { canConfirmRemoval, isBusy } from "./runtimeView";

const REMOVALS = [
  { kind: "reset", label: "Reset data" },
  { kind: "uninstall", label: "Uninstall" },
  { kind: "uninstall-data", label: "Uninstall and delete data" },
] as const;

export function Troubleshoot() {
  const { call, report } = usePage();
  const busy = useAppState((s) => s?.busy);
  const diag = useAppState((s) => s?.diagnostics as DiagnosticsRecord | undefined);
  const diagButton = useAppState((s) => (s?.diagButton as string) ?? "Generate bundle");
  const diagCommand = useAppState((s) => (s?.diagCommand as string) ?? "");
  const [log, setLog] = useState<{ which: string; text: string } | null>(null);
  const [dialog, setDialog] = useState<SelfRemovalDialog | null>(null);
  const [typed, setTyped] = useState("");

  const readLog = (which: "app" | "daemon") =>
    call<string>("tailLog", which)
      .then((text) => setLog({ which, text }))
      .catch(report);
  const showPlan = (kind: string) =>
    call<SelfRemovalDialog>("selfRemovalPlan", kind)
      .then((d) => {
        setTyped("");
        setDialog(d);
      })
      .catch(report);

  return (
    <div className="mx-auto w-full max-w-[860px] space-y-7 px-6 py-6" data-testid="troubleshoot">
      <section className="space-y-3" aria-labelledby="diag-title">
        <SectionTitle id="diag-title">Diagnostics</SectionTitle>
        <Card className="space-y-2 px-5 py-4" data-testid="diagnostics">
          <div className="flex items-center justify-between gap-3">
            <p className="text-[13px] text-ink-soft">
              A bundle of logs and settings for support. The same as <code>{diagCommand}</code>.
            </p>
            <Button size="sm" variant="primary" busy={isBusy(busy, "diagnostics")} onClick={() => call("generateDiagnostics").catch(report)}>
              {diagButton}
            </Button>
          </div>
          {diag?.done && (
            <div className="space-y-1">
              <p className="font-mono text-[12.5px]" data-testid="diagnostics-path">
                {diag.path}
              </p>
              <ul className="space-y-0.5 text-[12.5px]">
                {(diag.notes ?? []).map((n) => (
                  <li key={n.text} data-tone={n.tone} className={cx(n.tone === "warn" ? "text-warn" : "text-ink-soft")}>
                    {n.text}
                  </li>
                ))}
              </ul>
            </div>
          )}
        </Card>
      </section>

      <section className="space-y-3" aria-labelledby="logs-title">
        <SectionTitle id="logs-title">Logs</SectionTitle>
        <Card className="space-y-3 px-5 py-4">
          <div className="flex gap-2">
            <Button size="sm" onClick={() => readLog("app")}>
              App log
            </Button>
            <Button size="sm" onClick={() => readLog("daemon")}>
              Daemon log
            </Button>
            <Button size="sm" variant="ghost" onClick={() => call("openTUI").catch(report)}>
              Open the terminal interface
            </Button>
          </div>
          {log && (
            <pre data-testid="log-text" data-log={log.which} className="max-h-80 overflow-auto rounded-md bg-sunken p-3 font-mono text-[12px] whitespace-pre-wrap">
              {log.text}
            </pre>
          )}
        </Card>
      </section>

      <section className="space-y-3" aria-labelledby="remove-title">
        <SectionTitle id="remove-title">Remove Quarrymint</SectionTitle>
        <Card className="flex flex-wrap gap-2 px-5 py-4">
          {REMOVALS.map((r) => (
            <Button key={r.kind} size="sm" variant="danger" busy={isBusy(busy, `selfRemoval:${r.kind}`)} onClick={() => showPlan(r.kind)}>
              {r.label}
            </Button>
          ))}
        </Card>
      </section>

      <Modal
        open={dialog !== null}
        onOpenChange={(o) => !o && setDialog(null)}
        title={dialog?.title ?? ""}
        description={dialog?.sentence}
        wide
        footer={
          <>
            <Button onClick={() => setDialog(null)}>Cancel</Button>
            <Button
              variant="danger"
              disabled={!canConfirmRemoval(dialog, typed)}
              onClick={() => dialog && call("startSelfRemoval", dialog.kind, dialog.hash).catch(report)}
            >
              {dialog?.confirmLabel || "Remove"}
            </Button>
          </>
        }
      >
        {dialog && (
          <div className="space-y-3">
            <pre data-testid="removal-plan" className="max-h-72 overflow-auto rounded-md bg-sunken p-3 font-mono text-[12px] whitespace-pre">
              {dialog.plan}
            </pre>
            {dialog.confirmText && (
              <label className="block space-y-1 text-[13px]">
                <span>
                  Type <code>{dialog.confirmText}</code> to confirm
                </span>
                <input
                  aria-label="Confirmation"
                  value={typed}
                  onChange={(e) => setTyped(e.target.value)}
                  className="block w-full rounded-md border border-line-strong bg-surface px-2 py-1 font-mono"
                />
              </label>
            )}
            {dialog.adminNote && <p className="text-[12.5px] text-ink-soft">{dialog.adminNote}</p>}
            {dialog.afterNote && <p className="text-[12.5px] text-ink-soft">{dialog.afterNote}</p>}
          </div>
        )}
      </Modal>
    </div>
  );
}
