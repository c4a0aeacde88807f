// The agent sign-in drawer of the workstation details screen: the login
// command the core planned, the sign-in terminal's pane (drawn by the page's
// terminal client, like the Terminals route's), and the finish. The rules
// (poll, finish, close on leaving) live in agentSignIn.ts.

import { useEffect, useMemo, useRef, useState } from "react";
import { useAppState, usePage } from "../app/context";
import { Modal } from "../ui/Modal";
import { pageClientLoader } from "../terminal/clientLoader";
import { PaneMount } from "../terminal/paneMount";
import { ReconnectGate } from "../terminal/terminalsView";
import { Button } from "../ui/primitives";
import type { Agent, SignInView } from "./agentSignIn";
import { AGENTS, AgentSignIn, paneSize, signInTarget } from "./agentSignIn";

export interface SignInRow {
  origin: string;
  namespace: string;
  name: string;
  uid?: string;
}

export function AgentSignInDrawer({ row, agent, onClose }: { row: SignInRow; agent: Agent; onClose: () => void }) {
  const { call, report } = usePage();
  const embedded = useAppState((s) => !!s?.routes?.terminals);
  const pushedPane = useAppState((s) => s?.terminalPane);
  const [view, setView] = useState<SignInView | null>(null);
  const session = useRef<AgentSignIn | null>(null);
  const paneBox = useRef<HTMLDivElement | null>(null);
  const mount = useMemo(() => new PaneMount(pageClientLoader(call), call, report), [call, report]);
  const retry = useRef<{ gate: ReconnectGate; timer?: ReturnType<typeof setTimeout> }>({ gate: new ReconnectGate() });

  useEffect(() => {
    const s = new AgentSignIn(call, signInTarget(row, agent), setView);
    session.current = s;
    setView(s.current());
    void s.plan();
    return () => s.leave();
  }, [call, row.origin, row.namespace, row.name, row.uid, agent]); // eslint-disable-line react-hooks/exhaustive-deps

  // The pane the core opened is drawn once the terminal client has loaded;
  // another answer replaces it, and leaving ends it.
  const pane = view?.pane ?? null;
  useEffect(() => {
    if (pane && paneBox.current) void mount.show(paneBox.current, pane);
    else mount.end();
  }, [mount, pane]);
  useEffect(() => () => mount.end(), [mount]);

  // A terminal still starting answers without an address: its pushed pane
  // state says when to ask again, once per relay.
  useEffect(() => {
    if (!pane || pushedPane?.id !== pane.id || !retry.current.gate.due(pushedPane)) return;
    clearTimeout(retry.current.timer);
    retry.current.timer = setTimeout(() => void session.current?.reopen(), pushedPane.retryInMs);
  }, [pane, pushedPane]);
  useEffect(() => () => clearTimeout(retry.current.timer), []);

  const label = AGENTS.find((a) => a.agent === agent)?.label ?? agent;
  const close = () => {
    session.current?.leave();
    onClose();
  };
  const start = () => {
    const box = paneBox.current?.getBoundingClientRect();
    const size = paneSize(box?.width ?? 0, box?.height ?? 0);
    void session.current?.start(size.cols, size.rows);
  };
  const phase = view?.phase ?? "planning";
  const canStart = embedded && !!view?.plan && (phase === "planned" || phase === "failed");
  const canFinish = !!view?.name && (phase === "open" || (phase === "failed" && !!view.pane));

  return (
    <Modal
      open
      wide
      onOpenChange={(o) => !o && close()}
      title={`${label} sign-in`}
      description={`${row.namespace}/${row.name}`}
      footer={
        <>
          <Button onClick={close}>{phase === "done" ? "Close" : "Cancel"}</Button>
          {canStart && (
            <Button variant="primary" onClick={start} data-testid="signin-start">
              {phase === "failed" ? "Try again" : "Start"}
            </Button>
          )}
          {canFinish && (
            <Button variant="primary" onClick={() => void session.current?.finish()} data-testid="signin-finish">
              Finish
            </Button>
          )}
        </>
      }
    >
      <div className="space-y-3 pb-1 text-[13.5px]" data-testid="signin-drawer" data-phase={phase} data-watch={view?.watch ?? ""}>
        {view?.plan && (
          <div className="space-y-1.5">
            <div className="text-ink-soft">{embedded ? "The terminal runs:" : "Run this in a terminal on the workstation:"}</div>
            <code className="block rounded-md bg-sunken px-3 py-2 font-mono text-[12.5px] break-all" data-testid="signin-command">
              {view.plan.command}
            </code>
          </div>
        )}
        {view?.failure && (
          <div role="alert" className="text-error" data-testid="signin-failure">
            {view.failure}
          </div>
        )}
        {embedded && phase !== "done" && (
          <div
            ref={paneBox}
            className="h-[260px] overflow-hidden rounded-md border border-line bg-sunken"
            data-testid="signin-pane"
            data-pane={view?.pane?.pane ?? ""}
            aria-busy={phase === "starting" || phase === "finishing" || undefined}
          />
        )}
        {phase === "done" && (
          <div role="status" data-testid="signin-done">
            Signed in.
          </div>
        )}
      </div>
    </Modal>
  );
}

/** The details screen's entry: one button per agent, and the drawer. */
export function AgentSignInSection({ row }: { row: SignInRow }) {
  const [agent, setAgent] = useState<Agent | null>(null);
  if (!row.uid) return null;
  return (
    <div className="flex flex-wrap gap-2" data-testid="signin-agents">
      {AGENTS.map((a) => (
        <Button key={a.agent} onClick={() => setAgent(a.agent)}>
          Sign in to {a.label}
        </Button>
      ))}
      {agent && <AgentSignInDrawer row={row} agent={agent} onClose={() => setAgent(null)} />}
    </div>
  );
}
