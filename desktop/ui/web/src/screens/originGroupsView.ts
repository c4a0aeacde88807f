// The groups of the signed-in user on each control plane, as "originGroups"
// answers them: per control plane, each organisation with its groups.

export interface OriginGroups {
  byOrg?: Record<string, string[] | null> | null;
  unreadable?: boolean;
}

export type GroupsOfOrigin = { kind: "unreadable" } | { kind: "none" } | { kind: "groups"; orgs: { org: string; groups: string[] }[] };

/** What one control plane's card shows of its groups. */
export function groupsOf(all: Record<string, OriginGroups> | null | undefined, origin: string): GroupsOfOrigin {
  const g = all?.[origin];
  if (!g) return { kind: "none" };
  if (g.unreadable) return { kind: "unreadable" };
  const orgs = Object.entries(g.byOrg ?? {})
    .map(([org, groups]) => ({ org, groups: [...(groups ?? [])].filter((n) => typeof n === "string").sort() }))
    .filter((o) => o.groups.length > 0)
    .sort((a, b) => a.org.localeCompare(b.org));
  return orgs.length ? { kind: "groups", orgs } : { kind: "none" };
}
