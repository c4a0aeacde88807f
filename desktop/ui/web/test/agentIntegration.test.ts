import { describe, expect, it } from "vitest";
import type { CallName } from "../src/bridge/calls";
import { createAgentIntegration } from "../src/screens/agentIntegration";
import type { StoreOutcome } from "../src/screens/storesView";

const store = { origin: "hub", namespace: "team", subject: "user:ada" };
const made = (rv: string): StoreOutcome => ({ ok: true, object: { kind: "Secret", metadata: { name: "k", resourceVersion: rv } } });

// A core that answers each call from a script, in order, and records it.
function core(answers: Partial<Record<CallName, StoreOutcome[]>>) {
  const sent: { fn: CallName; args: unknown[] }[] = [];
  const call = async <T,>(fn: CallName, ...args: unknown[]): Promise<T> => {
    sent.push({ fn, args });
    const next = answers[fn]?.shift();
    if (!next) throw new Error(`no answer for ${fn}`);
    return next as T;
  };
  return { call, sent };
}

describe("a new agent Integration with its key", () => {
  const cases = [
    {
      name: "both made: nothing rolled back",
      answers: { createAgentCredential: [made("7"), { ok: true }] },
      want: { ok: true },
      calls: ["createAgentCredential", "createAgentCredential"],
    },
    {
      name: "the Secret refused: no Integration is tried",
      answers: { createAgentCredential: [{ ok: false, refusal: "not taken" }] },
      want: { ok: false, refusals: ["not taken"], rolledBack: false },
      calls: ["createAgentCredential"],
    },
    {
      name: "the Integration refused: the Secret is rolled back at its version",
      answers: { createAgentCredential: [made("7"), { ok: false, refused: true, refusal: "spec.provider is required" }], rollbackAgentCredential: [{ ok: true }] },
      want: { ok: false, refusals: ["spec.provider is required"], rolledBack: true },
      calls: ["createAgentCredential", "createAgentCredential", "rollbackAgentCredential"],
    },
    {
      name: "a rollback refused adds its own refusal",
      answers: {
        createAgentCredential: [made("7"), { ok: false, refusal: "invalid" }],
        rollbackAgentCredential: [{ ok: false, refused: true, refusal: "changed since it was created" }],
      },
      want: { ok: false, refusals: ["invalid", "changed since it was created"], rolledBack: false },
      calls: ["createAgentCredential", "createAgentCredential", "rollbackAgentCredential"],
    },
    {
      name: "a lost Integration answer keeps the Secret it may use",
      answers: { createAgentCredential: [made("7"), { ok: false, lost: true, refusal: "answer lost" }] },
      want: { ok: false, refusals: ["answer lost"], rolledBack: false },
      calls: ["createAgentCredential", "createAgentCredential"],
    },
    {
      name: "a Secret made without a version cannot be rolled back",
      answers: { createAgentCredential: [{ ok: true }, { ok: false, refusal: "invalid" }] },
      want: { ok: false, refusals: ["invalid"], rolledBack: false },
      calls: ["createAgentCredential", "createAgentCredential"],
    },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const { call, sent } = core(structuredClone(c.answers) as Partial<Record<CallName, StoreOutcome[]>>);
      expect(await createAgentIntegration(call, store, { name: "k", value: "s3cret", spec: { provider: "x" } })).toEqual(c.want);
      expect(sent.map((s) => s.fn)).toEqual(c.calls);
    });
  }

  it("names the store's subject in every write and the created version in the rollback", async () => {
    const { call, sent } = core({ createAgentCredential: [made("42"), { ok: false, refusal: "no" }], rollbackAgentCredential: [{ ok: true }] });
    await createAgentIntegration(call, store, { name: "k", value: "s3cret", spec: {} });
    expect(sent[0].args.slice(0, 4)).toEqual(["hub", "team", "user:ada", "secret"]);
    expect(sent[1].args).toEqual(["hub", "team", "user:ada", "integration", { kind: "Integration", metadata: { name: "k" }, spec: {} }]);
    expect(sent[2].args).toEqual(["hub", "team", "user:ada", "k", "42"]);
  });
});
