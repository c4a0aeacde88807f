// What the setup-steps section of a workstation's details shows of one
// failed step: its heading, the facts of its last failed run, and the output
// worth opening.

import type { TroubleshootReply, TroubleshootStep } from "../bridge/calls";

export interface StepView {
  key: string;
  heading: string;
  facts: string[];
  optional: boolean;
  detail: string;
  outputs: { label: string; text: string }[];
}

/** One step as the section lays it out. */
export function stepView(step: TroubleshootStep, index: number): StepView {
  const heading = step.target ? `${step.kind} ${step.target}` : step.kind;
  const facts: string[] = [];
  if (step.lastRunAt) facts.push(step.lastRunAt);
  // An exit code of 0 is a real answer; only an absent one is left out.
  if (typeof step.exitCode === "number") facts.push(`exit ${step.exitCode}`);
  const outputs = [
    { label: "Output", text: step.stdout ?? "" },
    { label: "Errors", text: step.stderr ?? "" },
  ].filter((o) => o.text.trim() !== "");
  return {
    key: `${index}:${step.kind}:${step.target}`,
    heading,
    facts,
    optional: step.optional === true,
    detail: step.detail ?? "",
    outputs,
  };
}

/** The report's state for the section: its steps, or the sentence that says why there are none. */
export function reportView(reply: TroubleshootReply | null | undefined): { error: string; steps: StepView[] } {
  if (!reply) return { error: "", steps: [] };
  return { error: reply.error ?? "", steps: (reply.steps ?? []).map(stepView) };
}
