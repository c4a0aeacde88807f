// The Credentials page: the Secrets, Integrations and workstations of the
// signed-in control plane's default store and of this computer's own store.
// Secret values are write-only: typed, sent once, cleared, never shown.

import { CircleAlert, KeyRound, Plus, RefreshCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { usePage } from "../app/context";
import { Modal, TextField } from "../ui/Modal";
import { Button, Card, SectionTitle, StatusPill } from "../ui/primitives";
import type { CredentialView, KeptParts, SecretReferences, StoreObject, StoreOutcome, Who } from "./storesView";
import { createCredentialCall, credentialScope, editableObject, nameOf, parseObject, referencesSentence, secretObject, withKeptParts } from "./storesView";
import { GitHubSection } from "./GitHubSection";

type Dialog =
  | { kind: "create"; scope: Who; thisDevice: boolean }
  | { kind: "replace"; scope: Who; name: string }
  | { kind: "integration"; scope: Who; name: string }
  | { kind: "references"; scope: Who; name: string }
  | { kind: "delete"; scope: Who; what: "secret" | "integration"; name: string; origin: string };

export function Credentials() {
  const { call, report } = usePage();
  const [view, setView] = useState<CredentialView | null>(null);
  const [dialog, setDialog] = useState<Dialog | null>(null);
  const read = useCallback(() => {
    call<CredentialView>("credentials").then(setView, report);
  }, [call, report]);
  useEffect(read, [read]);
  const done = () => {
    setDialog(null);
    read();
  };

  return (
    <div className="mx-auto w-full max-w-[1100px] space-y-6 px-6 py-5" data-testid="credentials">
      <div className="flex justify-end">
        <Button size="sm" icon={<RefreshCw className="size-3.5" />} onClick={read}>
          Refresh
        </Button>
      </div>
      {!view && <Card className="px-5 py-10 text-center text-[13.5px] text-ink-faint">Reading your credentials…</Card>}
      {view && <Store view={view} open={setDialog} />}
      {view?.local && <Store view={view.local} open={setDialog} />}
      <GitHubSection />
      {dialog?.kind === "create" && (
        <CreateDialog scope={dialog.scope} thisDevice={dialog.thisDevice} onClose={() => setDialog(null)} onDone={done} />
      )}
      {dialog?.kind === "replace" && (
        <ReplaceDialog scope={dialog.scope} name={dialog.name} onClose={() => setDialog(null)} onDone={done} />
      )}
      {dialog?.kind === "integration" && (
        <IntegrationDialog scope={dialog.scope} name={dialog.name} onClose={() => setDialog(null)} onDone={done} />
      )}
      {dialog?.kind === "references" && (
        <ReferencesDialog scope={dialog.scope} name={dialog.name} onClose={() => setDialog(null)} />
      )}
      {dialog?.kind === "delete" && <DeleteDialog d={dialog} onClose={() => setDialog(null)} onDone={done} />}
    </div>
  );
}

function Store({ view, open }: { view: CredentialView; open: (d: Dialog) => void }) {
  const scope = credentialScope(view);
  const where = view.thisDevice ? "This computer" : `${view.origin ?? ""} · ${view.namespace}`;
  return (
    <section className="space-y-3" data-testid="credential-store" data-origin={view.origin ?? ""}>
      <div className="flex items-center gap-3">
        <SectionTitle>{where}</SectionTitle>
        <span className="flex-1" />
        {scope && (
          <Button size="sm" variant="primary" icon={<Plus className="size-3.5" />} onClick={() => open({ kind: "create", scope, thisDevice: !!view.thisDevice })}>
            New credential
          </Button>
        )}
      </div>
      {(view.title || view.sentence) && (
        <Card className="flex items-start gap-3 px-5 py-3 text-[13.5px]" role={view.ok ? undefined : "alert"} data-testid="credential-note">
          {!view.ok && <CircleAlert aria-hidden className="mt-0.5 size-4 shrink-0 text-error" />}
          <div className="min-w-0">
            {view.title && <div className="font-medium">{view.title}</div>}
            {view.sentence && <div className="text-ink-soft">{view.sentence}</div>}
          </div>
        </Card>
      )}
      {view.unreadTitle && (
        <Card className="px-5 py-3 text-[13.5px]" role="alert">
          <div className="font-medium">{view.unreadTitle}</div>
          {view.unread && <div className="text-ink-soft">{view.unread}</div>}
        </Card>
      )}
      {scope && view.secrets && (
        <Rows title="Secrets" rows={view.secrets} empty="No Secrets yet">
          {(s) => (
            <>
              <Button size="sm" onClick={() => open({ kind: "replace", scope, name: nameOf(s) })}>
                Replace value
              </Button>
              <Button size="sm" onClick={() => open({ kind: "references", scope, name: nameOf(s) })}>
                Where used
              </Button>
              <Button
                size="sm"
                variant="ghost"
                onClick={() => open({ kind: "delete", scope, what: "secret", name: nameOf(s), origin: s.metadata?.origin ?? "" })}
              >
                Delete
              </Button>
            </>
          )}
        </Rows>
      )}
      {scope && view.integrations && (
        <Rows title="Integrations" rows={view.integrations} empty="No Integrations yet">
          {(i) => (
            <>
              <Button size="sm" onClick={() => open({ kind: "integration", scope, name: nameOf(i) })}>
                Edit
              </Button>
              <Button
                size="sm"
                variant="ghost"
                onClick={() => open({ kind: "delete", scope, what: "integration", name: nameOf(i), origin: i.metadata?.origin ?? "" })}
              >
                Delete
              </Button>
            </>
          )}
        </Rows>
      )}
      {scope && view.workstations && view.workstations.length > 0 && (
        <Card className="divide-y divide-line" data-testid="credential-workstations">
          {view.workstations.map((w) => {
            const st = view.workstationStatus?.[nameOf(w)];
            return (
              <div key={nameOf(w)} className="flex items-center gap-3 px-5 py-2 text-[13.5px]">
                <span className="min-w-0 flex-1 truncate">{nameOf(w)}</span>
                {st && <StatusPill tint={st.tint} label={st.label} />}
              </div>
            );
          })}
        </Card>
      )}
    </section>
  );
}

function Rows({
  title,
  rows,
  empty,
  children,
}: {
  title: string;
  rows: StoreObject[];
  empty: string;
  children: (o: StoreObject) => React.ReactNode;
}) {
  return (
    <Card className="divide-y divide-line" data-testid={`credential-${title.toLowerCase()}`}>
      <div className="px-5 py-2 text-[12.5px] font-medium text-ink-soft">{title}</div>
      {rows.length === 0 && <div className="px-5 py-3 text-[13.5px] text-ink-faint">{empty}</div>}
      {rows.map((o) => (
        <div key={`${o.metadata?.origin ?? ""}/${nameOf(o)}`} className="flex items-center gap-2 px-5 py-2" data-testid="credential-row">
          <KeyRound aria-hidden className="size-4 text-ink-faint" />
          <span className="min-w-0 flex-1 truncate text-[13.5px]">{nameOf(o)}</span>
          {children(o)}
        </div>
      ))}
    </Card>
  );
}

function Refusal({ outcome }: { outcome: StoreOutcome | null }) {
  if (!outcome || outcome.ok || !outcome.refusal) return null;
  return (
    <p role="alert" className="mt-3 text-[13px] text-error" data-testid="refusal">
      {outcome.refusal}
    </p>
  );
}

function SecretField({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <label className="block">
      <span className="mb-1 block text-xs font-medium text-ink-soft">Value</span>
      <input
        type="password"
        autoComplete="off"
        value={value}
        onChange={(e) => onChange(e.target.value)}
        data-testid="secret-value"
        className="h-8 w-full rounded-md border border-line-strong bg-surface px-2.5 font-mono text-[12.5px] outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
      />
    </label>
  );
}

function CreateDialog({
  scope,
  thisDevice,
  onClose,
  onDone,
}: {
  scope: Who;
  thisDevice: boolean;
  onClose: () => void;
  onDone: () => void;
}) {
  const { call, report } = usePage();
  const [kind, setKind] = useState<"secret" | "integration">("secret");
  const [name, setName] = useState("");
  const [namespace, setNamespace] = useState(scope.namespace);
  const [key, setKey] = useState("value");
  const [value, setValue] = useState("");
  const [spec, setSpec] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<StoreOutcome | null>(null);
  const send = () => {
    const object =
      kind === "secret"
        ? secretObject(name.trim(), key.trim(), value)
        : { kind: "Integration", metadata: { name: name.trim() }, spec: (parseObject(spec) ?? {}) as Record<string, unknown> };
    setValue("");
    setBusy(true);
    const [fn, ...args] = createCredentialCall(scope, thisDevice, namespace, kind, object);
    call<StoreOutcome>(fn, ...args)
      .then((o) => (o.ok ? onDone() : setOutcome(o)), report)
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      open
      onOpenChange={(o) => !o && onClose()}
      title="New credential"
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" busy={busy} disabled={!name.trim()} onClick={send} data-testid="create-credential">
            Create
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <label className="block">
          <span className="mb-1 block text-xs font-medium text-ink-soft">Kind</span>
          <select
            value={kind}
            onChange={(e) => setKind(e.target.value as "secret" | "integration")}
            className="h-8 w-full rounded-md border border-line-strong bg-surface px-2 text-[13.5px]"
            data-testid="credential-kind"
          >
            <option value="secret">Secret</option>
            <option value="integration">Integration</option>
          </select>
        </label>
        <TextField label="Name" value={name} onChange={setName} autoFocus mono />
        {!thisDevice && <TextField label="Namespace" value={namespace} onChange={setNamespace} mono />}
        {kind === "secret" ? (
          <>
            <TextField label="Key" value={key} onChange={setKey} mono />
            <SecretField value={value} onChange={setValue} />
          </>
        ) : (
          <Editor label="Spec (YAML)" value={spec} onChange={setSpec} />
        )}
      </div>
      {!name.trim() && (
        <p className="mt-2 text-[13px] text-ink-soft" data-testid="create-hint">
          Give the credential a name; Create is offered once it has one.
        </p>
      )}
      <Refusal outcome={outcome} />
    </Modal>
  );
}

function ReplaceDialog({ scope, name, onClose, onDone }: { scope: Who; name: string; onClose: () => void; onDone: () => void }) {
  const { call, report } = usePage();
  const [key, setKey] = useState("value");
  const [value, setValue] = useState("");
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<StoreOutcome | null>(null);
  const send = () => {
    const object = secretObject(name, key.trim(), value, scope.namespace);
    setValue("");
    setBusy(true);
    call<StoreOutcome>("updateCredentialSecret", object, scope)
      .then((o) => (o.ok ? onDone() : setOutcome(o)), report)
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      open
      onOpenChange={(o) => !o && onClose()}
      title={`Replace the value of ${name}`}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" busy={busy} onClick={send} data-testid="replace-secret">
            Replace
          </Button>
        </>
      }
    >
      <div className="space-y-3">
        <TextField label="Key" value={key} onChange={setKey} mono />
        <SecretField value={value} onChange={setValue} />
      </div>
      <Refusal outcome={outcome} />
    </Modal>
  );
}

export function Editor({ label, value, onChange }: { label: string; value: string; onChange: (v: string) => void }) {
  return (
    <label className="block">
      <span className="mb-1 block text-xs font-medium text-ink-soft">{label}</span>
      <textarea
        value={value}
        spellCheck={false}
        onChange={(e) => onChange(e.target.value)}
        data-testid="object-editor"
        className="h-56 w-full rounded-md border border-line-strong bg-surface p-2.5 font-mono text-[12.5px] outline-none focus:border-accent focus:ring-2 focus:ring-accent/25"
      />
    </label>
  );
}

function IntegrationDialog({ scope, name, onClose, onDone }: { scope: Who; name: string; onClose: () => void; onDone: () => void }) {
  const { call, report } = usePage();
  const [text, setText] = useState<string | null>(null);
  const [kept, setKept] = useState<KeptParts | undefined>(undefined);
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<StoreOutcome | null>(null);
  useEffect(() => {
    call<{ object: StoreObject | null }>("credentialIntegration", name, scope).then((a) => {
      if (!a.object) return setText("");
      const e = editableObject(a.object);
      setKept(e.kept);
      setText(e.text);
    }, report);
  }, [call, report, name, scope]);
  const send = () => {
    setBusy(true);
    call<StoreOutcome>("updateCredentialIntegration", withKeptParts(parseObject(text ?? ""), kept) ?? {}, scope)
      .then((o) => (o.ok ? onDone() : setOutcome(o)), report)
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      open
      wide
      onOpenChange={(o) => !o && onClose()}
      title={`Edit ${name}`}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" busy={busy} disabled={text === null} onClick={send}>
            Save
          </Button>
        </>
      }
    >
      {text === null ? <div className="text-[13.5px] text-ink-faint">Reading…</div> : <Editor label="Integration" value={text} onChange={setText} />}
      <Refusal outcome={outcome} />
    </Modal>
  );
}

function ReferencesDialog({ scope, name, onClose }: { scope: Who; name: string; onClose: () => void }) {
  const { call } = usePage();
  const [refs, setRefs] = useState<SecretReferences | null>(null);
  useEffect(() => {
    call<SecretReferences>("credentialSecretReferences", name, scope).then(setRefs, () => setRefs({ ok: false }));
  }, [call, name, scope]);
  const said = refs ? referencesSentence(refs) : "";
  return (
    <Modal open wide onOpenChange={(o) => !o && onClose()} title={`Where ${name} is used`} footer={<Button onClick={onClose}>Close</Button>}>
      {!refs && <div className="text-[13.5px] text-ink-faint">Reading…</div>}
      {said && (
        <p className={refs?.ok ? "text-[13.5px] text-ink-soft" : "text-[13.5px] text-error"} role={refs?.ok ? undefined : "alert"} data-testid="references-said">
          {said}
        </p>
      )}
      {refs?.ok && (
        <ul className="space-y-1 text-[13.5px]" data-testid="references">
          {(refs.references ?? []).map((r) => (
            <li key={`${r.kind}/${r.name}/${r.variable}`}>
              <span className="font-medium">{r.kind}</span> {r.name} · <span className="font-mono">{r.variable}</span>
            </li>
          ))}
          {(refs.workstations ?? []).map((w) => (
            <li key={`ws/${nameOf(w)}`} className="text-ink-soft">
              Workstation {nameOf(w)}
            </li>
          ))}
        </ul>
      )}
    </Modal>
  );
}

function DeleteDialog({
  d,
  onClose,
  onDone,
}: {
  d: Extract<Dialog, { kind: "delete" }>;
  onClose: () => void;
  onDone: () => void;
}) {
  const { call, report } = usePage();
  const [busy, setBusy] = useState(false);
  const [outcome, setOutcome] = useState<StoreOutcome | null>(null);
  const send = () => {
    setBusy(true);
    call<StoreOutcome>("deleteCredential", d.what, d.name, d.origin, d.scope)
      .then((o) => (o.ok ? onDone() : setOutcome(o)), report)
      .finally(() => setBusy(false));
  };
  return (
    <Modal
      open
      onOpenChange={(o) => !o && onClose()}
      title={`Delete ${d.name}?`}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="danger" busy={busy} onClick={send}>
            Delete
          </Button>
        </>
      }
    >
      <Refusal outcome={outcome} />
    </Modal>
  );
}
