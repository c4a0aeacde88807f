// The GitHub and MCP section's pushed view (state key `github`), and the
// rules the section applies to it. Every text comes from the core.

export interface LinkView {
  label: string;
  url: string;
}
export interface DeleteConfirm {
  title: string;
  sentence: string;
  confirmLabel: string;
}
export interface AuthView {
  name: string;
  origin: string;
  provider: string;
  account: string;
  scopes: string;
  expires: string;
  refreshUntil: string;
  needsConsent: boolean;
  marker: string;
  class: string;
  busy: boolean;
  deleteConfirm: DeleteConfirm;
}
export interface TargetView {
  authorizationRef?: string;
  mcpUrl?: string;
  kind: string;
  name: string;
  ref: string;
  origin: string;
  busy: boolean;
}
export interface ProviderView {
  kind: string;
  namespace: string;
  name: string;
  ref: string;
  where: string;
  installations: { id: number; account: string; label: string }[];
  summary: string;
  busy: boolean;
}
export interface FlowView {
  kind: "install" | "connect" | "mcp";
  provider: string;
  generation: number;
  target: TargetView;
  namespace: string;
  active: boolean;
  done: boolean;
  ok: boolean;
  account: string;
  userCode: string;
  viaControlPlane: boolean;
  canReopen: boolean;
  title: string;
  sentence: string;
  tone: string;
  tryAgain: boolean;
  dismissLabel: string;
  link: LinkView | null;
}
export interface GitHubView {
  loaded: boolean;
  notice: string;
  install: { offered: boolean; sentence: string; providers: ProviderView[] };
  connect: { targets: TargetView[] };
  mcp: {
    offered: boolean;
    cards: { target: TargetView; row: AuthView | null; title: string; canConnect: boolean }[];
    rows: AuthView[];
    others: AuthView[];
  };
  flow: FlowView | null;
  rows: AuthView[];
  note: string;
  noteLink: LinkView | null;
}

/** The view, or null when the core has not rendered one yet. */
export function githubView(raw: unknown): GitHubView | null {
  if (!raw || typeof raw !== "object" || !("connect" in raw)) return null;
  return raw as GitHubView;
}

/** The page call and arguments that start an attempt for target again. */
export function connectCall(t: TargetView, mcp: boolean): [string, string[]] {
  if (mcp) return ["connectMCP", [t.kind, t.name]];
  if (t.origin) return ["connectGitHubAt", [t.kind, t.name, t.origin]];
  return ["connectGitHub", [t.kind, t.name]];
}

/** The page call that tries an ended attempt again, with its target. */
export function tryAgainCall(f: FlowView): [string, string[]] {
  if (f.kind === "install") return ["installGitHubApp", [f.target.kind, f.namespace, f.target.name]];
  return connectCall(f.target, f.kind === "mcp");
}

/** The delete call of a row: always by name and origin, so that a name at
 *  two control planes deletes the one shown. */
export function deleteCall(row: AuthView): [string, string[]] {
  return ["deleteConnectionAt", [row.name, row.origin]];
}
