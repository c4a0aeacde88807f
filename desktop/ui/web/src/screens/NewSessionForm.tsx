// The new-session form: where the session runs (workstations and pools,
// with the error of a list that could not be read), the defaults of the
// chosen workstation's configuration, an optional copy of an existing
// session, every field of the request, and files attached to the prompt. On
// success it hands the new session to onCreated, which opens it.
//
//   <NewSessionForm call={call} copyFrom={{ ns: "team", name: "old" }}
//                   onCreated={(s) => go({ route: "sessions", ns: s.namespace, name: s.name })}
//                   onCancel={close} />

import { useEffect, useMemo, useRef, useState } from "react";
import { Button } from "../ui/primitives";
import { TextField } from "../ui/Modal";
import { AttachmentRows, useSessionAttachments } from "./SessionAttachments";
import type { PageCall } from "./SessionInputBox";
import {
  canCreate,
  createRequest,
  draftFromCopy,
  emptyDraft,
  targetOptions,
  withConfigurationDefaults,
  withTarget,
  type CreatedSession,
  type NewSessionDraft,
  type SessionTargets,
} from "./sessionWriteView";

export interface NewSessionFormProps {
  call: PageCall;
  /** A session to start from. */
  copyFrom?: { ns: string; name: string } | null;
  onCreated: (s: CreatedSession) => void;
  onCancel?: () => void;
}

const FIELDS: [keyof NewSessionDraft, string][] = [
  ["name", "Name"],
  ["workdir", "Working folder"],
  ["agent", "Agent"],
  ["model", "Model"],
  ["modelProvider", "Model provider"],
  ["effort", "Effort"],
  ["maxCost", "Spend cap"],
  ["maxDuration", "Longest run"],
  ["idleTimeout", "Idle time-out"],
  ["transcriptStore", "Transcript store"],
  ["startWorkstation", "Start the workstation"],
];

function message(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

export function NewSessionForm({ call, copyFrom, onCreated, onCancel }: NewSessionFormProps) {
  const [targets, setTargets] = useState<SessionTargets | null>(null);
  const [draft, setDraft] = useState<NewSessionDraft>(emptyDraft());
  const [touched, setTouched] = useState<Set<string>>(new Set());
  const [error, setError] = useState("");
  const [creating, setCreating] = useState(false);
  const options = useMemo(() => targetOptions(targets), [targets]);
  const attachments = useSessionAttachments(call);

  useEffect(() => {
    let live = true;
    call<SessionTargets>("sessionTargets")
      .then((t) => {
        if (!live) return;
        setTargets(t);
        setDraft((d) => (d.namespace ? d : { ...d, namespace: t.defaultNamespace }));
      })
      .catch((err) => live && setError(message(err)));
    return () => {
      live = false;
    };
  }, [call]);

  useEffect(() => {
    if (!copyFrom) return;
    let live = true;
    Promise.all([
      call("sessionCopySource", copyFrom.ns, copyFrom.name),
      call("sessionCopyInputs", copyFrom.ns, copyFrom.name),
    ])
      .then(([source, inputs]) => {
        if (!live) return;
        setDraft(draftFromCopy(source, inputs));
        setTouched(new Set(["workdir", "agent", "model", "modelProvider", "effort", "maxCost", "maxDuration", "idleTimeout", "transcriptStore"]));
      })
      .catch((err) => live && setError(message(err)));
    return () => {
      live = false;
    };
  }, [call, copyFrom]);

  // Only the configuration of the latest choice may fill the defaults: an
  // earlier workstation's answer arriving late is dropped.
  const choice = useRef(0);
  // What was typed while the read was out counts too, not just what was typed before it.
  const typed = useRef(touched);
  typed.current = touched;
  const chooseTarget = (key: string) => {
    const o = options.find((x) => `${x.kind}:${x.key}` === key);
    if (!o) return;
    const mine = ++choice.current;
    setDraft((d) => withTarget(d, o));
    if (o.kind !== "workstation") return;
    call("sessionTargetConfiguration", o.namespace, o.name)
      .then((effective) => mine === choice.current && setDraft((d) => withConfigurationDefaults(d, effective, typed.current)))
      .catch((err) => mine === choice.current && setError(message(err)));
  };
  const set = (k: keyof NewSessionDraft, v: string) => {
    setTouched((t) => new Set(t).add(k));
    setDraft((d) => ({ ...d, [k]: v }));
  };
  const create = async () => {
    setCreating(true);
    setError("");
    try {
      const created = await call<CreatedSession>("createSession", createRequest({ ...draft, attachments: attachments.ids }));
      attachments.sent();
      onCreated(created);
    } catch (err) {
      setError(message(err));
    } finally {
      setCreating(false);
    }
  };
  const chosen = draft.pool ? `pool:${draft.namespace}/${draft.pool}` : draft.workstation ? `workstation:${draft.namespace}/${draft.workstation}` : "";

  return (
    <form data-testid="new-session" className="flex flex-col gap-3 p-4" onSubmit={(e) => e.preventDefault()}>
      <label className="block">
        <span className="mb-1 block text-xs font-medium text-ink-soft">Runs on</span>
        <select
          data-testid="new-session-target"
          value={chosen}
          onChange={(e) => chooseTarget(e.target.value)}
          className="h-8 w-full rounded-md border border-line-strong bg-surface px-2 text-[13.5px]"
        >
          <option value="">{targets ? "Choose a workstation or a pool" : "Reading…"}</option>
          {options.map((o) => (
            <option key={`${o.kind}:${o.key}`} value={`${o.kind}:${o.key}`}>
              {o.kind === "pool" ? `${o.key} (pool)` : o.key}
            </option>
          ))}
        </select>
      </label>
      {targets?.workstationsError && (
        <p data-testid="new-session-workstations-error" className="text-[13px] text-error">
          {targets.workstationsError}
        </p>
      )}
      {targets?.poolsError && (
        <p data-testid="new-session-pools-error" className="text-[13px] text-error">
          {targets.poolsError}
        </p>
      )}
      <TextField label="Namespace" value={draft.namespace} onChange={(v) => set("namespace", v)} mono />
      <div className="block" {...attachments.dropTarget}>
      <label className="block">
        <span className="mb-1 block text-xs font-medium text-ink-soft">Prompt</span>
        <textarea
          value={draft.prompt}
          rows={5}
          onChange={(e) => set("prompt", e.target.value)}
          className="w-full resize-y rounded-md border border-line-strong bg-surface p-2 text-[13.5px] outline-none focus:border-accent"
        />
      </label>
      <AttachmentRows attachments={attachments} />
      </div>
      <div className="grid grid-cols-2 gap-3">
        {FIELDS.map(([k, label]) => (
          <TextField key={k} label={label} value={draft[k] as string} onChange={(v) => set(k, v)} />
        ))}
      </div>
      {error && (
        <p role="alert" data-testid="new-session-error" className="text-[13px] text-error">
          {error}
        </p>
      )}
      <div className="flex justify-end gap-2">
        {onCancel && <Button onClick={onCancel}>Cancel</Button>}
        <Button variant="primary" busy={creating} disabled={!canCreate(draft) || attachments.uploading} onClick={() => void create()}>
          Start session
        </Button>
      </div>
    </form>
  );
}
