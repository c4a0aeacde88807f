// Filtering and grouping of the workstation rows by the person's chosen tab
// and grouping (both saved by the core).
//
//   groupRows(filterRows(rows, "local"), "status")
//     // [{ key: "Running", rows: [...] }, { key: "Stopped", rows: [...] }]

import type { WorkstationRow } from "../state/types";

export const TABS = ["all", "local", "cloud"] as const;
export const GROUPINGS = ["none", "status", "provider", "namespace"] as const;

export type Tab = (typeof TABS)[number];
export type Grouping = (typeof GROUPINGS)[number];

export function normalTab(word: unknown): Tab {
  return (TABS as readonly unknown[]).includes(word) ? (word as Tab) : "all";
}

export function normalGrouping(word: unknown): Grouping {
  return (GROUPINGS as readonly unknown[]).includes(word) ? (word as Grouping) : "none";
}

export function filterRows(rows: WorkstationRow[], tab: Tab): WorkstationRow[] {
  switch (tab) {
    case "local":
      return rows.filter((r) => r.where === "This device");
    case "cloud":
      return rows.filter((r) => r.where !== "This device");
    default:
      return rows;
  }
}

export interface RowGroup {
  key: string;
  rows: WorkstationRow[];
}

// Groups needing a person come first, then work in progress, then the rest.
const TINT_ORDER: Record<string, number> = { error: 0, warn: 1, transitive: 2, running: 3, stopped: 4 };

export function groupRows(rows: WorkstationRow[], grouping: Grouping): RowGroup[] {
  if (grouping === "none") return rows.length ? [{ key: "", rows }] : [];
  const keyOf = (r: WorkstationRow) =>
    grouping === "status" ? r.statusLabel : grouping === "provider" ? r.providerLabel : r.namespace;
  const groups = new Map<string, RowGroup>();
  const rank = new Map<string, number>();
  for (const r of rows) {
    const k = keyOf(r);
    let g = groups.get(k);
    if (!g) {
      g = { key: k, rows: [] };
      groups.set(k, g);
      rank.set(k, TINT_ORDER[r.statusClass] ?? 5);
    }
    g.rows.push(r);
  }
  const out = [...groups.values()];
  if (grouping === "status") {
    out.sort((a, b) => rank.get(a.key)! - rank.get(b.key)! || a.key.localeCompare(b.key));
  } else {
    // Rows without a provider gather last, under no heading.
    out.sort((a, b) => (a.key === "" ? 1 : 0) - (b.key === "" ? 1 : 0) || a.key.localeCompare(b.key));
  }
  return out;
}
