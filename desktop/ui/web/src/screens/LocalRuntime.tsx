// Settings, Local runtime: whether this computer runs local workstations,
// the container runtime's status and its Docker findings, the daemon, the
// default Docker socket and the runtime's shared folders.

import { Switch } from "@base-ui/react/switch";
import { useEffect, useState } from "react";
import { useAppState, usePage } from "../app/context";
import type { CallName } from "../bridge/calls";
import type { DefaultSocketCard } from "../state/types";
import { Modal } from "../ui/Modal";
import { Button, Card, cx, SectionTitle, StatusPill } from "../ui/primitives";
import { DaemonSection } from "./DaemonSection";
import { ModelEndpoints } from "./ModelEndpoints";
import type { LocalProviderNotice, RuntimeShares, ShareDraft, ShareFolder, VMPlatformStep } from "./runtimeView";
import { addFolders, draftOf, isBusy, removeFolder, runtimeClaimed, switchVolume } from "./runtimeView";

const TONE: Record<string, string> = {
  warn: "border-warn/40 bg-warn/5",
  error: "border-error/40 bg-error/5",
};

const SWITCH =
  "relative inline-flex h-5 w-9 shrink-0 items-center rounded-full bg-line-strong outline-none transition focus-visible:ring-2 focus-visible:ring-accent data-[checked]:bg-accent data-[disabled]:opacity-50";
const THUMB = "block size-4 translate-x-0.5 rounded-full bg-white shadow transition data-[checked]:translate-x-[18px]";

export function LocalRuntime() {
  const { call, report } = usePage();
  const provider = useAppState((s) => s?.localProvider as LocalProviderNotice | undefined);
  const step = useAppState((s) => s?.vmPlatform as VMPlatformStep | undefined);
  const summary = useAppState((s) => (s?.runtimeSummary as string) ?? "");
  const tint = useAppState((s) => (s?.runtimeClass as string) ?? "");
  const other = useAppState((s) => (s?.otherDockerRuntime as string) ?? "");
  const repair = useAppState((s) => s?.dockerRepair as string[] | undefined);
  const context = useAppState((s) => (s?.dockerContext as string) ?? "");
  const contextName = useAppState((s) => (s?.dockerContextName as string) ?? "");
  const busy = useAppState((s) => s?.busy);
  const runtimeRow = useAppState((s) => s?.localRuntime);
  const actionLabel = useAppState((s) => (s?.runtimeActionLabel as string) ?? "");
  const socket = useAppState((s) => s?.defaultSocket as (DefaultSocketCard & { on?: boolean; canChange?: boolean }) | undefined);
  const shares = useAppState((s) => s?.runtimeShares as RuntimeShares | undefined);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const claimed = runtimeClaimed(busy);
  const run = (fn: CallName, ...args: unknown[]) => {
    call(fn, ...args).catch(report);
  };

  return (
    <div className="mx-auto w-full max-w-[760px] space-y-7 px-6 py-6" data-testid="local-runtime">
      {provider?.title && (
        <Card className={cx("space-y-1 px-5 py-3.5", TONE[provider.class ?? ""])} data-testid="provider-notice">
          <div className="font-medium">{provider.title}</div>
          {provider.text && <p className="text-[13px] text-ink-soft">{provider.text}</p>}
          {provider.docsURL && (
            <Button size="sm" variant="ghost" onClick={() => run("openExternal", provider.docsURL)}>
              {provider.docsLabel || provider.docsURL}
            </Button>
          )}
        </Card>
      )}

      {step?.title && <VMPlatform step={step} busy={isBusy(busy, "vmPlatform")} />}

      <section className="space-y-3" aria-labelledby="runtime-title">
        <SectionTitle id="runtime-title">Local container runtime</SectionTitle>
        <Card className="space-y-3 px-5 py-4" data-testid="runtime-card">
          <div className="flex items-center justify-between gap-3">
            <span className="text-[13.5px]" data-testid="runtime-summary">
              {summary || "Checking…"}
            </span>
            <StatusPill tint={tint} label={tint ? tint[0].toUpperCase() + tint.slice(1) : ""} />
          </div>
          {provider?.createBlocked && <p className="text-[13px] text-error">{provider.createBlocked}</p>}
          <div className="flex flex-wrap gap-2">
            <Button
              size="sm"
              variant="primary"
              busy={isBusy(busy, "localRuntime")}
              disabled={claimed || !!provider?.createBlocked}
              onClick={() => run("createLocalRuntime")}
            >
              {actionLabel || "Create"}
            </Button>
            {runtimeRow && (
              <Button size="sm" variant="danger" disabled={claimed} onClick={() => setConfirmDelete(true)}>
                Delete
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={() => run("readLocalRuntime")}>
              Check again
            </Button>
          </div>
          {other && (
            <p className="flex gap-2 text-[13px]" data-testid="other-runtime">
              <span className="text-ink-faint">Other Docker runtime</span>
              <span>{other}</span>
            </p>
          )}
          {context && (
            <div className="flex items-start justify-between gap-3 rounded-md bg-warn/10 px-3 py-2" data-testid="docker-context">
              <p className="text-[13px]">{context}</p>
              <div className="flex shrink-0 gap-2">
                <Button size="sm" busy={isBusy(busy, "dockerContext")} disabled={claimed} onClick={() => run("useDockerContext")}>
                  Use this runtime
                </Button>
                {contextName && (
                  <Button size="sm" variant="ghost" onClick={() => run("dismissDockerContext", contextName)}>
                    Dismiss
                  </Button>
                )}
              </div>
            </div>
          )}
          {repair && repair.length > 0 && (
            <div className="space-y-2 rounded-md bg-warn/10 px-3 py-2" data-testid="docker-repair">
              <ul className="list-disc pl-5 text-[13px]">
                {repair.map((r) => (
                  <li key={r}>{r}</li>
                ))}
              </ul>
              <Button size="sm" busy={isBusy(busy, "dockerRepair")} disabled={claimed} onClick={() => run("repairDocker")}>
                Repair Docker's settings
              </Button>
            </div>
          )}
        </Card>
      </section>

      <ModelEndpoints />

      <DaemonSection id="daemon-title" />

      {socket && (
        <Card className="flex items-center justify-between gap-4 px-5 py-3.5" data-testid="socket-card">
          <div className="space-y-1">
            <div className="text-[13.5px] font-medium">{socket.label}</div>
            <p className="text-[13px] text-ink-soft">{socket.description}</p>
          </div>
          <Switch.Root
            aria-label={socket.label}
            checked={!!socket.on}
            disabled={isBusy(busy, "defaultSocket") || !socket.canChange}
            onCheckedChange={(v) => run("setDefaultSocket", v)}
            className={SWITCH}
          >
            <Switch.Thumb className={THUMB} />
          </Switch.Root>
        </Card>
      )}

      {shares && <SharesPanel panel={shares} claimed={claimed} />}

      <Modal
        open={confirmDelete}
        onOpenChange={setConfirmDelete}
        title={runtimeRow?.deleteConfirm?.title ?? ""}
        description={runtimeRow?.deleteConfirm?.sentence}
        footer={
          <>
            <Button onClick={() => setConfirmDelete(false)}>Cancel</Button>
            <Button
              variant="danger"
              onClick={() => {
                setConfirmDelete(false);
                run("deleteLocalRuntime");
              }}
            >
              {runtimeRow?.deleteConfirm?.confirmLabel || "Delete"}
            </Button>
          </>
        }
      />
    </div>
  );
}

function VMPlatform({ step, busy }: { step: VMPlatformStep; busy: boolean }) {
  const { call, report } = usePage();
  const fn: CallName = step.state === "off" ? "enableLocalWorkstations" : "restartWindows";
  return (
    <Card className="space-y-2 px-5 py-4" data-testid="vm-platform">
      <div className="font-medium">{step.title}</div>
      {step.text && <p className="text-[13px]">{step.text}</p>}
      {step.note && <p className="text-[12.5px] text-ink-soft">{step.note}</p>}
      {step.error && <p className="text-[13px] text-error">{step.error}</p>}
      <div className="flex items-center gap-3">
        {step.button && (
          <Button size="sm" variant="primary" busy={busy} onClick={() => call(fn).catch(report)}>
            {step.button}
          </Button>
        )}
        {busy && step.waiting && <span className="text-[13px] text-ink-soft">{step.waiting}</span>}
        {step.skip && <span className="text-[12.5px] text-ink-faint">{step.skip}</span>}
      </div>
    </Card>
  );
}

function SharesPanel({ panel, claimed }: { panel: RuntimeShares; claimed: boolean }) {
  const { call, report } = usePage();
  const [draft, setDraft] = useState<ShareDraft>(() => draftOf(panel));
  const [folded, setFolded] = useState<{ standard: string[]; added: ShareFolder[] } | null>(null);
  const [confirm, setConfirm] = useState(false);
  // A new panel from the core starts the edit over.
  useEffect(() => setDraft(draftOf(panel)), [panel]);
  // The core normalises each edit; the panel shows its fold.
  useEffect(() => {
    let live = true;
    call<{ standard: string[]; added: ShareFolder[] }>("foldLocalRuntimeShares", draft)
      .then((f) => {
        if (live) setFolded(f);
      })
      .catch(report);
    return () => {
      live = false;
    };
  }, [call, report, draft]);
  const on = new Set(folded?.standard ?? draft.standard);
  const added = folded?.added ?? draft.added;

  return (
    <section className="space-y-3" aria-labelledby="shares-title">
      <SectionTitle id="shares-title">{panel.title}</SectionTitle>
      <Card className="space-y-3 px-5 py-4" data-testid="shares-panel">
        <p className="text-[13px] text-ink-soft">{panel.description}</p>
        {panel.note && <p className="text-[13px] text-warn">{panel.note}</p>}
        <ul className="space-y-2">
          {(panel.standard ?? []).map((v) => (
            <li key={v.name} className="flex items-center justify-between gap-3">
              <div>
                <div className="font-mono text-[13px]">{v.label}</div>
                {v.hint && <div className="text-[12px] text-ink-faint">{v.hint}</div>}
              </div>
              <Switch.Root
                aria-label={v.label}
                checked={on.has(v.name)}
                disabled={!panel.canChange}
                onCheckedChange={(c) => setDraft((d) => switchVolume(d, v.name, c))}
                className={SWITCH}
              >
                <Switch.Thumb className={THUMB} />
              </Switch.Root>
            </li>
          ))}
        </ul>
        {added.length > 0 && (
          <ul className="space-y-1.5" data-testid="shares-added">
            {added.map((f) => (
              <li key={f.hostPath} className="flex items-center justify-between gap-3">
                <div>
                  <div className="font-mono text-[13px]">{f.hostPath}</div>
                  {f.detail && <div className="text-[12px] text-ink-faint">{f.detail}</div>}
                </div>
                {panel.canChange && (
                  <Button size="sm" variant="ghost" onClick={() => setDraft((d) => removeFolder(d, f.hostPath))}>
                    {panel.removeLabel || "Remove"}
                  </Button>
                )}
              </li>
            ))}
          </ul>
        )}
        {panel.summary && <p className="text-[12.5px] text-ink-soft">{panel.summary}</p>}
        {panel.canChange && (
          <div className="flex gap-2">
            <Button
              size="sm"
              onClick={() =>
                call<ShareFolder[]>("chooseLocalRuntimeFolder")
                  .then((rows) => setDraft((d) => addFolders(d, rows ?? [])))
                  .catch(report)
              }
            >
              {panel.addLabel || "Add folder"}
            </Button>
            <Button size="sm" variant="primary" disabled={claimed} onClick={() => setConfirm(true)}>
              {panel.applyLabel || "Apply"}
            </Button>
          </div>
        )}
      </Card>
      <Modal
        open={confirm}
        onOpenChange={setConfirm}
        title={panel.confirmTitle || "Apply the shared folders?"}
        description={panel.confirmText}
        footer={
          <>
            <Button onClick={() => setConfirm(false)}>Cancel</Button>
            <Button
              variant="primary"
              onClick={() => {
                setConfirm(false);
                call("applyLocalRuntimeShares", draft).catch(report);
              }}
            >
              {panel.confirmLabel || "Apply"}
            </Button>
          </>
        }
      />
    </section>
  );
}
