// View logic of the Local runtime tab, Troubleshoot and Bundled Tools: the
// records the core pushes for them and the small decisions the screens make.
//
//   canConfirmRemoval(dialog, typed)         // the typed word matches, or none is asked
//   toolLines(catalog, readings, versions)   // one line per catalogued tool

export interface LocalProviderNotice {
  verdict: string;
  title?: string;
  text?: string;
  docsURL?: string;
  docsLabel?: string;
  localUnavailable?: boolean;
  class?: string;
  createBlocked?: string;
}

export interface VMPlatformStep {
  state?: string;
  title?: string;
  text?: string;
  note?: string;
  button?: string;
  waiting?: string;
  skip?: string;
  error?: string;
}

export interface ShareFolder {
  hostPath: string;
  guestPath: string;
  writable: boolean;
  detail?: string;
}

export interface ShareVolume {
  name: string;
  label: string;
  hint: string;
  on: boolean;
}

export interface RuntimeShares {
  title: string;
  description: string;
  created: boolean;
  canChange: boolean;
  note: string;
  standard: ShareVolume[];
  added: ShareFolder[];
  summary: string;
  addLabel: string;
  removeLabel: string;
  applyLabel: string;
  confirmTitle: string;
  confirmText: string;
  confirmLabel: string;
}

export interface ShareDraft {
  standard: string[];
  added: ShareFolder[];
}

export interface DiagnosticsRecord {
  done: boolean;
  path: string;
  notes: { text: string; tone: string }[] | null;
}

export interface SelfRemovalDialog {
  kind: string;
  plan: string;
  hash: string;
  title: string;
  sentence: string;
  confirmLabel: string;
  confirmText: string;
  adminNote: string;
  afterNote: string;
}

export interface ToolReading {
  text: string;
  installed: boolean;
}

export interface CatalogTool {
  key: string;
  name: string;
  appOnly: boolean;
}

export interface ToolLine extends CatalogTool {
  text: string;
  installed: boolean;
  read: boolean;
}

export interface StatusCard {
  label: string;
  class: string;
  sentence: string;
}

/** The removal may be confirmed: no word is asked for, or it is typed exactly. */
export function canConfirmRemoval(dialog: SelfRemovalDialog | null, typed: string): boolean {
  if (!dialog || !dialog.hash) return false;
  return !dialog.confirmText || typed === dialog.confirmText;
}

/**
 * One line per catalogued tool, in catalogue order: the reading getTools
 * answered when there is one, else the version the state keeps (an empty
 * one reads "Not installed"), else not read yet.
 */
export function toolLines(
  catalog: CatalogTool[] | null | undefined,
  readings: Record<string, ToolReading> | null,
  versions: Record<string, string> | null | undefined,
): ToolLine[] {
  return (catalog ?? []).map((t) => {
    const r = readings?.[t.key];
    if (r) return { ...t, text: r.text, installed: r.installed, read: true };
    const v = versions?.[t.key];
    if (v === undefined) return { ...t, text: "", installed: false, read: false };
    return { ...t, text: v || "Not installed", installed: v !== "", read: true };
  });
}

/** The edit the panel starts from: the volumes that are on and the added folders. */
export function draftOf(panel: RuntimeShares): ShareDraft {
  return {
    standard: (panel.standard ?? []).filter((v) => v.on).map((v) => v.name),
    added: (panel.added ?? []).map((f) => ({ hostPath: f.hostPath, guestPath: f.guestPath, writable: f.writable })),
  };
}

/** The draft with one standard volume switched. */
export function switchVolume(draft: ShareDraft, name: string, on: boolean): ShareDraft {
  const rest = draft.standard.filter((n) => n !== name);
  return { ...draft, standard: on ? [...rest, name] : rest };
}

/** The draft with folders added, each host path once. */
export function addFolders(draft: ShareDraft, folders: ShareFolder[]): ShareDraft {
  const seen = new Set(draft.added.map((f) => f.hostPath));
  const fresh = folders.filter((f) => !seen.has(f.hostPath) && seen.add(f.hostPath));
  return { ...draft, added: [...draft.added, ...fresh] };
}

/** The draft without the folder of hostPath. */
export function removeFolder(draft: ShareDraft, hostPath: string): ShareDraft {
  return { ...draft, added: draft.added.filter((f) => f.hostPath !== hostPath) };
}

/** Whether busy holds key. */
export const isBusy = (busy: Record<string, boolean> | null | undefined, key: string) => busy?.[key] === true;

/** A runtime verb or Docker change runs: the other three must wait. */
export function runtimeClaimed(busy: Record<string, boolean> | null | undefined): boolean {
  return isBusy(busy, "localRuntime") || isBusy(busy, "dockerRepair") || isBusy(busy, "dockerContext");
}
