// A session's state pills, the same in its list row and its conversation's
// header: the phase, then "Blocked" or "Needs you". A conversation whose
// stream has ended no longer follows the phase, so it says so instead.

import { StatusPill } from "../ui/primitives";
import type { AgentSessionRow } from "../state/types";
import { phaseTint, sessionBlocked } from "./sessionsView";

export function SessionPills({ row, ended }: { row: AgentSessionRow; ended?: string | null }) {
  const phase =
    ended == null ? (
      <StatusPill tint={phaseTint(row.phase)} label={row.phase} />
    ) : (
      <StatusPill tint="stopped" label={ended === "rested" ? "At rest" : "Not following"} />
    );
  return (
    <>
      {phase}
      {sessionBlocked(row) ? <StatusPill tint="error" label="Blocked" /> : row.needsPerson && <StatusPill tint="warn" label="Needs you" />}
    </>
  );
}
