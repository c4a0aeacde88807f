// Keeps the Errors page's copy of the log in step with the core: re-reads on
// a newer revision or changed subjects, and marks the log seen while the
// Errors page is shown.

import { useEffect, useRef, useState } from "react";
import type { CallName } from "../bridge/calls";
import type { ErrorsRead, State } from "../state/types";
import { needsRead, subjectsKey, subjectsOf } from "./errorsView";

type Call = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

export function useErrorLog(call: Call, state: Pick<State, "errorLogRevision" | "origins"> | null, shown: boolean) {
  const [log, setLog] = useState<ErrorsRead | null>(null);
  const [failure, setFailure] = useState("");
  const last = useRef<{ revision: number | null; subjects: string | null; inFlight: boolean }>({
    revision: null,
    subjects: null,
    inFlight: false,
  });
  const revision = typeof state?.errorLogRevision === "number" ? state.errorLogRevision : 0;
  const subjects = subjectsKey(subjectsOf(state));

  useEffect(() => {
    if (!state) return;
    const l = last.current;
    if (l.inFlight || !needsRead(l.revision, revision, l.subjects, subjects)) return;
    l.inFlight = true;
    call<ErrorsRead>("readErrors")
      .then((r) => {
        l.revision = r?.revision ?? revision;
        l.subjects = subjects;
        setLog({ entries: r?.entries ?? [], unseen: r?.unseen ?? 0, revision: r?.revision ?? 0 });
        setFailure("");
      })
      .catch((e: Error) => {
        // Remember the revision so a broken log is not asked again and again.
        l.revision = revision;
        l.subjects = subjects;
        setFailure(e.message);
      })
      .finally(() => {
        l.inFlight = false;
      });
  }, [call, state, revision, subjects]);

  useEffect(() => {
    if (shown && log && log.unseen > 0) call("markErrorsSeen").catch(() => undefined);
  }, [call, shown, log]);

  return { log, failure };
}
