// Links clicked in a terminal pane: web addresses go to the core, which opens
// them in the browser or refuses them; a file link of a workstation's pane is
// looked up on that workstation ("lookUpFile"), and what it names opens in
// Files (a folder as itself, a file in its folder, marked).
//
//   classifyLink("file:///home/dev/a.go")   // { kind: "file", path: "/home/dev/a.go" }
//   classifyLink("https://example.test/")   // { kind: "web", uri: "https://example.test/" }
//   const place = await filesPlaceOf(call, ws, "/home/dev/a.go");

import type { WorkstationRef } from "../app/router";
import type { CallName } from "../bridge/calls";
import { cleanPath, entryOf, entryRoute, folderOf, type LookupAnswer } from "../screens/lookupView";

type Call = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

export type PaneLink = { kind: "web"; uri: string } | { kind: "file"; path: string };

/** Where a found file link opens: Files at a folder, with a file marked. */
export interface FilesPlace {
  route: "files";
  ws: WorkstationRef;
  path: string;
  mark?: string;
}

/**
 * What a clicked link names. A file URL's host is left aside: programs in
 * the pane write their own machine's name there, which is the workstation.
 * Anything that is not a clean file link is the core's to open or refuse.
 */
export function classifyLink(uri: string): PaneLink {
  const web: PaneLink = { kind: "web", uri };
  if (uri.startsWith("/")) {
    const path = /\s/.test(uri) ? null : cleanPath(uri);
    return path ? { kind: "file", path } : web;
  }
  if (!/^file:\/\//i.test(uri) || /\s/.test(uri)) return web;
  let url: URL;
  try {
    url = new URL(uri);
  } catch {
    return web;
  }
  if (url.search || url.hash || url.username || url.password) return web;
  const parts: string[] = [];
  for (const raw of url.pathname.split("/")) {
    let part: string;
    try {
      part = decodeURIComponent(raw);
    } catch {
      return web;
    }
    // An escaped "/" or NUL inside one name would name another path.
    if (part.includes("/") || part.includes("\0")) return web;
    parts.push(part);
  }
  const path = cleanPath(parts.join("/") || "/");
  return path ? { kind: "file", path } : web;
}

/** Looks path up on the workstation; where it opens, or an error with the words to show. */
export async function filesPlaceOf(call: Call, ws: WorkstationRef, path: string): Promise<FilesPlace> {
  const found = entryOf(await call<LookupAnswer>("lookUpFile", ws.namespace, ws.name, "PROPFIND", entryRoute(path)), path);
  if (found.kind === "missing") throw new Error(`${path}: ${found.message}`);
  const place: FilesPlace = { route: "files", ws, path: folderOf(found) };
  if (found.kind === "file") place.mark = found.path;
  return place;
}
