// What the Credentials and Configurations screens read from their page
// calls, and the rules they keep: a configuration call always names, first,
// the store the screen shows (the target of "configurationScope"), so the
// core can refuse a call meant for a store that changed; a credential call
// names the store of the section it came from. Values typed into a field are
// sent once and never kept.

import { parse as parseYAML } from "yaml";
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
