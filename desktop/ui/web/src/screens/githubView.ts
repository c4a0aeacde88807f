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

/** The delete call of a row: by name and origin, so that a name at two
 *  control planes deletes the one shown; a row of no control plane by its
 *  name alone, as connecting one starts without a control plane. */
export function deleteCall(row: AuthView): [string, string[]] {
  if (row.origin) return ["deleteConnectionAt", [row.name, row.origin]];
  return ["deleteGitHubAuthorization", [row.name]];
}

// The provider kinds in a person's words; a reference ("kind/name") is a
// key of the daemon's, never shown as it is.
const KIND_WORDS: Record<string, string> = {
  GlobalCredentialProvider: "global provider",
  OrgCredentialProvider: "organization provider",
  CredentialProvider: "namespace provider",
};

/** "github, global provider" for "GlobalCredentialProvider/github". */
export function providerWords(ref: string): string {
  const cut = ref.indexOf("/");
  if (cut < 0) return KIND_WORDS[ref] ?? ref;
  const kind = ref.slice(0, cut);
  const name = ref.slice(cut + 1);
  const words = KIND_WORDS[kind];
  return words ? `${name}, ${words}` : name;
}

/** "Global provider" for "GlobalCredentialProvider/github"; empty for a kind without words. */
export function providerKindWords(ref: string): string {
  const words = KIND_WORDS[ref.split("/")[0]] ?? "";
  return words && words[0].toUpperCase() + words.slice(1);
}
