// A coding agent's new Integration with the Secret that holds its key: the
// Secret is created first, then the Integration; when the Integration is
// refused, the Secret is rolled back at the version it was created with, so
// a refused Integration leaves no orphaned key behind (and a Secret changed
// meanwhile is kept). An Integration whose answer was lost may exist, so its
// Secret stays.
//
//   const r = await createAgentIntegration(call, store, { name, value, spec });
//   if (!r.ok) show(r.refusals);

import type { CallName } from "../bridge/calls";
import type { StoreObject, StoreOutcome } from "./storesView";
import { secretObject } from "./storesView";

type Call = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

export interface AgentStore {
  origin: string;
  namespace: string;
  subject: string;
}

export interface NewIntegration {
  name: string;
  /** The key; sent once in the Secret, never kept. */
  value: string;
  spec: Record<string, unknown>;
}

/** ok, or the core's refusals in the order they happened. */
export type IntegrationResult = { ok: true } | { ok: false; refusals: string[]; rolledBack: boolean };

const refusalOf = (o: StoreOutcome | null | undefined) => o?.refusal || "";

export async function createAgentIntegration(call: Call, store: AgentStore, n: NewIntegration): Promise<IntegrationResult> {
  const { origin, namespace, subject } = store;
  const secret = await call<StoreOutcome>("createAgentCredential", origin, namespace, subject, "secret", secretObject(n.name, "value", n.value));
  if (!secret?.ok) return { ok: false, refusals: [refusalOf(secret)].filter(Boolean), rolledBack: false };
  const integration: StoreObject = { kind: "Integration", metadata: { name: n.name }, spec: n.spec };
  const made = await call<StoreOutcome>("createAgentCredential", origin, namespace, subject, "integration", integration);
  if (made?.ok) return { ok: true };
  const refusals = [refusalOf(made)].filter(Boolean);
  // A lost answer may hide an Integration that was made and needs its key.
  if (made?.lost) return { ok: false, refusals, rolledBack: false };
  const version = secret.object?.metadata?.resourceVersion ?? "";
  if (!version) return { ok: false, refusals, rolledBack: false };
  const back = await call<StoreOutcome>("rollbackAgentCredential", origin, namespace, subject, n.name, version);
  if (!back?.ok && refusalOf(back)) refusals.push(refusalOf(back));
  return { ok: false, refusals, rolledBack: back?.ok === true };
}
