// When the Errors page must read the log again, and the subjects it posts
// under.
//
//   if (needsRead(last, state.errorLogRevision, lastSubjects, subjectsKey(state))) read();

import type { State } from "../state/types";

/** The signed-in subject of each control plane, by name. */
export function subjectsOf(state: Pick<State, "origins"> | null): Record<string, string> {
  const out: Record<string, string> = {};
  for (const o of state?.origins ?? []) {
    if (o.loggedIn && typeof o.name === "string" && typeof o.subject === "string" && o.subject !== "") {
      out[o.name] = o.subject;
    }
  }
  return out;
}

export function subjectsKey(subjects: Record<string, string>): string {
  return JSON.stringify(Object.keys(subjects).sort().map((k) => [k, subjects[k]]));
}

/**
 * A read is due when nothing was read yet, when the core's revision is newer
 * than the last answer's, or when the signed-in subjects changed (they decide
 * which scopes the log shows).
 */
export function needsRead(
  lastRevision: number | null,
  stateRevision: number,
  lastSubjects: string | null,
  subjects: string,
): boolean {
  if (lastRevision === null || lastSubjects === null) return true;
  if (subjects !== lastSubjects) return true;
  return stateRevision > lastRevision;
}

/** The record "postError" takes, with the subject the page believes is signed in. */
export function errorPost(
  source: string,
  title: string,
  detail: string,
  origin: string,
  subjects: Record<string, string>,
) {
  const self = origin === "" || origin === "self";
  return { source, title, detail, origin, subject: self ? "" : (subjects[origin] ?? "") };
}
