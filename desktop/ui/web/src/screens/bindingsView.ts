// What the Ports page draws from the core's bindings document: the filled
// templates of its dialogs, the groups of rows and the filter. Pure, so the
// page tests check it without a browser. Filling a template is the only
// text the page composes.

import type { BindingRow, Bindings } from "../state/types";

export interface TemplateValues {
  ws?: string;
  wp?: string | number;
  mp?: string | number;
  holder?: string;
}

/** Replaces {ws}, {wp}, {mp} and {holder}; other braces stay as written. */
export function fillTemplate(template: string, values: TemplateValues): string {
  return template.replace(/\{(ws|wp|mp|holder)\}/g, (whole, key: keyof TemplateValues) => {
    const v = values[key];
    return v === undefined ? whole : String(v);
  });
}

export type RowFilter = "all" | "on" | "look";

/** The rows a filter keeps: every row, the connected ones that are on, or those needing a look. */
export function filterRows(rows: BindingRow[], filter: RowFilter): BindingRow[] {
  if (filter === "on") return rows.filter((r) => r.binding !== "" && r.class !== "stopped");
  if (filter === "look") return rows.filter((r) => r.needsLook);
  return rows;
}

export interface RowGroup {
  id: "mine" | "shared" | "idle";
  title: string;
  rows: BindingRow[];
}

/** The user's workstations, those shared with them, then those not connected; empty groups left out. */
export function groupRows(doc: Bindings, rows: BindingRow[]): RowGroup[] {
  const groups: RowGroup[] = [
    { id: "mine", title: doc.words.groupMine ?? "", rows: rows.filter((r) => r.group === "mine") },
    { id: "shared", title: doc.words.groupShared ?? "", rows: rows.filter((r) => r.group === "shared") },
    { id: "idle", title: doc.idleGroup, rows: rows.filter((r) => r.group === "idle") },
  ];
  return groups.filter((g) => g.rows.length > 0);
}

export interface PortDraft {
  remote: string;
  local: string;
  out: boolean;
}

export interface DraftCheck {
  ok: boolean;
  /** The sentence under the fields: what the forward will do, or why it can't be added. */
  sentence: string;
  remote: number;
  local: number;
}

function portOf(text: string): number {
  if (!/^\d{1,5}$/.test(text.trim())) return 0;
  const n = Number(text.trim());
  return n >= 1 && n <= 65535 ? n : 0;
}

/** Checks an add-port draft against the ports in use and words the result. */
export function checkDraft(doc: Bindings, row: BindingRow, d: PortDraft): DraftCheck {
  const remote = portOf(d.remote);
  const local = d.local.trim() === "" ? remote : portOf(d.local);
  if (remote === 0 || local === 0) return { ok: false, sentence: doc.words.draftInvalid ?? "", remote, local };
  const holder = doc.used[String(local)];
  if (d.out && holder !== undefined) {
    return {
      ok: false,
      sentence: fillTemplate(doc.words.draftTaken ?? "", { mp: local, holder }),
      remote,
      local,
    };
  }
  const template = d.out ? doc.words.draftOut : doc.words.draftIn;
  return { ok: true, sentence: fillTemplate(template ?? "", { ws: row.name, wp: remote, mp: local }), remote, local };
}
