import { describe, expect, it } from "vitest";
import type { CallName } from "../src/bridge/calls";
import { AgentSignIn, POLL_MS, paneSize, signInTarget } from "../src/screens/agentSignIn";
import type { SignInView, Timers } from "../src/screens/agentSignIn";

// A core that answers from a table and records every call, and timers the
// test ticks by hand.
function harness(answers: Partial<Record<CallName, (...args: unknown[]) => unknown>>) {
  const calls: [string, unknown[]][] = [];
  const call = async (fn: CallName, ...args: unknown[]) => {
    calls.push([fn, args]);
    const a = answers[fn];
    if (!a) return true;
    return a(...args);
  };
  const intervals = new Map<number, () => void>();
  let next = 1;
  const timers: Timers = {
    setInterval: (fn, ms) => {
      expect(ms).toBe(POLL_MS);
      intervals.set(next, fn);
      return next++;
    },
    clearInterval: (h) => void intervals.delete(h as number),
  };
  const views: SignInView[] = [];
  const target = signInTarget({ origin: "", namespace: "team", name: "w1", uid: "ws-uid" }, "codex");
  const s = new AgentSignIn(call, target, (v) => views.push(v), timers);
  const tick = async () => {
    for (const fn of [...intervals.values()]) fn();
    await new Promise((r) => setTimeout(r, 0));
  };
  const named = (fn: string) => calls.filter(([f]) => f === fn).map(([, a]) => a);
  return { s, calls, named, intervals, tick, views };
}

const planned = { command: "codex login --device-auth", flow: "code" };

describe("agent sign-in drawer", () => {
  it("plans, creates with the pane size and the plan's way, and polls while the pane shows", async () => {
    let word = "waiting";
    const h = harness({
      planAgentSignIn: () => planned,
      createAgentSignIn: () => ({ name: "codex-sign-in-1" }),
      openAgentSignIn: () => ({ id: 4, pane: "codex" }),
      agentSignInState: () => word,
    });
    await h.s.plan();
    expect(h.named("planAgentSignIn")[0][0]).toMatchObject({ origin: "self", uid: "ws-uid", agent: "codex" });
    await h.s.start(100, 30);
    expect(h.named("createAgentSignIn")).toEqual([
      [{ agent: "codex", origin: "self", namespace: "team", name: "w1", uid: "ws-uid", flow: "code", checkCredential: false }, 100, 30],
    ]);
    expect(h.named("openAgentSignIn")).toEqual([["codex-sign-in-1", false, "codex"]]);
    expect(h.s.current().phase).toBe("open");
    await h.tick();
    await h.tick();
    expect(h.named("agentSignInState")).toEqual([["codex-sign-in-1"], ["codex-sign-in-1"]]);

    // Signed in: the watch ends and the drawer confirms the close.
    word = "signed-in";
    await h.tick();
    expect(h.named("closeAgentSignIn")).toEqual([["codex-sign-in-1", true]]);
    expect(h.s.current().phase).toBe("done");
    expect(h.intervals.size).toBe(0);
    // Leaving after a confirmed close closes nothing more.
    h.s.leave();
    expect(h.named("closeAgentSignIn").length).toBe(1);
  });

  it("stops polling on manual and finishes when the person says so; a failed finish can be retried", async () => {
    let refuse = true;
    const h = harness({
      planAgentSignIn: () => planned,
      createAgentSignIn: () => ({ name: "n" }),
      openAgentSignIn: () => ({ id: 1, pane: "codex" }),
      agentSignInState: () => "manual",
      closeAgentSignIn: () => {
        if (refuse) throw new Error("the app couldn’t close the sign-in terminal");
        return true;
      },
    });
    await h.s.plan();
    await h.s.start(80, 24);
    await h.tick();
    await h.tick();
    expect(h.named("agentSignInState").length).toBe(1);
    expect(h.s.current().watch).toBe("manual");
    await h.s.finish();
    expect(h.s.current()).toMatchObject({ phase: "open", failure: "the app couldn’t close the sign-in terminal" });
    refuse = false;
    await h.s.finish();
    expect(h.s.current().phase).toBe("done");
    expect(h.named("closeAgentSignIn")).toEqual([["n", true], ["n", true]]);
  });

  it("never overlaps two reads of the watch", async () => {
    let release: (w: string) => void = () => {};
    const h = harness({
      planAgentSignIn: () => planned,
      createAgentSignIn: () => ({ name: "n" }),
      openAgentSignIn: () => ({ id: 1, pane: "codex" }),
      agentSignInState: () => new Promise((r) => (release = r)),
    });
    await h.s.plan();
    await h.s.start(80, 24);
    await h.tick();
    await h.tick();
    expect(h.named("agentSignInState").length).toBe(1);
    release("waiting");
    await new Promise((r) => setTimeout(r, 0));
    await h.tick();
    expect(h.named("agentSignInState").length).toBe(2);
  });

  it("keeps the name of a failed creation and closes it, once, without confirming when the drawer goes", async () => {
    const h = harness({
      planAgentSignIn: () => planned,
      createAgentSignIn: () => ({ name: "lost", failure: "the app couldn’t start Codex sign-in" }),
    });
    await h.s.plan();
    await h.s.start(80, 24);
    expect(h.s.current()).toMatchObject({ phase: "failed", name: "lost", failure: "the app couldn’t start Codex sign-in" });
    expect(h.named("openAgentSignIn")).toEqual([]);
    h.s.leave();
    h.s.leave();
    expect(h.named("closeAgentSignIn")).toEqual([["lost", false]]);
  });

  it("closes nothing when no terminal was made, and stops polling when it goes", async () => {
    const none = harness({ planAgentSignIn: () => planned, createAgentSignIn: () => ({ name: "", failure: "no" }) });
    await none.s.plan();
    await none.s.start(80, 24);
    none.s.leave();
    expect(none.named("closeAgentSignIn")).toEqual([]);

    const h = harness({
      planAgentSignIn: () => planned,
      createAgentSignIn: () => ({ name: "n" }),
      openAgentSignIn: () => ({ id: 1, pane: "codex" }),
      agentSignInState: () => "waiting",
    });
    await h.s.plan();
    await h.s.start(80, 24);
    h.s.leave();
    expect(h.intervals.size).toBe(0);
    expect(h.named("closeAgentSignIn")).toEqual([["n", false]]);
  });

  it("asks for a starting terminal's pane again with reconnect set; a refusal ends the watch", async () => {
    let answer: () => unknown = () => ({ id: 2, pane: "codex" });
    const h = harness({
      planAgentSignIn: () => planned,
      createAgentSignIn: () => ({ name: "n" }),
      openAgentSignIn: () => answer(),
      agentSignInState: () => "waiting",
    });
    // Before the pane is open there is nothing to ask for.
    await h.s.reopen();
    expect(h.named("openAgentSignIn")).toEqual([]);
    await h.s.plan();
    await h.s.start(80, 24);
    expect(h.s.current().pane).toEqual({ id: 2, pane: "codex" });
    answer = () => ({ id: 3, url: "ws://127.0.0.1:1/t", paneId: 1, pane: "codex" });
    await h.s.reopen();
    expect(h.named("openAgentSignIn")).toEqual([
      ["n", false, "codex"],
      ["n", true, "codex"],
    ]);
    expect(h.s.current()).toMatchObject({ phase: "open", pane: { id: 3, url: "ws://127.0.0.1:1/t" } });
    expect(h.intervals.size).toBe(1);

    answer = () => {
      throw new Error("the app couldn’t start Codex sign-in");
    };
    await h.s.reopen();
    expect(h.s.current()).toMatchObject({ phase: "failed", failure: "the app couldn’t start Codex sign-in" });
    expect(h.intervals.size).toBe(0);
    // The terminal is still the drawer's: finishing closes it with confirmation.
    await h.s.finish();
    expect(h.named("closeAgentSignIn")).toEqual([["n", true]]);
  });

  it("shows a refused plan as the core's sentence", async () => {
    const h = harness({
      planAgentSignIn: () => {
        throw new Error("the app couldn’t read this workstation");
      },
    });
    await h.s.plan();
    expect(h.s.current()).toMatchObject({ phase: "failed", failure: "the app couldn’t read this workstation" });
  });

  it("sizes the pane in cells, 80 by 24 when it cannot measure", () => {
    expect(paneSize(0, 0)).toEqual({ cols: 80, rows: 24 });
    expect(paneSize(800, 340)).toEqual({ cols: 100, rows: 20 });
    expect(paneSize(4, 4)).toEqual({ cols: 2, rows: 2 });
  });
});
