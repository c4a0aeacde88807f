import { describe, expect, it } from "vitest";
import { reportView, stepView } from "../src/screens/troubleshootView";

describe("a workstation's failed setup steps", () => {
  const cases = [
    {
      name: "a failed run with its code and both outputs",
      step: { kind: "mount", target: "/data", lastRunAt: "2026-12-17T09:00:00Z", exitCode: 2, hasRun: true, stdout: "mounting\n", stderr: "no such device\n" },
      want: { heading: "mount /data", facts: ["2026-12-17T09:00:00Z", "exit 2"], outputs: ["Output", "Errors"], optional: false },
    },
    {
      name: "exit code 0 is shown; blank output is not",
      step: { kind: "script", target: "setup.sh", exitCode: 0, stdout: "  \n", optional: true },
      want: { heading: "script setup.sh", facts: ["exit 0"], outputs: [], optional: true },
    },
    {
      name: "a step without a run or a target",
      step: { kind: "image", target: "", detail: "the image could not be pulled" },
      want: { heading: "image", facts: [], outputs: [], optional: false },
    },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const v = stepView(c.step, 0);
      expect({ heading: v.heading, facts: v.facts, outputs: v.outputs.map((o) => o.label), optional: v.optional }).toEqual(c.want);
    });
  }

  it("keys two steps of one kind and target apart", () => {
    const step = { kind: "mount", target: "/data" };
    expect(stepView(step, 0).key).not.toBe(stepView(step, 1).key);
  });

  it("a reply's error stands instead of steps; no reply shows nothing", () => {
    expect(reportView({ error: "Choose a workstation before reading its report." })).toEqual({ error: "Choose a workstation before reading its report.", steps: [] });
    expect(reportView({})).toEqual({ error: "", steps: [] });
    expect(reportView(null)).toEqual({ error: "", steps: [] });
  });
});
