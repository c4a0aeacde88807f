// What the Files screen asks the core's narrow lookup ("lookUpFile"): the
// login user's home (GET /info) and whether one path is a folder or a file
// (PROPFIND of that entry alone). The lookup takes no trailing "/" and no
// "." or ".." elements, so paths are made clean here first.
//
//   const route = entryRoute("~/project/", home);   // "/fs/home/dev/project"
//   const found = entryOf(answer, "/home/dev/project");

import { fsRoute } from "./filesView";

/** The answer of "lookUpFile": the workstation's own status, type and body. */
export interface LookupAnswer {
  status: number;
  type?: string;
  body?: string;
}

/** What a lookup of one path found. */
export type Entry = { kind: "folder" | "file"; path: string } | { kind: "missing"; message: string };

/** The home folder an /info answer names, or "" when it names none. */
export function homeOf(a: LookupAnswer | null | undefined): string {
  if (!a || a.status !== 200) return "";
  try {
    const doc = JSON.parse(a.body ?? "") as { home?: unknown };
    return typeof doc?.home === "string" && doc.home.startsWith("/") ? doc.home : "";
  } catch {
    return "";
  }
}

/** Whether a typed path needs the home folder to be read first. */
export const needsHome = (typed: string) => /^~(\/|$)/.test(typed.trim());

/**
 * The clean absolute path of what a person typed: "~" stands for home,
 * "." and ".." elements are resolved, doubled and trailing "/" dropped.
 * Null when the path is not absolute (or "~" without a home).
 */
export function cleanPath(typed: string, home = ""): string | null {
  let p = typed.trim();
  if (needsHome(p)) {
    if (!home) return null;
    p = home + p.slice(1);
  }
  if (!p.startsWith("/")) return null;
  const out: string[] = [];
  for (const part of p.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") out.pop();
    else out.push(part);
  }
  return "/" + out.join("/");
}

/** The lookup route of a clean path: the root alone keeps its "/". */
export const entryRoute = (path: string) => (path === "/" ? "/fs/" : fsRoute(path));

/** The first line of a workstation's refusal, or its status when it gave none. */
export function refusalOf(a: LookupAnswer): string {
  return (a.body ?? "").trim().split("\n")[0]?.trim() || `The workstation answered ${a.status}.`;
}

/** Whether a PROPFIND answer about path found a folder, a file or nothing. */
export function entryOf(a: LookupAnswer, path: string): Entry {
  if (a.status !== 207) return { kind: "missing", message: refusalOf(a) };
  const body = a.body ?? "";
  // The one entry's href ends in "/" or its resource type is a collection.
  const href = /<(?:[A-Za-z]+:)?href>([^<]*)<\/(?:[A-Za-z]+:)?href>/.exec(body)?.[1] ?? "";
  const folder = path === "/" || href.endsWith("/") || /<(?:[A-Za-z]+:)?collection\s*\/?>/.test(body);
  return { kind: folder ? "folder" : "file", path };
}

/** The folder a found entry opens in: a folder itself, a file's parent. */
export function folderOf(e: Entry): string {
  if (e.kind === "missing") return "";
  if (e.kind === "folder") return e.path;
  return e.path.slice(0, e.path.lastIndexOf("/")) || "/";
}
