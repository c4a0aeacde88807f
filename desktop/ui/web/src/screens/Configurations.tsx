// The Configurations page: the workstation configurations of the store the
// core names ("configurationScope"), one namespace or all, with a dry run
// before every create and update, deletes, what the signed-in subject may
// do there, and the related workstations, Secrets, Grants and Groups. Every
// call names the store this page shows, first, so a store that changed
// meanwhile is refused by the core rather than acted on.

import { CircleAlert, FileCog, Plus, RefreshCw, ShieldCheck } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { usePage } from "../app/context";
import type { CallName } from "../bridge/calls";
import { Modal } from "../ui/Modal";
import { Button, Card, cx, SectionTitle } from "../ui/primitives";
import { Editor } from "./Credentials";
import type { ConfigScope, ConfigView, KeptParts, Rows, StoreObject, StoreOutcome } from "./storesView";
import { editableObject, keyOf, nameOf, parseObject, scopedArgs, secretObject, withKeptParts } from "./storesView";

const TEMPLATE = `metadata:
  name: my-config
spec:
  selector: {}
`;

/** Sends fn with the store this page shows first; null when there is none. */
function useScopedCall(scope: ConfigScope | null) {
  const { call } = usePage();
  return useCallback(
    <T,>(fn: CallName, ...args: unknown[]): Promise<T> | null => {
      const a = scopedArgs(scope, ...args);
      return a ? call<T>(fn, ...a) : null;
    },
    [call, scope],
  );
}

type Editing = { mode: "create" | "update"; text: string; kept?: KeptParts };

export function Configurations() {
  const { call, report } = usePage();
  const [scope, setScope] = useState<ConfigScope | null>(null);
  const [all, setAll] = useState(false);
  const [view, setView] = useState<ConfigView | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [deleting, setDeleting] = useState<StoreObject | null>(null);
  const [access, setAccess] = useState<string | null>(null);
  const [opening, setOpening] = useState("");
  const scoped = useScopedCall(scope);
  // The row's copy may be older than the store's: an update sends the
  // version it was read at, so the editor starts from a fresh read.
  const edit = (c: StoreObject) => {
    const key = keyOf(c);
    const read = scoped<StoreOutcome>("configuration", c.metadata?.namespace ?? "", nameOf(c));
    if (!read) return;
    setOpening(key);
    read
      .then((o) => {
        if (o.ok && o.object) setEditing({ mode: "update", ...editableObject(o.object) });
        else report(new Error(o.refusal || "This configuration could not be read."));
      }, report)
      .finally(() => setOpening(""));
  };

  const readScope = useCallback(() => {
    call<ConfigScope>("configurationScope").then(setScope, report);
  }, [call, report]);
  useEffect(readScope, [readScope]);
  const readList = useCallback(() => {
    scoped<ConfigView>(all ? "allConfigurations" : "configurations", "")?.then(setView, report);
  }, [scoped, all, report]);
  useEffect(readList, [readList]);
  const showAccess = () => {
    scoped<StoreOutcome & { access?: { subject: string; namespaces?: Record<string, unknown> } }>("configurationAccess")?.then(
      (a) => setAccess(a.ok && a.access ? `${a.access.subject}: ${Object.keys(a.access.namespaces ?? {}).join(", ")}` : (a.refusal ?? "")),
      report,
    );
  };

  return (
    <div className="mx-auto w-full max-w-[1100px] space-y-5 px-6 py-5" data-testid="configurations">
      {scope && (scope.title || scope.sentence) && (
        <Card className="flex items-start gap-3 px-5 py-3 text-[13.5px]" role={scope.ok ? undefined : "alert"} data-testid="config-scope">
          {!scope.ok && <CircleAlert aria-hidden className="mt-0.5 size-4 shrink-0 text-error" />}
          <div>
            {scope.title && <div className="font-medium">{scope.title}</div>}
            {scope.sentence && <div className="text-ink-soft">{scope.sentence}</div>}
          </div>
        </Card>
      )}
      {scope?.ok && (
        <div className="flex flex-wrap items-center gap-2">
          <SectionTitle>{scope.thisDevice ? "This computer" : `${scope.target?.origin} · ${scope.target?.namespace}`}</SectionTitle>
          <span className="flex-1" />
          {!scope.thisDevice && (
            <label className="flex items-center gap-1.5 text-[13px] text-ink-soft">
              <input type="checkbox" checked={all} onChange={(e) => setAll(e.target.checked)} data-testid="all-namespaces" />
              All namespaces
            </label>
          )}
          <Button size="sm" icon={<ShieldCheck className="size-3.5" />} onClick={showAccess}>
            My access
          </Button>
          <Button
            size="sm"
            icon={<RefreshCw className="size-3.5" />}
            onClick={() => {
              readScope();
              readList();
            }}
          >
            Refresh
          </Button>
          <Button size="sm" variant="primary" icon={<Plus className="size-3.5" />} onClick={() => setEditing({ mode: "create", text: TEMPLATE })} data-testid="new-config">
            New configuration
          </Button>
        </div>
      )}
      {access !== null && (
        <Card className="px-5 py-3 text-[13.5px]" data-testid="config-access">
          {access}
        </Card>
      )}
      {view && !view.ok && (
        <Card className="px-5 py-3 text-[13.5px]" role="alert" data-testid="config-list-error">
          <div className="font-medium">{view.title}</div>
          <div className="text-ink-soft">{view.sentence}</div>
        </Card>
      )}
      {view?.ok && (
        <Card className="divide-y divide-line" data-testid="config-list">
          {(view.items ?? []).length === 0 && <div className="px-5 py-3 text-[13.5px] text-ink-faint">No configurations yet</div>}
          {(view.items ?? []).map((c) => (
            <div key={keyOf(c)} className="flex items-center gap-2 px-5 py-2" data-testid="config-row">
              <FileCog aria-hidden className="size-4 text-ink-faint" />
              <span className="min-w-0 flex-1 truncate text-[13.5px]">
                {view.allNamespaces && <span className="text-ink-faint">{c.metadata?.namespace}/</span>}
                {nameOf(c)}
              </span>
              <Button size="sm" busy={opening === keyOf(c)} disabled={opening !== ""} onClick={() => edit(c)}>
                Edit
              </Button>
              <Button size="sm" variant="ghost" onClick={() => setDeleting(c)}>
                Delete
              </Button>
            </div>
          ))}
        </Card>
      )}
      {editing && (
        <ConfigEditor
          editing={editing}
          scope={scope}
          onClose={() => setEditing(null)}
          onDone={() => {
            setEditing(null);
            readList();
          }}
        />
      )}
      {deleting && (
        <DeleteConfig
          config={deleting}
          scope={scope}
          onClose={() => setDeleting(null)}
          onDone={() => {
            setDeleting(null);
            readList();
          }}
        />
      )}
    </div>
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

function ConfigEditor({
  editing,
  scope,
  onClose,
  onDone,
}: {
  editing: Editing;
  scope: ConfigScope | null;
  onClose: () => void;
  onDone: () => void;
}) {
  const { report } = usePage();
  const scoped = useScopedCall(scope);
  const [text, setText] = useState(editing.text);
  // The text whose dry run passed: only that text may be written.
  const [checked, setChecked] = useState<string | null>(null);
  const [outcome, setOutcome] = useState<StoreOutcome | null>(null);
  const [busy, setBusy] = useState(false);
  const object = parseObject(text);
  const run = (fn: CallName, after: (o: StoreOutcome) => void) => {
    const sent = scoped<StoreOutcome>(fn, withKeptParts(object, editing.kept) ?? {});
    if (!sent) return;
    setBusy(true);
    sent
      .then((o) => {
        setOutcome(o);
        after(o);
      }, report)
      .finally(() => setBusy(false));
  };
  const create = editing.mode === "create";
  return (
    <Modal
      open
      wide
      onOpenChange={(o) => !o && onClose()}
      title={create ? "New configuration" : `Edit ${object ? nameOf(object) : ""}`}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button
            busy={busy}
            disabled={!object}
            onClick={() => run(create ? "dryRunCreateConfiguration" : "dryRunUpdateConfiguration", (o) => setChecked(o.ok ? text : null))}
            data-testid="dry-run"
          >
            Check
          </Button>
          <Button
            variant="primary"
            busy={busy}
            disabled={checked !== text}
            onClick={() => run(create ? "createConfiguration" : "updateConfiguration", (o) => o.ok && onDone())}
            data-testid="write-config"
          >
            {create ? "Create" : "Save"}
          </Button>
        </>
      }
    >
      <Editor label="Configuration (YAML or JSON)" value={text} onChange={setText} />
      {editing.kept && <p className="mt-1 text-[12.5px] text-ink-faint">The store keeps its own records of this configuration (its version and identity); saving sends them back unchanged.</p>}
      <p className={cx("mt-2 text-[13px]", outcome?.ok && checked === text ? "text-running" : "text-ink-soft")} data-testid={outcome?.ok && checked === text ? "dry-run-ok" : "write-hint"}>
        {checkSentence(object !== null, checked === text, outcome?.ok === true, create)}
      </p>
      <Refusal outcome={outcome} />
      <Related scope={scope} namespace={object?.metadata?.namespace ?? ""} />
    </Modal>
  );
}

/**
 * What stands between the text and its write: the check has to pass on
 * this very text first.
 */
export function checkSentence(reads: boolean, checkedThis: boolean, passed: boolean, create: boolean): string {
  if (!reads) return "The text does not read as a configuration object yet.";
  if (checkedThis && passed) return `The check passed: the control plane accepts this configuration as written. ${create ? "Create" : "Save"} writes it.`;
  if (checkedThis) return "";
  return `Check the configuration first; ${create ? "Create" : "Save"} is offered once the check passes on this text.`;
}

/** The objects a configuration works with, read when asked for. */
function Related({ scope, namespace }: { scope: ConfigScope | null; namespace: string }) {
  const { report } = usePage();
  const scoped = useScopedCall(scope);
  const [shown, setShown] = useState<{ what: string; rows: Rows } | null>(null);
  const [review, setReview] = useState<string | null>(null);
  const [grant, setGrant] = useState<StoreOutcome | null>(null);
  const showGrant = (name: string) =>
    scoped<StoreOutcome>("configurationGrant", namespace, name)?.then(setGrant, report);
  const pickers: [string, CallName, unknown[]][] = [
    ["Workstations", "configurationWorkstations", [namespace, false]],
    ["Secrets", "configurationSecrets", [namespace]],
  ];
  if (!scope?.thisDevice) {
    pickers.push(["Grants", "configurationGrants", [namespace]], ["Groups", "configurationGroups", []]);
  }
  const reviewSecret = (name: string) => {
    const subject = scope?.target?.subject ?? "";
    scoped<StoreOutcome & { review?: { allowed: string[] | null; denied: string[] | null } }>(
      "configurationSecretReview",
      namespace,
      name,
      [subject],
    )?.then((r) => setReview(r.ok && r.review ? (r.review.allowed ?? []).join(", ") || "—" : (r.refusal ?? "")), report);
  };
  return (
    <div className="mt-4 space-y-2" data-testid="config-related">
      <div className="flex flex-wrap gap-2">
        {pickers.map(([what, fn, args]) => (
          <Button
            key={fn}
            size="sm"
            onClick={() => {
              setGrant(null);
              scoped<Rows>(fn, ...args)?.then((rows) => setShown({ what, rows }), report);
            }}
          >
            {what}
          </Button>
        ))}
      </div>
      {shown && (
        <div className="rounded-md border border-line px-3 py-2 text-[13px]" data-testid="related-rows">
          <div className="mb-1 text-[12px] font-medium text-ink-faint" data-testid="related-title">
            {`${shown.what} in ${namespace && shown.what !== "Groups" ? `the namespace ${namespace}` : "this store"}`}
          </div>
          {!shown.rows.ok && <div className="text-error">{shown.rows.refusal || `The ${shown.what.toLowerCase()} could not be read.`}</div>}
          {shown.rows.ok && (shown.rows.items ?? []).length === 0 && (
            <div className="text-ink-soft" data-testid="related-none">
              {`No ${shown.what.toLowerCase()} in ${namespace && shown.what !== "Groups" ? `the namespace ${namespace}` : "this store"} yet.`}
            </div>
          )}
          {(shown.rows.items ?? []).map((o) => (
            <div key={keyOf(o)} className="flex items-center gap-2 py-0.5">
              <span className="min-w-0 flex-1 truncate font-mono text-[12.5px]">{nameOf(o)}</span>
              {shown.what === "Secrets" && (
                <Button size="sm" variant="ghost" onClick={() => reviewSecret(nameOf(o))}>
                  Who may read
                </Button>
              )}
              {shown.what === "Grants" && (
                <Button size="sm" variant="ghost" onClick={() => showGrant(nameOf(o))}>
                  Show
                </Button>
              )}
            </div>
          ))}
          {review !== null && <div className="mt-1 text-ink-soft">{review}</div>}
          {shown.what === "Grants" && grant && (
            <div className="mt-1" data-testid="grant-shown">
              {grant.ok && grant.object ? (
                <pre className="max-h-48 overflow-auto rounded-md bg-sunken p-2 font-mono text-[12px]">
                  {JSON.stringify(grant.object.spec ?? {}, null, 2)}
                </pre>
              ) : (
                <Refusal outcome={grant} />
              )}
            </div>
          )}
          {shown.what === "Grants" && (
            <NewGrant
              scope={scope}
              namespace={namespace}
              onMade={() => scoped<Rows>("configurationGrants", namespace)?.then((rows) => setShown({ what: "Grants", rows }), report)}
            />
          )}
          {shown.what === "Secrets" && (
            <NewSecret
              scope={scope}
              namespace={namespace}
              onMade={() => scoped<Rows>("configurationSecrets", namespace)?.then((rows) => setShown({ what: "Secrets", rows }), report)}
            />
          )}
        </div>
      )}
    </div>
  );
}

const GRANT_TEMPLATE = `metadata:
  name: my-grant
spec: {}
`;

/** A Grant of the control plane, written as YAML or JSON and sent as typed. */
function NewGrant({ scope, namespace, onMade }: { scope: ConfigScope | null; namespace: string; onMade: () => void }) {
  const { report } = usePage();
  const scoped = useScopedCall(scope);
  const [text, setText] = useState(GRANT_TEMPLATE);
  const [outcome, setOutcome] = useState<StoreOutcome | null>(null);
  const object = parseObject(text);
  const send = () => {
    if (!object) return;
    const metadata = { ...(object.metadata ?? {}), ...(namespace && !object.metadata?.namespace ? { namespace } : {}) };
    scoped<StoreOutcome>("createConfigurationGrant", { ...object, metadata })?.then((o) => {
      setOutcome(o);
      if (o.ok) {
        setText(GRANT_TEMPLATE);
        onMade();
      }
    }, report);
  };
  return (
    <div className="mt-2 space-y-2 border-t border-line pt-2" data-testid="new-config-grant">
      <Editor label="New Grant (YAML or JSON)" value={text} onChange={setText} />
      <Button size="sm" disabled={!object} onClick={send}>
        Add Grant
      </Button>
      <Refusal outcome={outcome} />
    </div>
  );
}

/** A Secret made for a configuration to use; its value is sent once and cleared. */
function NewSecret({ scope, namespace, onMade }: { scope: ConfigScope | null; namespace: string; onMade: () => void }) {
  const { report } = usePage();
  const scoped = useScopedCall(scope);
  const [name, setName] = useState("");
  const [value, setValue] = useState("");
  const [outcome, setOutcome] = useState<StoreOutcome | null>(null);
  const send = () => {
    const sent = scoped<StoreOutcome>("createConfigurationSecret", secretObject(name.trim(), "value", value, namespace || undefined));
    setValue("");
    sent?.then((o) => {
      setOutcome(o);
      if (o.ok) {
        setName("");
        onMade();
      }
    }, report);
  };
  return (
    <div className="mt-2 flex items-center gap-2 border-t border-line pt-2" data-testid="new-config-secret">
      <input
        aria-label="New Secret name"
        value={name}
        spellCheck={false}
        onChange={(e) => setName(e.target.value)}
        className="h-7 w-40 rounded-md border border-line-strong bg-surface px-2 font-mono text-[12.5px]"
      />
      <input
        aria-label="New Secret value"
        type="password"
        autoComplete="off"
        value={value}
        onChange={(e) => setValue(e.target.value)}
        className="h-7 min-w-0 flex-1 rounded-md border border-line-strong bg-surface px-2 font-mono text-[12.5px]"
      />
      <Button size="sm" disabled={!name.trim()} onClick={send}>
        Add Secret
      </Button>
      <Refusal outcome={outcome} />
    </div>
  );
}

function DeleteConfig({
  config,
  scope,
  onClose,
  onDone,
}: {
  config: StoreObject;
  scope: ConfigScope | null;
  onClose: () => void;
  onDone: () => void;
}) {
  const { report } = usePage();
  const scoped = useScopedCall(scope);
  const [outcome, setOutcome] = useState<StoreOutcome | null>(null);
  const send = () =>
    scoped<StoreOutcome>("deleteConfiguration", config.metadata?.namespace ?? "", nameOf(config))?.then(
      (o) => (o.ok ? onDone() : setOutcome(o)),
      report,
    );
  return (
    <Modal
      open
      onOpenChange={(o) => !o && onClose()}
      title={`Delete ${nameOf(config)}?`}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="danger" onClick={send}>
            Delete
          </Button>
        </>
      }
    >
      <Refusal outcome={outcome} />
    </Modal>
  );
}
