// The parts of the core's pushed state document that the page draws. Every
// text here is shown as the core wrote it.

import type { TerminalsSlice } from "./terminals";

export interface RowAction {
  id: string;
  label: string;
}

export interface DeleteConfirm {
  title: string;
  sentence: string;
  confirmLabel: string;
  text: string;
}

export interface WorkstationRow {
  /** The control plane the row came from ("" or "self" for this computer). */
  origin: string;
  namespace: string;
  name: string;
  /** The row's identity across control planes: origin|namespace/name. */
  key: string;
  /** The workstation's uid; absent when unknown. */
  uid?: string;
  isRuntime: boolean;
  providerLabel: string;
  address: string;
  message: string;
  placement: string;
  where: string;
  /** Someone else's workstation that reaches the user through a share. */
  sharedWithMe: boolean;
  facts: string[] | null;
  size: string;
  disk: string;
  deadline: string;
  idle: string;
  deleteConfirm: DeleteConfirm;
  statusLabel: string;
  statusClass: string;
  buildStep: number;
  agentKey: string;
  canStart: boolean;
  canStop: boolean;
  canRestart: boolean;
  canDuplicate: boolean;
  canDelete: boolean;
  canShell: boolean;
  canEditor: boolean;
  canFiles: boolean;
  busy: boolean;
  editorBusy: boolean;
  startAction: RowAction;
  stopAction: RowAction;
  restartAction: RowAction;
  deleteAction: RowAction;
  duplicateAction: RowAction;
  shellAction: RowAction;
  editorAction: RowAction;
  filesAction?: RowAction;
}

export interface EmptyFleet {
  title: string;
  sentence: string;
  buttonLabel: string;
  offerFirstSetup: boolean;
  offerSignIn: boolean;
}

export interface RouteFlags {
  sessions: boolean;
  terminals: boolean;
  projects: boolean;
  files: boolean;
  sharing: boolean;
}

export interface OriginRow {
  name?: string;
  url?: string;
  user?: string;
  subject?: string;
  loggedIn?: boolean;
  [key: string]: unknown;
}

export interface ClientUpdate {
  available: boolean;
  title?: string;
  text?: string;
  action?: string;
  downloadURL?: string;
  note?: string;
}

// The ssh include that lets ssh, scp and git reach workstations by name.
export interface SSHConfigCard {
  known: boolean;
  installed: boolean;
  state: string;
  configPath: string;
  includePath: string;
  misordered: boolean;
  stalePath: boolean;
  // Each as "alias ← pattern".
  shadowed: string[] | null;
  detail: string;
}

// The default Docker socket link (macOS only).
export interface DefaultSocketCard {
  known: boolean;
  on: boolean;
  canChange: boolean;
  label: string;
  hint: string;
  description: string;
}

// One URL-open row of the Requested URLs page.
export interface URLRow {
  id: string;
  url: string;
  group: "queued" | "recent" | "ignored" | string;
  workstation: string;
  outcome: string;
  class: string;
  icon: "notOpened" | "opened" | "waiting" | "failed" | string;
  line: string;
  action?: string;
  rule?: string;
  ruleSet?: string;
  received: string;
  lockNote?: string;
  caller?: { label: string; value: string }[];
  callerNote?: string;
  steps?: { word: string; at: string; detail?: string }[];
  canApprove?: boolean;
  canOpenAll?: boolean;
  busy?: boolean;
}

export interface URLRuleSetRow {
  name: string;
  priority: number;
  workstations: string;
  rules: string[] | null;
}

export interface URLOpens {
  open: boolean;
  queue: URLRow[] | null;
  history: URLRow[] | null;
  loaded: boolean;
  errorTitle?: string;
  error?: string;
  count: number;
  subtitle: string;
  queueHint?: string;
  queueHintLink?: string;
  default: { value: string; canChange: boolean; description: string };
  defaultBusy?: boolean;
  ruleSets: URLRuleSetRow[] | null;
  ruleSetsLoaded: boolean;
  ruleSetsError?: string;
}

export interface BindingFix {
  title: string;
  sentence: string;
  use: number;
  useLabel: string;
  canMove: boolean;
  stopLabel: string;
  holder: string;
}

export interface BindingLine {
  id: string;
  binding: string;
  direction: "out" | "in";
  remote: string;
  kind: "port" | "socket";
  local: string;
  localKind?: string;
  port: number;
  state: "enabled" | "disabled" | "taken";
  pill: string;
  pillLabel: string;
  pillTitle: string;
  working: boolean;
  canOpen: boolean;
  readOnly: boolean;
  detailTitle: string;
  detailText: string;
  fix?: BindingFix;
  override?: { port: number; note: string };
  pending: boolean;
}

export interface TakenItem {
  key: string;
  line: string;
  local: string;
  what: string;
  use: number;
  useLabel: string;
  canMove: boolean;
}

export interface TakenPanel {
  title: string;
  text: string;
  fixAll?: string;
  items: TakenItem[];
}

export interface BindingRow {
  key: string;
  namespace: string;
  name: string;
  group: "mine" | "shared" | "idle";
  where: string;
  wsState: string;
  binding: string;
  canEdit: boolean;
  enabled: boolean;
  canSwitch: boolean;
  onWord: string;
  word: string;
  class: string;
  line: string;
  macLine: string;
  callout?: { tone: string; title: string; text: string };
  needsLook: boolean;
  startsOpen: boolean;
  shared: boolean;
  here: boolean;
  canConnect: boolean;
  connectTitle: string;
  emptyTitle: string;
  emptyText: string;
  connectText: string;
  connectButton: string;
  connectPopover: string;
  canReverse: boolean;
  reverseNote?: string;
  forwardAll: boolean;
  urlForward: boolean;
  lines: BindingLine[];
  taken?: TakenPanel;
  collapsed: string;
  sumTag: string;
  sumClass: string;
  chips: string[];
  readOnlyNote?: string;
  deleteTitle?: string;
  deleteSentence?: string;
  socketPath?: string;
  busy: boolean;
}

/** The page's fixed texts; the draft and choose texts are templates with {ws}, {wp}, {mp} and {holder}. */
export type BindingWords = Record<string, string>;

export interface Bindings {
  machine: string;
  here: string;
  words: BindingWords;
  host: string;
  overline: string;
  idleGroup: string;
  mapLede: string;
  rows: BindingRow[];
  needsLook: number;
  filter: boolean;
  subtitle: string;
  allLine: string;
  emptyTitle: string;
  emptyText: string;
  showAll: string;
  showOn: string;
  showNeedsLook: string;
  taken?: TakenPanel;
  used: Record<string, string>;
  open: boolean;
  loaded: boolean;
  errorTitle?: string;
  error?: string;
}

export interface SessionPowerRecord {
  subject: string;
  at: string;
  reason?: string;
}

/** One agent session row of the core's list (state key `sessions`). */
/** One person who can see a session row. */
export interface SessionListPerson {
  subject: string;
  name: string;
  role: string;
  you?: boolean;
}

export interface AgentSessionRow {
  origin?: string;
  sharedWithMe: boolean;
  people?: SessionListPerson[];
  /** "pending" while the namespace's shares are read, "unavailable" when that failed. */
  shareStatus?: string;
  namespace: string;
  name: string;
  uid: string;
  phase: string;
  agent: string;
  owner: string;
  workstation: string;
  pendingKind: string;
  lastActivity: string;
  model?: string;
  effort?: string;
  startedAt?: string;
  spendTotal?: string;
  spendTokens: string;
  spendCost: string;
  networkText: string;
  contextWindow?: { used: number; size: number };
  promptExcerpt?: string;
  displayName?: string;
  failureClass?: string;
  mine: boolean;
  ownerDisplay?: string;
  stoppedBy?: SessionPowerRecord;
  doneBy?: SessionPowerRecord;
  resumedBy?: SessionPowerRecord;
  canMarkDone: boolean;
  canMarkDoneWhy?: string;
  canStop: boolean;
  canStopWhy?: string;
  canResume: boolean;
  canResumeWhy?: string;
  canRestart: boolean;
  canRestartWhy?: string;
  canOpenShell: boolean;
  takesNotes: boolean;
  needsPerson: boolean;
  resting: boolean;
  theirs: boolean;
  [key: string]: unknown;
}

/** The answer of "openSession". */
export interface SessionOpen {
  namespace: string;
  name: string;
  uid: string;
  canSend: boolean;
  history: unknown[] | null;
  olderCursor?: { run: number; seq: number };
  olderAvailable?: boolean;
  olderBlocked?: boolean;
  historyNotice?: string;
  historyWarning?: string;
  agent?: string;
  model?: string;
  effort?: string;
  resolved?: boolean;
  cannotInterrupt?: boolean;
  readers?: string[];
}

/** The answer of "loadOlderSessionHistory" and "reloadSessionHistory". */
export interface SessionHistory {
  frames: unknown[] | null;
  notice?: string;
  olderCursor?: { run: number; seq: number };
  olderAvailable?: boolean;
  olderBlocked?: boolean;
}

/** The answer of "sessionStreamState". */
export interface SessionStreamStateAnswer {
  attached: boolean;
  ended: boolean;
  delivery: number;
  retainedFrom: number;
  deliveries: { delivery: number; line: unknown }[] | null;
}

export interface State extends TerminalsSlice {
  routes: RouteFlags;
  delivery: number;
  version: string;
  appVersion: string;
  dataDir: string;
  loggedIn: boolean;
  workstations: WorkstationRow[] | null;
  localRuntime?: WorkstationRow;
  workstationsTab: string;
  workstationsGrouping: string;
  emptyFleet: { whole: EmptyFleet; unread: EmptyFleet };
  origins: OriginRow[] | null;
  reauth: OriginRow[] | null;
  daemon?: { alive: boolean; pid: number; version: string };
  sshConfig?: SSHConfigCard;
  defaultSocket?: DefaultSocketCard;
  errorBanner?: { title: string; text: string };
  clientUpdate?: ClientUpdate;
  updateCheck?: string;
  error: string;
  errorTitle: string;
  errorHard: boolean;
  actionError: string;
  actionClass: string;
  busy: Record<string, boolean> | null;
  urlOpens?: URLOpens;
  bindings?: Bindings;
  loaded: boolean;
  errorLogRevision: number;
  sessions?: AgentSessionRow[];
  sessionsLoaded?: boolean;
  sessionsError?: string;
  sessionsTruncated?: boolean;
  sessionsLoadingMore?: boolean;
  sessionsSearch?: string;
  sessionsScope?: string;
  sessionSummary?: string;
  sessionsNeedingPerson?: number;
  sessionSummaryMine?: string;
  sessionsNeedingPersonMine?: number;
  sessionScope?: string;
  sessionTimestamps?: string;
  sessionToolLevel?: string;
  sessionShowMode?: string;
  sessionConversationWidth?: string;
  sessionDrawerDock?: string;
  sessionDrawerWidth?: number;
  sessionCollapsedGroups?: string[];
  [key: string]: unknown;
}

export interface ErrorEntry {
  id: string;
  source: string;
  title: string;
  detail: string;
  firstAt: string;
  lastAt: string;
  count: number;
}

export interface ErrorsRead {
  entries: ErrorEntry[];
  unseen: number;
  revision: number;
}

export interface PickedFile {
  cancelled: boolean;
  name?: string;
  text?: string;
  error?: string;
}

/**
 * A row's identity: the core's key, which carries the control plane, so two
 * rows of one namespace and name on two control planes never collide.
 */
export const rowKey = (r: { origin?: string; namespace: string; name: string; key?: string }) =>
  r.key || `${r.origin ?? ""}|${r.namespace}/${r.name}`;
