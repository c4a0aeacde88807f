// The Files screen's logic: folder paths and the routes they form on a
// workstation's file relay, the reading of a folder listing, and what the
// transfer list shows and offers.
//
//   const route = fsRoute("/home/u/My Notes");        // "/fs/home/u/My%20Notes"
//   const entries = parseListing(xmlText, "/home/u");  // the folder's own entry left out
//   const groups = transferSections(state.fileTransfers);

export interface FileEntry {
  /** The entry's name, decoded. */
  name: string;
  /** Its path on the workstation, decoded, without a trailing "/". */
  path: string;
  folder: boolean;
}

export interface TransferConflict {
  destination: string;
  folder?: boolean;
}

export interface TransferRow {
  namespace: string;
  workstation: string;
  id: string;
  name: string;
  relativePath?: string;
  direction: "upload" | "download";
  bytesDone: number;
  total: number;
  state: string;
  message?: string;
  group?: string;
  batch?: string;
  conflict?: TransferConflict;
  actions?: string[];
}

/** Each element escaped as a URL path segment; the slashes stay. */
export function escapePath(path: string): string {
  return path
    .split("/")
    .map((e) => encodeURIComponent(e).replace(/[!'()*]/g, (c) => "%" + c.charCodeAt(0).toString(16).toUpperCase()))
    .join("/");
}

/** Whether a name may be a new folder's or a renamed entry's name. */
export function validName(name: string): boolean {
  if (name === "" || name === "." || name === "..") return false;
  return !/[/\\\u0000-\u001f\u007f]/.test(name);
}

/** folder joined with name, with one "/" between. */
export function joinPath(folder: string, name: string): string {
  return (folder.endsWith("/") ? folder : folder + "/") + name;
}

/** The folder that holds path ("/" for the root and its children). */
export function parentPath(path: string): string {
  const trimmed = path.replace(/\/+$/, "");
  const slash = trimmed.lastIndexOf("/");
  return slash <= 0 ? "/" : trimmed.slice(0, slash);
}

/** The relay route of a file-system path. */
export function fsRoute(path: string): string {
  return "/fs/" + escapePath(path.replace(/^\/+/, ""));
}

/** The steps from the root to path, for the breadcrumb. */
export function crumbs(path: string): { name: string; path: string }[] {
  const out = [{ name: "/", path: "/" }];
  let at = "";
  for (const part of path.split("/").filter((p) => p !== "")) {
    at += "/" + part;
    out.push({ name: part, path: at });
  }
  return out;
}

/**
 * The entries of a WebDAV multistatus listing of folder: every response's
 * href decoded, the first (the folder itself) left out, folders first,
 * then by name.
 * A document that is not a multistatus is an error.
 */
export function parseListing(xml: string, folder: string): FileEntry[] {
  const doc = new DOMParser().parseFromString(xml, "application/xml");
  if (doc.getElementsByTagName("parsererror").length > 0) throw new Error("the listing could not be read");
  const root = doc.documentElement;
  if (root.localName !== "multistatus" || root.namespaceURI !== "DAV:") throw new Error("the listing could not be read");
  const dav = (within: Element, name: string) =>
    Array.from(within.getElementsByTagName("*")).filter((e) => e.localName === name && e.namespaceURI === "DAV:");
  const self = folder.replace(/\/+$/, "");
  const seen = new Set<string>();
  const out: FileEntry[] = [];
  for (const response of dav(root, "response").slice(1)) {
    const href = dav(response, "href")[0]?.textContent ?? "";
    let pathname = href;
    try {
      // An absolute address names its path after the host.
      if (/^[a-z]+:\/\//i.test(href)) pathname = new URL(href).pathname;
      pathname = decodeURIComponent(pathname);
    } catch {
      continue;
    }
    const isFolder = pathname.endsWith("/") || dav(response, "collection").length > 0;
    const path = pathname.replace(/\/+$/, "") || "/";
    if (path === (self || "/") || seen.has(path)) continue;
    const name = path.slice(path.lastIndexOf("/") + 1);
    if (name === "" || name === "." || name === "..") continue;
    seen.add(path);
    out.push({ name, path, folder: isFolder });
  }
  out.sort((a, b) => (a.folder === b.folder ? a.name.localeCompare(b.name) : a.folder ? -1 : 1));
  return out;
}

/** The buttons a transfer row offers, in order. */
export function transferActions(row: TransferRow): string[] {
  if (row.actions && row.actions.length > 0) return row.actions;
  switch (row.state) {
    case "running":
    case "committing":
      return ["pause", "cancel"];
    case "waiting":
      return ["cancel"];
    case "interrupted":
      return ["resume", "cancel"];
    case "paused":
      return ["resume", "cancel"];
    case "failed":
      return ["retry", "dismiss"];
    case "conflict":
      return ["cancel"];
    case "complete":
    case "skipped":
      return ["dismiss"];
    default:
      return [];
  }
}

export const ACTION_LABELS: Record<string, string> = {
  pause: "Pause",
  resume: "Resume",
  retry: "Retry",
  cancel: "Cancel",
  dismiss: "Dismiss",
};

export const CHOICE_LABELS: Record<string, string> = {
  replace: "Replace",
  "keep-both": "Keep both",
  skip: "Skip",
};

/** The choices a conflict offers: a folder cannot be replaced by a file. */
export function conflictChoices(row: TransferRow): string[] {
  return row.conflict?.folder ? ["keep-both", "skip"] : ["replace", "keep-both", "skip"];
}

/** Whole percent done, or null while the total is unknown. */
export function percent(row: TransferRow): number | null {
  if (row.total <= 0) return row.state === "complete" ? 100 : null;
  return Math.min(100, Math.floor((row.bytesDone * 100) / row.total));
}

/** Bytes in the units people read. */
export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  const units = ["KiB", "MiB", "GiB", "TiB"];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${v.toFixed(v < 10 ? 1 : 0)} ${units[i]}`;
}

/** The rows of one workstation, conflicts first, as the screen lists them. */
export function transfersOf(rows: TransferRow[] | undefined, namespace: string, workstation: string): TransferRow[] {
  const mine = (rows ?? []).filter((r) => r.namespace === namespace && r.workstation === workstation);
  return [...mine.filter((r) => r.state === "conflict"), ...mine.filter((r) => r.state !== "conflict")];
}
