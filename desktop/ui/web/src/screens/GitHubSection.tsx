// The GitHub and MCP section of the Credentials page: providers the app can
// be installed on, accounts to connect, MCP cards, the user's connections
// and the running or last attempt. Drawn from the pushed `github` view; the
// providers are read again each time the section shows.

import { ExternalLink, KeyRound, Plug, Trash2 } from "lucide-react";
import { useEffect, useState } from "react";
import type { CallName } from "../bridge/calls";
import { useAppState, usePage } from "../app/context";
import { Modal } from "../ui/Modal";
import { Button, Card, SectionTitle, StatusPill } from "../ui/primitives";
import type { AuthView, FlowView, TargetView } from "./githubView";
import { connectCall, deleteCall, githubView, providerKindWords, providerWords, tryAgainCall } from "./githubView";

export function GitHubSection() {
  const { call, report } = usePage();
  const view = useAppState((s) => githubView(s?.github));
  const [confirm, setConfirm] = useState<AuthView | null>(null);
  const send = ([fn, args]: [string, string[]]) => {
    call(fn as CallName, ...args).catch(report);
  };
  useEffect(() => {
    call("githubRefresh").catch(report);
  }, [call, report]);
  if (!view) return null;

  return (
    <section className="space-y-3" data-testid="github-section">
      <div className="flex items-center gap-3">
        <SectionTitle>GitHub and MCP connections</SectionTitle>
        {!view.loaded && <span className="text-[12.5px] text-ink-faint">Reading…</span>}
      </div>
      {view.notice && (
        <Card className="px-5 py-3 text-[13.5px] text-ink-soft" role="status" data-testid="github-notice">
          {view.notice}
        </Card>
      )}
      {view.note && (
        <Card className="space-y-1.5 px-5 py-3 text-[13.5px]" data-testid="github-note">
          <div className="text-ink-soft">{view.note}</div>
          {view.noteLink && <LinkOut link={view.noteLink} />}
        </Card>
      )}
      {view.flow && <Attempt flow={view.flow} send={send} />}
      <Card className="divide-y divide-line">
        {view.connect.targets.map((t) => (
          <TargetRow key={`${t.origin}|${t.ref}`} target={t} onConnect={() => send(connectCall(t, false))} />
        ))}
        {(view.install.offered || view.install.sentence) && (
          <div className="space-y-2 px-5 py-3" data-testid="github-install">
            {view.install.sentence && <div className="text-[13px] text-ink-faint">{view.install.sentence}</div>}
            {view.install.providers.map((p) => (
              <div key={`${p.kind}|${p.namespace}|${p.name}`} className="flex items-center gap-3 text-[13.5px]" data-testid="github-provider">
                <div className="min-w-0 flex-1">
                  <div className="font-medium">{p.name}</div>
                  <div className="text-[12.5px] text-ink-faint">
                    {p.where} · {p.summary}
                  </div>
                  {p.installations.map((i) => (
                    <div key={i.id} className="text-[12.5px] text-ink-soft">
                      {i.label}
                    </div>
                  ))}
                </div>
                <Button size="sm" busy={p.busy} onClick={() => send(["installGitHubApp", [p.kind, p.namespace, p.name]])}>
                  Install the app
                </Button>
              </div>
            ))}
          </div>
        )}
      </Card>
      {view.rows.length > 0 && (
        <Card className="divide-y divide-line">
          {view.rows.map((r) => (
            <ConnectionRow key={`${r.origin}|${r.name}`} row={r} onDelete={() => setConfirm(r)} />
          ))}
        </Card>
      )}
      {view.mcp.offered && (view.mcp.cards.length > 0 || view.mcp.rows.length > 0 || view.mcp.others.length > 0) && (
        <div className="space-y-2" data-testid="mcp">
          <div className="grid gap-3 sm:grid-cols-2">
            {view.mcp.cards.map((c) => (
              <Card key={`${c.target.origin}|${c.target.ref}`} className="space-y-2 px-5 py-3" data-testid="mcp-card">
                <div className="flex items-center gap-2">
                  <Plug aria-hidden className="size-4 text-ink-faint" />
                  <span className="min-w-0 flex-1 truncate font-medium">{c.title}</span>
                  {c.row && <StatusPill tint={c.row.class} label={c.row.marker} />}
                </div>
                {c.target.mcpUrl && <div className="truncate text-[12.5px] text-ink-faint">{c.target.mcpUrl}</div>}
                <div className="flex justify-end gap-2">
                  {c.row && (
                    <Button size="sm" variant="ghost" busy={c.row.busy} onClick={() => setConfirm(c.row)}>
                      Delete
                    </Button>
                  )}
                  {c.canConnect && (
                    <Button size="sm" busy={c.target.busy} onClick={() => send(connectCall(c.target, true))}>
                      Connect
                    </Button>
                  )}
                </div>
              </Card>
            ))}
          </div>
          {[...view.mcp.rows, ...view.mcp.others].length > 0 && (
            <Card className="divide-y divide-line">
              {[...view.mcp.rows, ...view.mcp.others].map((r) => (
                <ConnectionRow key={`${r.origin}|${r.name}`} row={r} onDelete={() => setConfirm(r)} />
              ))}
            </Card>
          )}
        </div>
      )}
      {confirm && (
        <Modal
          open
          onOpenChange={(o) => !o && setConfirm(null)}
          title={confirm.deleteConfirm.title}
          description={confirm.deleteConfirm.sentence}
          footer={
            <>
              <Button onClick={() => setConfirm(null)}>Cancel</Button>
              <Button
                variant="danger"
                data-testid="confirm-delete-connection"
                onClick={() => {
                  send(deleteCall(confirm));
                  setConfirm(null);
                }}
              >
                {confirm.deleteConfirm.confirmLabel}
              </Button>
            </>
          }
        />
      )}
    </section>
  );
}

// The shell opens a new-window address in the browser.
function LinkOut({ link }: { link: { label: string; url: string } }) {
  return (
    <a href={link.url} target="_blank" rel="noreferrer" className="inline-flex items-center gap-1 text-[13px] text-accent hover:underline">
      {link.label}
      <ExternalLink aria-hidden className="size-3.5" />
    </a>
  );
}

function TargetRow({ target, onConnect }: { target: TargetView; onConnect: () => void }) {
  return (
    <div className="flex items-center gap-3 px-5 py-3 text-[13.5px]" data-testid="github-target">
      <KeyRound aria-hidden className="size-4 text-ink-faint" />
      <div className="min-w-0 flex-1">
        <div className="font-medium">{target.name}</div>
        <div className="text-[12.5px] text-ink-faint">{[providerKindWords(target.ref), target.origin].filter(Boolean).join(" · ")}</div>
      </div>
      <Button size="sm" variant="primary" busy={target.busy} onClick={onConnect}>
        Connect GitHub
      </Button>
    </div>
  );
}

function ConnectionRow({ row, onDelete }: { row: AuthView; onDelete: () => void }) {
  return (
    <div className="flex items-center gap-3 px-5 py-3 text-[13.5px]" data-testid="github-connection" data-origin={row.origin}>
      <div className="min-w-0 flex-1">
        <div className="flex items-center gap-2">
          <span className="font-medium">{row.account}</span>
          <StatusPill tint={row.class} label={row.marker} />
        </div>
        <div className="text-[12.5px] text-ink-faint">
          {[providerWords(row.provider), row.origin, row.scopes].filter(Boolean).join(" · ")}
        </div>
        {(row.expires || row.refreshUntil) && (
          <div className="text-[12.5px] text-ink-faint">{[row.expires, row.refreshUntil].filter(Boolean).join(" · ")}</div>
        )}
      </div>
      <Button size="sm" variant="ghost" busy={row.busy} icon={<Trash2 className="size-3.5" />} onClick={onDelete} aria-label={`Delete ${row.name}`}>
        Delete
      </Button>
    </div>
  );
}

const TONES: Record<string, string> = {
  danger: "border-error/50",
  warning: "border-warn/50",
  success: "border-running/50",
};

function Attempt({ flow, send }: { flow: FlowView; send: (c: [string, string[]]) => void }) {
  const gen = String(flow.generation);
  return (
    <Card className={`space-y-2 px-5 py-4 text-[13.5px] ${TONES[flow.tone] ?? ""}`} data-testid="github-attempt" data-tone={flow.tone}>
      <div className="font-medium">{flow.title || providerWords(flow.provider)}</div>
      {flow.userCode && (
        <code className="inline-block rounded bg-sunken px-2 py-1 font-mono text-[15px] tracking-wider" data-testid="github-user-code">
          {flow.userCode}
        </code>
      )}
      {flow.sentence && <div className="text-ink-soft">{flow.sentence}</div>}
      {flow.link && <LinkOut link={flow.link} />}
      <div className="flex justify-end gap-2">
        {flow.canReopen && (
          <Button size="sm" onClick={() => send(["reopenGitHubVerify", [gen]])}>
            Open GitHub again
          </Button>
        )}
        {flow.tryAgain && (
          <Button size="sm" variant="primary" onClick={() => send(tryAgainCall(flow))}>
            Try again
          </Button>
        )}
        <Button size="sm" data-testid="github-dismiss" onClick={() => send(["cancelGitHubFlow", [gen]])}>
          {flow.dismissLabel}
        </Button>
      </div>
    </Card>
  );
}
