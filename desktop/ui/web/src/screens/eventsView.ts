// A workstation's events, read from the daemon through the page's API relay
// ("openAPIRelay"): the relay's address, then the namespace's event list,
// kept to the events about this workstation, newest first.
//
//   const path = eventsPath(source.apiVersion, "team");  // "/apis/core.<domain>/v1/namespaces/team/events"
//   const rows = eventsOf(await (await fetch(relay.url + path)).json(), "api");

export interface WorkstationEvent {
  key: string;
  warning: boolean;
  reason: string;
  message: string;
  at: string;
}

/**
 * The daemon path of a namespace's events. A workstation's apiVersion is
 * "workstations.<domain>/v1"; the events live in the core group of the same
 * domain. Empty when the apiVersion names no such group.
 */
export function eventsPath(apiVersion: string | undefined, namespace: string): string {
  const m = /^workstations\.([^/]+)\/(v[0-9a-z]+)$/.exec(apiVersion ?? "");
  if (!m || !namespace) return "";
  return `/apis/core.${m[1]}/${m[2]}/namespaces/${encodeURIComponent(namespace)}/events`;
}

type Raw = Record<string, unknown>;
const text = (v: unknown) => (typeof v === "string" ? v : "");
const obj = (v: unknown): Raw => (v && typeof v === "object" ? (v as Raw) : {});

/** The events of a list document that are about the workstation name, newest first. */
export function eventsOf(doc: unknown, name: string): WorkstationEvent[] {
  const items = obj(doc).items;
  if (!Array.isArray(items)) return [];
  const out: WorkstationEvent[] = [];
  for (const [i, raw] of items.entries()) {
    const e = obj(raw);
    const about = obj(e.involvedObject);
    if (text(about.name) !== name || (about.kind !== undefined && about.kind !== "Workstation")) continue;
    const meta = obj(e.metadata);
    out.push({
      key: text(meta.uid) || text(meta.name) || String(i),
      warning: e.type === "Warning",
      reason: text(e.reason),
      message: text(e.message),
      at: text(e.lastTimestamp) || text(e.eventTime) || text(meta.creationTimestamp),
    });
  }
  // Events without a readable time go last, in the daemon's order.
  const when = (e: WorkstationEvent) => {
    const t = Date.parse(e.at);
    return Number.isNaN(t) ? -Infinity : t;
  };
  return out.sort((a, b) => when(b) - when(a));
}

/** Why a read through the relay failed: the daemon's or the relay's message, else its status. */
export function failureOf(status: number, body: string): string {
  try {
    const doc = JSON.parse(body) as { message?: unknown };
    if (typeof doc?.message === "string" && doc.message) return doc.message;
  } catch {
    // Not a status document: its first line speaks.
  }
  return body.trim().split("\n")[0]?.trim() || `The daemon answered ${status}.`;
}
