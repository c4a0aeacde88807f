// What the Credentials and Configurations screens read from their page
// calls, and the rules they keep: a configuration call always names, first,
// the store the screen shows (the target of "configurationScope"), so the
// core can refuse a call meant for a store that changed; a credential call
// names the store of the section it came from. Values typed into a field are
// sent once and never kept.

import { parse as parseYAML, stringify as stringifyYAML } from "yaml";
import type { CallName } from "../bridge/calls";

/** A store as the core names it. */
export interface Who {
  origin: string;
  namespace: string;
  subject: string;
  consoleUrl: string;
}

export interface StoreObject {
  apiVersion?: string;
  kind?: string;
  metadata?: {
    name?: string;
    namespace?: string;
    origin?: string;
    resourceVersion?: string;
    annotations?: Record<string, string>;
    labels?: Record<string, string>;
  };
  spec?: Record<string, unknown>;
  status?: Record<string, unknown>;
}

/** The answer of every write (and of configuration reads). */
export interface StoreOutcome {
  ok: boolean;
  signedOut?: boolean;
  refusal?: string;
  refused?: boolean;
  lost?: boolean;
  notFound?: boolean;
  status?: number;
  reason?: string;
  object?: StoreObject;
}

export interface CredentialView {
  ok: boolean;
  title?: string;
  sentence?: string;
  signedOut?: boolean;
  thisDevice?: boolean;
  local?: CredentialView;
  subject: string;
  namespace: string;
  origin?: string;
  consoleUrl: string;
  secrets: StoreObject[] | null;
  integrations: StoreObject[] | null;
  workstations: StoreObject[] | null;
  workstationStatus: Record<string, { label: string; tint: string }> | null;
  cut: boolean;
  unreadTitle?: string;
  unread?: string;
}

/**
 * What the references dialog says above its list: why nothing could be
 * read, or that nothing refers to the secret; empty when the list speaks.
 */
export function referencesSentence(r: SecretReferences): string {
  if (!r.ok) return "The places that use this credential could not be read. Close this and try again.";
  const none = (r.references ?? []).length === 0;
  if (!none) return r.truncated || r.indexIncomplete ? "More places may use it than are listed here." : "";
  if (r.hidden) return `Nothing you can see uses it; ${r.hidden === 1 ? "1 place you cannot see does" : `${r.hidden} places you cannot see do`}.`;
  return r.indexIncomplete ? "Nothing is known to use it yet; the index of uses is still being built." : "Nothing uses this credential.";
}

export interface SecretReferences {
  ok: boolean;
  references?: { kind: string; name: string; site?: string; variable: string; owner?: string; reaches?: number }[];
  hidden?: number;
  truncated?: boolean;
  indexIncomplete?: boolean;
  configs?: StoreObject[];
  workstations?: StoreObject[];
  workstationsCut?: boolean;
}

export interface ConfigScope {
  ok: boolean;
  target?: Who;
  thisDevice?: boolean;
  signedOut?: boolean;
  title?: string;
  sentence?: string;
}

export interface ConfigView {
  ok: boolean;
  title?: string;
  sentence?: string;
  signedOut?: boolean;
  subject: string;
  namespace: string;
  consoleUrl: string;
  allNamespaces?: boolean;
  items: StoreObject[] | null;
  cut: boolean;
}

export interface Rows extends StoreOutcome {
  items: StoreObject[];
  cut: boolean;
}

/** The store a credential section shows, as the scope argument of its calls. */
export function credentialScope(v: CredentialView): Who | null {
  if (!v.ok || v.signedOut || !v.origin) return null;
  return { origin: v.origin, namespace: v.namespace, subject: v.subject, consoleUrl: v.consoleUrl };
}

/**
 * The call that creates a credential from the New credential dialog: in the
 * section's own store, or, for a signed-in store, in another namespace of it
 * that the dialog names.
 */
export function createCredentialCall(
  scope: Who,
  thisDevice: boolean,
  namespace: string,
  kind: string,
  object: StoreObject,
): [CallName, ...unknown[]] {
  const ns = namespace.trim();
  if (!thisDevice && ns !== "" && ns !== scope.namespace) return ["createCredentialIn", kind, ns, object, scope];
  return ["createCredential", kind, object, scope];
}

/**
 * The arguments of a configuration call: the store the screen shows, then
 * the call's own. Null while the screen shows no store: nothing may be sent.
 */
export function scopedArgs(scope: ConfigScope | null | undefined, ...args: unknown[]): unknown[] | null {
  if (!scope?.ok || !scope.target) return null;
  const { origin, namespace, subject, consoleUrl } = scope.target;
  return [{ origin, namespace, subject, consoleUrl }, ...args];
}

/** A Secret with one value under key, pinned to no namespace (the core pins it). */
export function secretObject(name: string, key: string, value: string, namespace?: string): StoreObject {
  return {
    kind: "Secret",
    metadata: namespace ? { name, namespace } : { name },
    spec: { data: { [key]: value } },
  };
}

/**
 * The object typed in an editor, as YAML or JSON; null when it is not one
 * object.
 */
export function parseObject(text: string): StoreObject | null {
  try {
    const v: unknown = parseYAML(text);
    return v !== null && typeof v === "object" && !Array.isArray(v) ? (v as StoreObject) : null;
  } catch {
    return null;
  }
}

export const nameOf = (o: StoreObject): string => o.metadata?.name ?? "";
export const keyOf = (o: StoreObject): string =>
  `${o.metadata?.origin ?? ""}|${o.metadata?.namespace ?? ""}/${o.metadata?.name ?? ""}`;

// What the store owns of an object: a person edits the rest, and a write
// sends these back as they were read (an update names the version it was
// read at).
const STORE_OWNED_METADATA = [
  "uid",
  "resourceVersion",
  "generation",
  "creationTimestamp",
  "deletionTimestamp",
  "deletionGracePeriodSeconds",
  "managedFields",
  "selfLink",
  "origin",
  "origins",
];

/** The store-owned parts of an object read, kept aside while it is edited. */
export interface KeptParts {
  metadata: Record<string, unknown>;
  status?: Record<string, unknown>;
}

/** An object read, as a person edits it (YAML without what the store owns), and what was set aside. */
export function editableObject(obj: StoreObject): { text: string; kept: KeptParts } {
  const { status, ...rest } = obj;
  const metadata: Record<string, unknown> = { ...(rest.metadata ?? {}) };
  const kept: KeptParts = { metadata: {} };
  for (const key of STORE_OWNED_METADATA) {
    if (key in metadata) {
      kept.metadata[key] = metadata[key];
      delete metadata[key];
    }
  }
  if (status !== undefined) kept.status = status;
  return { text: stringifyYAML({ ...rest, metadata }), kept };
}

/** The edited object with the store-owned parts it was read with put back. */
export function withKeptParts(edited: StoreObject | null, kept: KeptParts | undefined): StoreObject | null {
  if (!edited || !kept) return edited;
  const out: StoreObject = { ...edited, metadata: { ...kept.metadata, ...(edited.metadata ?? {}) } };
  if (kept.status !== undefined && !("status" in edited)) out.status = kept.status;
  return out;
}
