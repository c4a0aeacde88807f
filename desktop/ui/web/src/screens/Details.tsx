// Workstation details: the row the core folded, laid out in full, with its
// build progress, events and the same actions as in the list.

import { useAppState, useRoute } from "../app/context";
import { workstationKey } from "../app/router";
import type { WorkstationRow } from "../state/types";
import { rowKey } from "../state/types";
import { Card, SectionTitle } from "../ui/primitives";
import { AgentCredentials } from "./AgentCredentials";
import { AgentSignInSection } from "./AgentSignInDrawer";
import { SetupSteps } from "./SetupSteps";
import { WorkstationFileSection } from "./WorkstationFileSection";
import { WorkstationCard } from "./WorkstationCard";
import { WorkstationEvents } from "./WorkstationEvents";

const STEPS = 5;

const find = (rows: readonly WorkstationRow[] | null | undefined, key: string) => rows?.find((r) => rowKey(r) === key);

// The row is found by its key, which carries its control plane: a row of the
// same namespace and name on another control plane is another row.
export function Details() {
  const { location } = useRoute();
  const ws = location.route === "details" ? location.ws : { origin: "", namespace: "", name: "" };
  const key = workstationKey(ws);
  const row = useAppState((s) => {
    const rt = s?.localRuntime;
    return find(s?.workstations, key) ?? (rt && rowKey(rt) === key ? rt : undefined);
  });
  if (!row) {
    return (
      <div className="mx-auto max-w-[900px] px-6 py-10 text-center text-ink-faint" data-testid="details-missing">
        {ws.namespace}/{ws.name}
      </div>
    );
  }
  const fields: [string, string][] = [
    ["Status", row.statusLabel],
    ["Namespace", row.namespace],
    ["Control plane", row.origin && row.origin !== "self" ? row.origin : ""],
    ["Where", row.where],
    ["Provider", row.providerLabel],
    ["Address", row.address],
    ["Size", row.size],
    ["Disk", row.disk],
    ["Placement", row.placement],
    ["Deadline", row.deadline],
    ["Idle", row.idle],
  ];
  return (
    <div className="mx-auto w-full max-w-[1100px] space-y-6 px-6 py-5" data-testid="details">
      <WorkstationCard row={row} compact />
      {row.message && (
        <Card className="px-5 py-4 text-[13.5px] text-ink-soft" data-testid="details-message">
          {row.message}
        </Card>
      )}
      <section className="space-y-2.5" aria-labelledby="progress-title">
        <SectionTitle id="progress-title">Progress</SectionTitle>
        <div
          role="progressbar"
          aria-labelledby="progress-title"
          aria-valuemin={0}
          aria-valuemax={STEPS}
          aria-valuenow={row.buildStep}
          className="flex gap-1.5"
        >
          {Array.from({ length: STEPS }, (_, i) => (
            <div key={i} className={"h-1.5 flex-1 rounded-full " + (i < row.buildStep ? "bg-accent" : "bg-sunken")} />
          ))}
        </div>
      </section>
      <section className="space-y-2.5" aria-labelledby="about-ws-title">
        <SectionTitle id="about-ws-title">Details</SectionTitle>
        <Card>
          <dl className="divide-y divide-line">
            {fields
              .filter(([, v]) => v)
              .map(([k, v]) => (
                <div key={k} className="grid grid-cols-[160px_1fr] gap-4 px-5 py-2.5 text-[13.5px]">
                  <dt className="text-ink-faint">{k}</dt>
                  <dd className="min-w-0 break-words">{v}</dd>
                </div>
              ))}
          </dl>
        </Card>
      </section>
      {!row.isRuntime && <WorkstationFileSection namespace={row.namespace} name={row.name} />}
      {row.uid && <SetupSteps namespace={row.namespace} name={row.name} uid={row.uid} />}
      {!row.isRuntime && <WorkstationEvents namespace={row.namespace} name={row.name} />}
      {row.uid && (
        <section className="space-y-2.5" aria-labelledby="agents-title">
          <SectionTitle id="agents-title">Coding agents</SectionTitle>
          <AgentSignInSection row={row} />
          <AgentCredentials origin={row.origin} namespace={row.namespace} />
        </section>
      )}
    </div>
  );
}
