// The coding agents' own credentials in a workstation's store, on its
// details: their Secrets and Integrations, a new Secret (its value typed,
// sent once and cleared, never shown), a new Integration with the Secret of
// its key (rolled back when the Integration is refused), an Integration's
// object, and deletes.
// Writes name the store's signed-in subject, so the core refuses them once
// the account behind the page changed.

import { KeyRound, Link2, Plus, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { usePage } from "../app/context";
import { DialogError, Modal, TextField } from "../ui/Modal";
import { Button, Card, Spinner } from "../ui/primitives";
import type { CredentialView, StoreObject, StoreOutcome } from "./storesView";
import { createAgentIntegration } from "./agentIntegration";
import { nameOf, parseObject, secretObject } from "./storesView";

type Read = { kind: "loading" } | { kind: "failed"; message: string } | { kind: "read"; view: CredentialView };
type Kind = "secret" | "integration";

export function AgentCredentials({ origin, namespace }: { origin: string; namespace: string }) {
  const { call, report } = usePage();
  const [read, setRead] = useState<Read>({ kind: "loading" });
  const [creating, setCreating] = useState(false);
  const [integrating, setIntegrating] = useState(false);
  const [deleting, setDeleting] = useState<{ kind: Kind; name: string } | null>(null);
  const [shown, setShown] = useState<{ name: string; text: string } | null>(null);

  const reread = useCallback(() => {
    setRead({ kind: "loading" });
    call<CredentialView>("agentCredentials", origin, namespace).then(
      (view) => setRead({ kind: "read", view }),
      (e: Error) => setRead({ kind: "failed", message: e.message }),
    );
  }, [call, origin, namespace]);
  useEffect(reread, [reread]);

  const view = read.kind === "read" ? read.view : null;
  const subject = view?.subject ?? "";
  // Outcomes carry their refusal inside; only a write taken changes the list.
  const outcome = (o: StoreOutcome) => {
    if (!o.ok) throw new Error(o.refusal || "The change was not made.");
    reread();
  };
  const remove = (kind: Kind, name: string) =>
    call<StoreOutcome>("deleteAgentCredential", origin, namespace, subject, kind, name)
      .then(outcome)
      .then(() => setDeleting(null))
      .catch(report);
  const showIntegration = (name: string) =>
    call<{ object: StoreObject | null }>("agentCredentialIntegration", origin, namespace, name).then(
      (a) => setShown({ name, text: a?.object ? JSON.stringify(a.object, null, 2) : "" }),
      report,
    );

  const rows = (kind: Kind, list: StoreObject[] | null) =>
    (list ?? []).map((o) => (
      <div key={`${kind}/${nameOf(o)}`} className="flex items-center gap-2 px-5 py-2" data-testid="agent-credential" data-kind={kind}>
        <KeyRound aria-hidden className="size-4 text-ink-faint" />
        <span className="min-w-0 flex-1 truncate text-[13.5px]">{nameOf(o)}</span>
        <span className="text-[12px] text-ink-faint">{kind === "secret" ? "Secret" : "Integration"}</span>
        {kind === "integration" && (
          <Button size="sm" onClick={() => void showIntegration(nameOf(o))}>
            Show
          </Button>
        )}
        <Button size="sm" variant="ghost" onClick={() => setDeleting({ kind, name: nameOf(o) })}>
          Delete
        </Button>
      </div>
    ));

  return (
    <div className="space-y-2" data-testid="agent-credentials">
      <div className="flex items-center gap-2">
        <span className="text-[13px] font-medium text-ink-soft">Agent credentials</span>
        <span className="flex-1" />
        <Button size="sm" icon={<RefreshCw aria-hidden className="size-3.5" />} onClick={reread}>
          Refresh
        </Button>
        {view?.ok && subject && (
          <>
            <Button size="sm" icon={<Link2 aria-hidden className="size-3.5" />} onClick={() => setIntegrating(true)}>
              New Integration
            </Button>
            <Button size="sm" variant="primary" icon={<Plus aria-hidden className="size-3.5" />} onClick={() => setCreating(true)}>
              New Secret
            </Button>
          </>
        )}
      </div>
      <Card className="divide-y divide-line">
        {read.kind === "loading" && (
          <div className="flex items-center gap-2 px-5 py-3 text-[13.5px] text-ink-soft">
            <Spinner /> Reading the agents' credentials…
          </div>
        )}
        {read.kind === "failed" && (
          <div role="alert" className="px-5 py-3 text-[13.5px] text-error">
            {read.message}
          </div>
        )}
        {view && !view.ok && (
          <div role="alert" className="px-5 py-3 text-[13.5px]" data-testid="agent-credentials-note">
            {view.title && <div className="font-medium">{view.title}</div>}
            {view.sentence && <div className="text-ink-soft">{view.sentence}</div>}
          </div>
        )}
        {view?.ok && (view.secrets ?? []).length + (view.integrations ?? []).length === 0 && (
          <div className="px-5 py-3 text-[13.5px] text-ink-faint" data-testid="agent-credentials-empty">
            No agent credentials yet
          </div>
        )}
        {view?.ok && rows("secret", view.secrets)}
        {view?.ok && rows("integration", view.integrations)}
      </Card>
      {shown && (
        <Modal open onOpenChange={(o) => !o && setShown(null)} title={shown.name} wide footer={<Button onClick={() => setShown(null)}>Close</Button>}>
          <pre className="qm-scroll max-h-96 overflow-auto rounded-md bg-sunken px-3 py-2 font-mono text-[12px] whitespace-pre-wrap" data-testid="agent-integration">
            {shown.text || "This Integration is gone."}
          </pre>
        </Modal>
      )}
      {deleting && (
        <Modal
          open
          onOpenChange={(o) => !o && setDeleting(null)}
          title={`Delete ${deleting.name}?`}
          footer={
            <>
              <Button onClick={() => setDeleting(null)}>Cancel</Button>
              <Button variant="danger" onClick={() => void remove(deleting.kind, deleting.name)}>
                Delete
              </Button>
            </>
          }
        />
      )}
      {integrating && (
        <NewIntegrationDialog
          onClose={() => setIntegrating(false)}
          send={async (name, value, spec) => {
            const r = await createAgentIntegration(call, { origin, namespace, subject }, { name, value, spec });
            // Whatever happened, the list shows what is there now.
            reread();
            if (r.ok) setIntegrating(false);
            return r.ok ? { refusals: [], rolledBack: false } : { refusals: r.refusals.length ? r.refusals : ["The change was not made."], rolledBack: r.rolledBack };
          }}
        />
      )}
      {creating && (
        <NewSecret
          onClose={() => setCreating(false)}
          send={(name, value) =>
            call<StoreOutcome>("createAgentCredential", origin, namespace, subject, "secret", secretObject(name, "value", value))
              .then(outcome)
              .then(() => setCreating(false))
          }
        />
      )}
    </div>
  );
}

function NewSecret({ onClose, send }: { onClose: () => void; send: (name: string, value: string) => Promise<void> }) {
  const { report } = usePage();
  const [name, setName] = useState("");
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState(false);
  const submit = () => {
    setBusy(true);
    // The value is not kept once sent, whatever the answer.
    const v = value;
    setValue("");
    send(name, v)
      .catch(report)
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      open
      onOpenChange={(o) => !o && onClose()}
      title="New agent Secret"
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" busy={busy} disabled={!name || !value} onClick={submit}>
            Create
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <TextField label="Name" mono autoFocus value={name} onChange={setName} />
        <SecretField label="Value" value={value} onChange={setValue} />
      </div>
    </Modal>
  );
}

type Tried = { refusals: string[]; rolledBack: boolean };

function NewIntegrationDialog({ onClose, send }: { onClose: () => void; send: (name: string, value: string, spec: Record<string, unknown>) => Promise<Tried> }) {
  const [name, setName] = useState("");
  const [value, setValue] = useState("");
  const [spec, setSpec] = useState("{}");
  const [busy, setBusy] = useState(false);
  const [tried, setTried] = useState<Tried>({ refusals: [], rolledBack: false });
  const parsed = parseObject(spec);
  const submit = () => {
    if (!parsed) return;
    setBusy(true);
    setTried({ refusals: [], rolledBack: false });
    // The key is not kept once sent, whatever the answer.
    const v = value;
    setValue("");
    send(name, v, parsed as Record<string, unknown>)
      .then(setTried, (e: unknown) => setTried({ refusals: [e instanceof Error ? e.message : String(e)], rolledBack: false }))
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      open
      onOpenChange={(o) => !o && onClose()}
      title="New agent Integration"
      description="Its key is kept in a Secret of the same name, made first."
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" busy={busy} disabled={!name || !value || !parsed} onClick={submit}>
            Create
          </Button>
        </>
      }
    >
      <div className="space-y-3" data-testid="new-agent-integration">
        <TextField label="Name" mono autoFocus value={name} onChange={setName} />
        <SecretField label="Key" value={value} onChange={setValue} />
        <label className="block">
          <span className="mb-1 block text-xs font-medium text-ink-soft">Integration spec (YAML or JSON)</span>
          <textarea
            aria-label="Integration spec"
            value={spec}
            spellCheck={false}
            onChange={(e) => setSpec(e.target.value)}
            className="qm-scroll h-28 w-full resize-none rounded-md border border-line-strong bg-sunken/60 p-2.5 font-mono text-[12px] leading-relaxed outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
          />
        </label>
        {tried.refusals.map((r) => (
          <DialogError key={r} message={r} testId="new-agent-integration-refusal" />
        ))}
        {tried.rolledBack && (
          <p className="text-[12.5px] text-ink-soft" data-testid="new-agent-integration-rolled-back">
            Secret {name} rolled back
          </p>
        )}
      </div>
    </Modal>
  );
}

// A field for a secret: never shown, never offered for autofill.
function SecretField({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <label className="block">
      <span className="mb-1 block text-xs font-medium text-ink-soft">{label}</span>
      <input
        type="password"
        aria-label={label}
        autoComplete="off"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="h-8 w-full rounded-md border border-line-strong bg-surface px-2.5 font-mono text-[12.5px] outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
      />
    </label>
  );
}
