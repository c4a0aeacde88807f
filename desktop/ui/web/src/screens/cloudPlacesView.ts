// What the create flow reads from "cloudProviders": for each cloud provider
// that may host a workstation of the namespace, the labels its file must
// carry and the identities that would place it, highest priority first.

export interface CloudPlaceIdentity {
  name: string;
  labels: string[];
  priority: number;
}

export interface CloudPlace {
  provider: string;
  labels: string[];
  disagree: boolean;
  identities: CloudPlaceIdentity[];
}

/** The answer of "cloudProviders"; a failed read has ok false, not a rejection. */
export interface CloudProvidersReply {
  providers?: string[];
  places?: CloudPlace[] | null;
  ok?: boolean;
}

const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((s): s is string => typeof s === "string") : []);

/** The places of an answer, each with its lists filled in. */
export function placesOf(r: CloudProvidersReply | null | undefined): { ok: boolean; places: CloudPlace[] } {
  const places = (Array.isArray(r?.places) ? r.places : [])
    .filter((p) => p && typeof p.provider === "string" && p.provider)
    .map((p) => ({
      provider: p.provider,
      labels: strings(p.labels),
      disagree: p.disagree === true,
      identities: (Array.isArray(p.identities) ? p.identities : [])
        .filter((i) => i && typeof i.name === "string")
        .map((i) => ({ name: i.name, labels: strings(i.labels), priority: typeof i.priority === "number" ? i.priority : 0 })),
    }));
  return { ok: r?.ok === true, places };
}

/**
 * The namespace to ask about once the person stopped typing: the trimmed
 * text, or "" when there is nothing to ask yet. The core judges the name.
 */
export const namespaceToAsk = (typed: string) => typed.trim();
