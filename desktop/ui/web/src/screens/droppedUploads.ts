// Uploads dropped on the Files screen go through the relay's resumable
// uploads from the page itself, so the page also asks for their commit and
// carries out the choice for one whose destination is taken: skip deletes
// the upload, replace commits it over the existing entry guarded by that
// entry's tag, keep-both commits it under the first free name of its folder.
//
//   const outcome = await pollCommit(fetcher, row.uploadURL);
//   const next = await applyChoice(fetcher, row, "keep-both", listNames);

import type { TransferRow } from "./filesView";

/** A dropped upload's row, with what its commit and choices need. */
export interface DroppedRow extends TransferRow {
  /** The upload's address on the relay, once it was created. */
  uploadURL?: string;
  /** The workstation folder it was dropped into. */
  folder: string;
  /** Its path below that folder. */
  relative: string;
  /** The tag of the entry that blocks it, from the last conflict. */
  etag?: string;
}

export type Fetcher = (url: string, init?: RequestInit) => Promise<Response>;

/** What a commit or a choice came to; conflict carries the blocking entry. */
export type Outcome =
  | { state: "complete" | "skipped" }
  | { state: "failed"; message: string }
  | { state: "conflict"; message: string; etag: string; folder: boolean };

export interface CommitAnswer {
  state: string;
  etag: string;
  kind: string;
  message: string;
}

export const GONE = "The workstation no longer has this upload's data. Drop the file again to send it.";
export const UNDECIDED = "The workstation has not said whether this file landed. Drop the file again if it is missing.";
export const NO_FREE_NAME = "The folder could not be read to find a free name. Try again in a moment.";
export const UNANSWERED = "The workstation did not answer that choice. Try again in a moment.";

/** The waits between the questions about a commit, the first at once. */
export const COMMIT_WAITS = [0, 100, 250, 500, 1000, 2000, 4000, 8000];

/** A commit answer: an object whose four keys, when present, are strings. */
export function readCommit(text: string): CommitAnswer | null {
  let doc: unknown;
  try {
    doc = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof doc !== "object" || doc === null || Array.isArray(doc)) return null;
  const out: CommitAnswer = { state: "", etag: "", kind: "", message: "" };
  for (const key of ["state", "etag", "kind", "message"] as const) {
    const v = (doc as Record<string, unknown>)[key];
    if (v === undefined || v === null) continue;
    if (typeof v !== "string") return null;
    out[key] = v;
  }
  return out;
}

/** Where the upload lands: the folder without one trailing "/", then "/", then the relative path. */
export function destinationOf(folder: string, relative: string): string {
  return (folder.endsWith("/") ? folder.slice(0, -1) : folder) + "/" + relative;
}

function extensionStart(name: string): number {
  const dot = name.lastIndexOf(".");
  if (dot <= 0 || dot + 1 === name.length) return name.length;
  const tar = name.lastIndexOf(".tar.");
  return tar > 0 ? tar : dot;
}

/** name, or the first "stem (n).ext" from 2 on that is not taken. */
export function freeName(name: string, taken: Set<string>): string {
  if (!taken.has(name)) return name;
  const at = extensionStart(name);
  for (let n = 2; ; n++) {
    const candidate = `${name.slice(0, at)} (${n})${name.slice(at)}`;
    if (!taken.has(candidate)) return candidate;
  }
}

/** The body of a commit to a named destination: both keys, always. */
export function commitBody(destination: string, etag: string): string {
  return JSON.stringify({ destination, etag });
}

/**
 * The rows a choice on row settles: row itself, and with apply-to-all every
 * other row of its batch that waits for a choice, except folders for a
 * replace (a folder is replaced only when chosen for it).
 */
export function choiceTargets<R extends TransferRow>(rows: R[], row: R, choice: string, applyToAll: boolean): R[] {
  if (!applyToAll || !row.batch) return [row];
  const others = rows.filter(
    (r) => r.id !== row.id && r.batch === row.batch && r.state === "conflict" && !(choice === "replace" && r.conflict?.folder),
  );
  return [row, ...others];
}

/** Whether a stored batch choice settles a new conflict by itself. */
export function batchChoiceApplies(choice: string | undefined, folder: boolean): choice is string {
  return choice !== undefined && !(choice === "replace" && folder);
}

function firstLine(text: string): string {
  return text.split("\n")[0].trim();
}

function fromAnswer(a: CommitAnswer): Outcome | null {
  switch (a.state) {
    case "committed":
      return { state: "complete" };
    case "conflict":
      return { state: "conflict", message: "", etag: a.etag, folder: a.kind === "folder" };
    case "failed":
      return { state: "failed", message: a.message || GONE };
    default:
      return null;
  }
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/**
 * Asks the upload's commit until the workstation decides. Undecided after
 * every wait, or answered with anything but 200 and a readable answer, the
 * upload has not landed as far as the page knows.
 */
export async function pollCommit(fetcher: Fetcher, uploadURL: string, waits: number[] = COMMIT_WAITS): Promise<Outcome> {
  const url = uploadURL.replace(/\/+$/, "") + "/commit";
  for (const wait of waits) {
    if (wait) await sleep(wait);
    let res: Response;
    try {
      res = await fetcher(url);
    } catch {
      continue;
    }
    const text = await res.text();
    if (res.status === 404 || res.status === 410) return { state: "failed", message: GONE };
    if (res.status !== 200) continue;
    const answer = readCommit(text);
    const outcome = answer && fromAnswer(answer);
    if (outcome) return outcome;
  }
  return { state: "failed", message: UNDECIDED };
}

/**
 * Carries out a choice for a dropped upload in conflict. names lists a
 * workstation folder (for keep-both). A choice that does not go through
 * leaves the row in conflict with why.
 */
export async function applyChoice(
  fetcher: Fetcher,
  row: DroppedRow,
  choice: string,
  names: (folder: string) => Promise<Set<string>>,
  waits: number[] = COMMIT_WAITS,
): Promise<Outcome> {
  const back = (message: string): Outcome => ({ state: "conflict", message, etag: row.etag ?? "", folder: !!row.conflict?.folder });
  const url = (row.uploadURL ?? "").replace(/\/+$/, "");
  if (!url) return { state: "failed", message: GONE };
  if (choice === "skip") {
    let res: Response;
    try {
      res = await fetcher(url, { method: "DELETE", headers: { "Tus-Resumable": "1.0.0" } });
    } catch {
      return back(UNANSWERED);
    }
    const text = await res.text();
    if ((res.status >= 200 && res.status <= 299) || res.status === 404 || res.status === 410) return { state: "skipped" };
    if (res.status === 409) return { state: "complete" };
    return back(firstLine(text) || UNANSWERED);
  }
  let destination = destinationOf(row.folder, row.relative);
  let etag = row.etag ?? "";
  if (choice === "keep-both") {
    const slash = destination.lastIndexOf("/");
    let taken: Set<string>;
    try {
      taken = await names(slash <= 0 ? "/" : destination.slice(0, slash));
    } catch {
      return back(NO_FREE_NAME);
    }
    destination = destination.slice(0, slash + 1) + freeName(destination.slice(slash + 1), taken);
    etag = "";
  } else if (choice !== "replace") {
    return back("");
  }
  let res: Response;
  try {
    res = await fetcher(url + "/commit", { method: "POST", headers: { "Content-Type": "application/json" }, body: commitBody(destination, etag) });
  } catch {
    return afterPoll(await pollCommit(fetcher, url, waits), back);
  }
  const text = await res.text();
  if (res.status === 200) {
    const answer = readCommit(text);
    const outcome = answer && fromAnswer(answer);
    if (outcome) return outcome;
    return afterPoll(await pollCommit(fetcher, url, waits), back);
  }
  if (res.status === 404 || res.status === 410) return { state: "failed", message: GONE };
  return back(firstLine(text) || UNANSWERED);
}

// An undecided commit after a choice keeps the row open for another choice.
function afterPoll(o: Outcome, back: (m: string) => Outcome): Outcome {
  return o.state === "failed" && o.message === UNDECIDED ? back(UNDECIDED) : o;
}
