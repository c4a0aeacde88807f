// Fixture states for the screen tests: a small fleet with every tint, a busy
// row, an action error, and an empty fleet.

const action = (id, label) => ({ id, label });

export function row(o) {
  const r = {
    origin: "",
    namespace: "team",
    name: "dev",
    isRuntime: false,
    providerLabel: "AWS",
    address: "",
    message: "",
    placement: "",
    where: "Cloud",
    sharedWithMe: false,
    facts: [],
    size: "4 CPU · 16 GiB",
    disk: "100 GiB",
    deadline: "",
    idle: "",
    deleteConfirm: { title: "Delete dev?", sentence: "This deletes the workstation dev and its disk.", confirmLabel: "Delete", text: "dev" },
    statusLabel: "Running",
    statusClass: "running",
    buildStep: 5,
    agentKey: "connected",
    canStart: false,
    canStop: true,
    canRestart: true,
    canDuplicate: true,
    canDelete: true,
    canShell: true,
    canEditor: true,
    canFiles: false,
    busy: false,
    editorBusy: false,
    startAction: action("start", "Start"),
    stopAction: action("stop", "Stop"),
    restartAction: action("restart", "Restart"),
    deleteAction: action("delete", "Delete"),
    duplicateAction: action("duplicate", "Duplicate"),
    shellAction: action("shell", "Open a shell"),
    editorAction: action("editor", "Open in VS Code"),
    ...o,
  };
  r.key = o.key ?? `${r.origin}|${r.namespace}/${r.name}`;
  r.facts = o.facts ?? [r.size || r.providerLabel, r.deadline, r.idle, r.message, r.placement].filter(Boolean);
  return r;
}

const emptyFleet = {
  whole: {
    title: "No workstations yet",
    sentence: "Create your first workstation, or sign in to see your team's workstations.",
    buttonLabel: "Set up your first workstation",
    offerFirstSetup: true,
    offerSignIn: true,
  },
  unread: {
    title: "Some workstations may be missing",
    sentence: "We couldn't read a control plane, so this page may be missing workstations. Check it on the Account page. Create your first workstation, or sign in to see your team's workstations.",
    buttonLabel: "Set up your first workstation",
    offerFirstSetup: true,
    offerSignIn: true,
  },
};

export function fleetState(delivery = 1) {
  return {
    routes: { sessions: false, terminals: false, projects: false, files: false, sharing: false },
    localStoreDenied: false,
    delivery,
    version: "0.42.1",
    appVersion: "1.7.0",
    dataDir: "/home/ada/.local/share/quarrymint",
    loggedIn: true,
    workstations: [
      row({ name: "api-server", deadline: "Stops in 3h", idle: "Idle 12m" }),
      row({
        name: "gpu-train",
        statusLabel: "Starting",
        statusClass: "transitive",
        buildStep: 1,
        canStart: false,
        canStop: true,
        canRestart: false,
        canShell: false,
        canEditor: false,
        busy: true,
        providerLabel: "GCP",
        size: "",
        message: "Waiting for a GPU node",
      }),
      row({
        namespace: "lab",
        name: "bench",
        where: "Lab machine",
        statusLabel: "Stopped",
        statusClass: "stopped",
        buildStep: 0,
        canStart: true,
        canStop: false,
        canRestart: false,
        canShell: false,
        canEditor: false,
        providerLabel: "Lab QEMU",
        size: "8 CPU · 32 GiB",
      }),
      row({
        namespace: "lab",
        name: "broken",
        where: "Lab machine",
        statusLabel: "Needs a license in its manifest",
        statusClass: "error",
        buildStep: 0,
        canStart: true,
        canStop: false,
        canRestart: false,
        canShell: false,
        canEditor: false,
      }),
    ],
    localRuntime: row({
      namespace: "local",
      name: "local-runtime",
      isRuntime: true,
      where: "This device",
      providerLabel: "Docker",
      size: "",
      canDuplicate: false,
      deleteAction: action("deleteLocalRuntime", "Delete"),
      deleteConfirm: { title: "Delete the local runtime?", sentence: "Its containers stop and its configuration is removed.", confirmLabel: "Delete", text: "" },
    }),
    workstationsTab: "all",
    workstationsGrouping: "none",
    emptyFleet,
    origins: [{ name: "Lab", url: "https://lab.example", user: "ada", subject: "user:ada", loggedIn: true }],
    reauth: [],
    daemon: { alive: true, pid: 4242, version: "0.42.1" },
    sshConfig: {
      known: true,
      installed: false,
      state: "misplaced",
      configPath: "/home/ada/.ssh/config",
      includePath: "/home/ada/.quarrymint/ssh/config",
      misordered: true,
      stalePath: false,
      shadowed: ["dev1 \u2190 dev*"],
      detail: "The include is below other directives, so another Host rule can win. Re-apply to fix it.",
    },
    clientUpdate: { available: false },
    error: "",
    errorTitle: "",
    errorHard: false,
    actionError: "Couldn't start bench: the lab machine is offline",
    actionClass: "error",
    busy: { "team/gpu-train": true },
    loaded: true,
    errorLogRevision: 3,
  };
}

export function emptyState(delivery = 1) {
  const s = fleetState(delivery);
  s.workstations = [];
  delete s.localRuntime;
  s.actionError = "";
  s.actionClass = "";
  s.loggedIn = false;
  s.busy = null;
  return s;
}

export const errorsAnswer = {
  entries: [
    {
      id: "a1",
      source: "desktop.fleetRead",
      title: "Couldn’t read your workstations",
      detail: "dial unix /run/quarrymint.sock: connect: no such file or directory",
      firstAt: "2026-03-01T10:00:00Z",
      lastAt: "2026-03-01T10:02:00Z",
      count: 3,
    },
    {
      id: "b2",
      source: "desktop.statusRead",
      title: "Lab: Couldn’t reach the control plane",
      detail: "This computer couldn’t reach the control plane Lab at https://lab.example.",
      firstAt: "2026-03-01T09:00:00Z",
      lastAt: "2026-03-01T09:00:00Z",
      count: 1,
    },
  ],
  unseen: 2,
  revision: 3,
};

// One URL-open row as the core writes it.
export function urlRow(o) {
  return {
    id: "r1",
    url: "https://accounts.example.test/device?code=WXYZ-1234",
    group: "queued",
    workstation: "team/web",
    outcome: "Waiting",
    class: "warn",
    icon: "waiting",
    line: "Waiting · team/web · default, rule 1 · 09:05",
    action: "Queue",
    rule: "default, rule 1",
    ruleSet: "default",
    received: "09:05",
    caller: [
      { label: "Program", value: "python3" },
      { label: "User", value: "dev" },
      { label: "Started by", value: "bash → make" },
    ],
    callerNote: "The workstation reported these. Quarrymint does not check them.",
    steps: [
      { word: "Received", at: "09:05" },
      { word: "Queued", at: "09:05" },
    ],
    canApprove: true,
    canOpenAll: true,
    ...o,
  };
}

// The urlOpens document: two waiting rows (one busy), a short history, the
// rule sets and an editable default.
export function urlOpens(o = {}) {
  return {
    open: true,
    queue: [
      urlRow({}),
      urlRow({
        id: "r2",
        url: "http://localhost:8888/lab?token=3c1e",
        workstation: "solo",
        line: "Waiting · solo · No rule matched · 09:02",
        rule: "No rule matched",
        canOpenAll: false,
      }),
    ],
    history: [
      urlRow({
        id: "h1",
        group: "recent",
        url: "https://github.example.test/login/oauth/authorize?client_id=9",
        outcome: "Opened",
        class: "running",
        icon: "opened",
        line: "Opened · team/web · work, rule 1 · 08:10",
        action: "Open",
        canApprove: false,
        canOpenAll: false,
        steps: [
          { word: "Received", at: "08:10" },
          { word: "Decided", at: "08:10" },
          { word: "Opened", at: "08:10" },
        ],
      }),
      urlRow({
        id: "h2",
        group: "ignored",
        url: "https://tracker.example.test/pixel",
        outcome: "Ignored",
        class: "stopped",
        icon: "notOpened",
        line: "Ignored · lab/bench · Namespace setting · Mar 3 07:04",
        action: "Ignore",
        caller: undefined,
        callerNote: undefined,
        canApprove: false,
        canOpenAll: false,
      }),
    ],
    loaded: true,
    count: 2,
    subtitle: "2 waiting for you",
    default: { value: "queue", canChange: true, description: "A URL no other rule set decides waits here until you approve or deny it." },
    ruleSets: [
      { name: "work", priority: 50, workstations: "Workstations in team", rules: ["1. If host github.example.test and scheme https → Open"] },
      { name: "default", priority: 0, workstations: "Every workstation", rules: ["1. Any URL → Queue"] },
    ],
    ruleSetsLoaded: true,
    ...o,
  };
}

function bindingLine(o) {
  return {
    id: "web|port|8080",
    binding: "web",
    direction: "out",
    remote: ":8080",
    kind: "port",
    local: "localhost:8080",
    port: 8080,
    state: "enabled",
    pill: "Enabled",
    pillLabel: "Forward web:8080 to localhost:8080",
    pillTitle: "Click to disable",
    working: true,
    canOpen: true,
    readOnly: false,
    detailTitle: "web:8080 → localhost:8080",
    detailText: "Open localhost:8080 on this PC to reach it.",
    pending: false,
    ...o,
  };
}

/** A Ports page of two workstations: web with a working and a taken forward, and one not connected. */
export function bindings(o = {}) {
  const taken = bindingLine({
    id: "web|port|3000",
    remote: ":3000",
    local: "localhost:3000",
    port: 3000,
    state: "taken",
    pill: "Taken",
    pillLabel: "Forward web:3000 to localhost:3000",
    pillTitle: "Taken: localhost:3000 is used by another program. Click for options",
    working: false,
    canOpen: false,
    detailTitle: "web:3000 → localhost:3000",
    detailText: "Waiting for a free port on this PC.",
    fix: {
      title: "localhost:3000 is taken",
      sentence: "Another program on this PC already uses it, so web:3000 is waiting. Address already in use.",
      use: 3001,
      useLabel: "Use localhost:3001 instead",
      canMove: true,
      stopLabel: "Stop forwarding :3000 from web",
      holder: "used by another program",
    },
  });
  const base = {
    namespace: "team", shared: false, here: false, canReverse: true, startsOpen: true,
    connectTitle: "", connectText: "", connectPopover: "", connectButton: "Connect to this PC",
    emptyTitle: "", emptyText: "", chips: [], collapsed: "", busy: false, forwardAll: true, urlForward: true,
  };
  return {
    machine: "This PC",
    here: "this PC",
    words: {
      draftInvalid: "Enter a port from 1 to 65535 on each side.",
      draftTaken: "localhost:{mp} is already used by {holder} on this PC. Pick another port on the right.",
      draftOut: "localhost:{mp} on this PC will reach {ws}:{wp}. Flip the arrow to go the other way.",
      draftIn: "Inside {ws}, 127.0.0.1:{wp} will reach whatever listens on localhost:{mp} on this PC.",
      chooseTitle: "Choose a port on this PC",
      chooseField: "Port on this PC",
      chooseUse: "Use localhost:{mp}",
      chooseUseEmpty: "Use port",
      flipIn: "Flip: make this PC reachable from {ws}",
      flipOut: "Flip: forward {ws}’s port to this PC",
      autoPorts: "When {ws} starts a server, open its port on this PC too",
      autoUrls: "When {ws} tries to open a web page, pass it to this PC",
      socketTitle: "Add a socket from {ws}",
      socketText: "A Unix socket on {ws} appears as a file on this PC.",
      socketField: "Socket on {ws}",
      socketDocker: "Point DOCKER_HOST at this file to use {ws}’s Docker from this PC.",
      yamlTitle: "{ws} binding",
      groupMine: "Your workstations",
      groupShared: "Shared with you",
      pathField: "Path on this PC",
    },
    host: "desk",
    overline: "On this PC · desk",
    idleGroup: "Not connected to this PC",
    mapLede: "",
    rows: [
      {
        ...base,
        key: "team/web", name: "web", group: "mine", where: "Cloud · AWS", wsState: "Running",
        binding: "web", canEdit: true, enabled: true, canSwitch: true, onWord: "On",
        word: "Needs a look", class: "warn", line: "Needs a look · 1 of 2", macLine: "1 waiting for a port",
        needsLook: true, sumTag: "1 of 2 on · 1 waiting", sumClass: "taken",
        lines: [bindingLine({}), taken],
        taken: {
          title: "localhost:3000 is already used by another program on this PC",
          text: "web:3000 waits until it has a free port here.",
          items: [{ key: "team/web", line: "web|port|3000", local: "localhost:3000", what: "used by another program", use: 3001, useLabel: "Use 3001 instead", canMove: true }],
        },
        deleteTitle: "Delete web's binding?",
        deleteSentence: "Its ports close on this PC right away.",
        socketPath: "/home/ada/.quarrymint/web/docker.sock",
      },
      {
        ...base,
        key: "team/solo", name: "solo", group: "idle", where: "Cloud", wsState: "Running",
        binding: "", canEdit: false, enabled: false, canSwitch: false, onWord: "", canConnect: true,
        word: "Not connected", class: "stopped", line: "Running · not connected", macLine: "Not connected",
        needsLook: false, sumTag: "0 of 0 on", sumClass: "off", lines: [], forwardAll: false, urlForward: false,
        emptyTitle: "Nothing crosses between solo and this PC yet.",
      },
    ],
    needsLook: 1,
    filter: false,
    subtitle: "On this PC · desk",
    allLine: "1 connected · 1 on · 1 needs a look",
    emptyTitle: "No workstations yet",
    emptyText: "",
    showAll: "All 2",
    showOn: "On 1",
    showNeedsLook: "Needs a look 1",
    used: { "8080": "web", "9000": "api" },
    open: true,
    loaded: true,
    ...o,
  };
}

// The fleet with the local runtime card's findings, the daemon card, the
// shares panel, a finished diagnostics bundle and the tool catalogue.
export function runtimeState(delivery = 1) {
  const s = fleetState(delivery);
  return {
    ...s,
    localProvider: { verdict: "namedOnly", title: "New local workstations must name their provider", text: "Name a provider with --provider when you create one.", class: "warn" },
    vmPlatform: {},
    runtimeSummary: "Running (Docker 27.1)",
    runtimeClass: "running",
    otherDockerRuntime: "Docker Desktop",
    dockerRepair: ["credsStore points at a missing helper."],
    dockerContext: 'Docker\'s current context is "desk", so docker commands do not reach this runtime.',
    dockerContextName: "desk",
    runtimeActionLabel: "Re-apply Local Container Workstation",
    daemonCard: { label: "Running", class: "running", sentence: "The daemon builds and manages your workstations." },
    runtimeShares: {
      title: "Shared folders",
      description: "Folders of this Mac the local runtime can see.",
      created: true,
      canChange: true,
      note: "",
      standard: [
        { name: "users", label: "/Users", hint: "Your home folder", on: true },
        { name: "volumes", label: "/Volumes", hint: "", on: false },
      ],
      added: [{ hostPath: "/src", guestPath: "/src", writable: true }],
      drives: null,
      summary: "It shares /Users and /src from this Mac.",
      addLabel: "Add folder",
      removeLabel: "Remove",
      applyLabel: "Apply",
      confirmTitle: "Re-create the local runtime?",
      confirmText: "Changing the shared folders re-creates the runtime.",
      confirmLabel: "Re-create",
    },
    diagButton: "Generate bundle",
    diagCommand: "qm troubleshoot --all --diagnostics",
    diagnostics: {
      done: true,
      path: "/home/ada/.quarrymint/quarrymint-diagnostics.zip",
      notes: [
        { text: "daemon log", tone: "" },
        { text: "model runner: INCOMPLETE (timed out)", tone: "warn" },
      ],
    },
    toolCatalog: [
      { key: "docker", name: "Docker", appOnly: false },
      { key: "kubectl", name: "kubectl", appOnly: false },
      { key: "kind", name: "kind", appOnly: false },
      { key: "helm", name: "Helm", appOnly: false },
    ],
    tools: null,
  };
}

export const removalPlan = {
  kind: "reset",
  plan: "Would remove:\n  /home/ada/.quarrymint\n  /home/ada/.config/quarrymint\nPlan hash: 0123456789ab",
  hash: "0123456789ab",
  title: "Reset Quarrymint?",
  sentence: "This deletes Quarrymint's data on this computer.",
  confirmLabel: "Reset",
  confirmText: "RESET",
  adminNote: "",
  afterNote: "Quarrymint quits and removes its data.",
};

// A sign-in waiting for its code to be typed.
export function signInState(delivery = 1) {
  const s = emptyState(delivery);
  s.firstRun = false;
  s.login = {
    active: true,
    userCode: "WDJB-MJHT",
    verifyUrl: "https://console.example/device?code=WDJB-MJHT",
    done: false,
    ok: false,
    error: "",
    dismissLabel: "Cancel",
    failure: "",
    canReopen: true,
    codeInSteps: false,
  };
  return s;
}

// The first-run board before any choice, and the same board with its steps
// under way.
export function onboardingState(delivery = 1, steps = null) {
  const s = emptyState(delivery);
  s.firstRun = true;
  s.onboardingEnded = false;
  s.onboarding = steps;
  s.login = { active: false, userCode: "", verifyUrl: "", done: false, ok: false, error: "", dismissLabel: "Cancel", failure: "", canReopen: false, codeInSteps: false };
  s.setupCheck = {
    daemon: { label: "Running", class: "running", sentence: "The daemon runs on this computer." },
    local: { label: "Ready", class: "running", sentence: "This computer can run local workstations." },
    cloud: { label: "Not signed in", class: "stopped", sentence: "Sign in to reach your team's fleet." },
  };
  s.launchAtLogin = { on: false, canChange: true, description: "Quarrymint starts when you log in." };
  s.usageSummary = { known: true, enabled: true, signedIn: false };
  s.sshConfig = { known: true, installed: false, state: "missing", configPath: "~/.ssh/config", includePath: "", misordered: false, stalePath: false, shadowed: null, detail: "ssh does not reach workstations by name yet." };
  return s;
}

export const runningSteps = [
  { key: "login", label: "Sign in to Quarrymint Console", status: "running", detail: "", stateLabel: "working…", class: "transitive" },
  { key: "autostart", label: "Launch Quarrymint at login", status: "failed", detail: "the login item could not be set", stateLabel: "failed", class: "error" },
  { key: "usageSummary", label: "Set daily usage summary preference", status: "done", detail: "", stateLabel: "done", class: "running" },
];

export function sessionRow(o) {
  return {
    sharedWithMe: false,
    namespace: "team",
    name: "fix-login",
    uid: "u-fix",
    phase: "Running",
    agent: "coder",
    owner: "user:ada",
    workstation: "api-server",
    pendingId: 0,
    pendingRun: 0,
    inputAnswerFloor: 0,
    pendingKind: "",
    lastActivity: "2026-05-01T10:00:00Z",
    model: "large",
    spendTotal: "48.2k tokens",
    spendTokens: "tokens: 48.2k in 40.0k out 8.2k",
    spendCost: "",
    networkText: "network: recv 1.2 MiB sent 310.0 KiB",
    contextWindow: { used: 48200, size: 200000 },
    promptExcerpt: "The login form rejects valid passwords after the session cookie rotates",
    mine: true,
    canMarkDone: true,
    canStop: true,
    canResume: false,
    canResumeWhy: "The session is running.",
    canRestart: false,
    canRestartWhy: "Only a session at rest can restart.",
    canOpenShell: true,
    takesNotes: true,
    heldToDevice: false,
    signInByTerminal: false,
    signInKnown: true,
    needsPerson: false,
    resting: false,
    theirs: false,
    ...o,
  };
}

export function sessionsState(delivery = 1) {
  const s = fleetState(delivery);
  s.routes = { ...s.routes, sessions: true };
  s.actionError = "";
  s.busy = { "session:team/nightly-docs/u-docs": true };
  s.sessionsLoaded = true;
  s.sessionsTruncated = true;
  s.sessionsScope = "all";
  s.sessionScope = "all";
  s.sessionDrawerDock = "right";
  s.sessionSummary = "1 need you · 1 working · 1 at rest";
  s.sessionsNeedingPerson = 1;
  s.sessionSummaryMine = "1 need you · 1 working";
  s.sessionsNeedingPersonMine = 1;
  s.sessions = [
    sessionRow({
      people: [
        { subject: "user:ada", name: "ada", role: "owner", you: true },
        { subject: "user:ben@example.com", name: "ben", role: "Write" },
        { subject: "group:ops", name: "group:ops", role: "Read" },
      ],
    }),
    sessionRow({
      name: "review-pr-88",
      uid: "u-review",
      displayName: "Review payment retries",
      pendingId: 3,
      pendingKind: "permission",
      needsPerson: true,
      promptExcerpt: "Review the retry logic in the payment client",
    }),
    sessionRow({
      name: "nightly-docs",
      uid: "u-docs",
      phase: "Done",
      owner: "user:ben",
      ownerDisplay: "ben",
      mine: false,
      theirs: true,
      resting: true,
      canMarkDone: false,
      canMarkDoneWhy: "The session is already done.",
      canStop: false,
      canStopWhy: "The session is not running.",
      canResume: true,
      canRestart: true,
      promptExcerpt: "Regenerate the API reference",
      sharedWithMe: true,
      people: [
        { subject: "user:ben", name: "ben", role: "owner" },
        { subject: "user:ada", name: "ada", role: "Read", you: true },
      ],
    }),
    sessionRow({ namespace: "lab", name: "tune-cache", uid: "u-tune", shareStatus: "pending", people: [{ subject: "user:ada", name: "ada", role: "owner", you: true }] }),
  ];
  return s;
}

export const sessionOpenAnswer = {
  namespace: "team",
  name: "fix-login",
  uid: "u-fix",
  canSend: true,
  history: [
    { event: { run: 1, seq: 1, update: "user_message_chunk", content: { type: "text", text: "Why does login fail after the cookie rotates?" } } },
    { event: { run: 1, seq: 2, update: "agent_message_chunk", content: { type: "text", text: "Looking at the session middleware: " } } },
    { event: { run: 1, seq: 3, update: "agent_message_chunk", content: { type: "text", text: "the rotation keeps the old signing key." } } },
  ],
  olderCursor: { run: 1, seq: 1 },
  olderAvailable: true,
  historyNotice: "Showing the latest messages.",
  agent: "coder",
  model: "large",
  resolved: true,
};

export const outlineAnswer = { refused: false, body: { session: { uid: "u-fix" }, entries: [{ title: "Reproduce the rejected login" }, { title: "Patch the key lookup" }] } };
export const peopleAnswer = { refused: true, message: "This control plane does not serve session people yet." };
export const presenceAnswer = { refused: false, body: { sessions: { "fix-login": [{ subject: "user:ben" }] } } };

export const olderHistoryAnswer = {
  frames: [{ event: { run: 0, seq: 9, update: "agent_message", content: { type: "text", text: "An earlier run set up the test database." } } }],
};

export const sessionLines = [
  { v: 1, kind: "hello", namespace: "team", session: "fix-login", uid: "u-fix", inputKinds: ["turn", "permission", "interrupt"] },
  { v: 1, kind: "frame", frame: { event: { run: 1, seq: 3, update: "agent_message_chunk", content: { type: "text", text: "the rotation keeps the old signing key." } } } },
  { v: 1, kind: "frame", frame: { event: { run: 1, seq: 4, update: "agent_message", content: { type: "text", text: "I will patch the key lookup and add a test." } } } },
  { v: 1, kind: "frame", frame: { gap: { cause: "reconnect", afterRun: 1, afterSeq: 4 } }, recovery: { state: "complete", frames: 2 } },
  { v: 1, kind: "frame", frame: { event: { run: 1, seq: 7, update: "agent_message", content: { type: "text", text: "The test passes now." } } } },
];
// The new-session form: two workstations and a pool list that could not be
// read; api-server's effective configuration; review-pr-88 to copy from
// (on gpu-train, its first prompt kept in its texts); and the session the
// creation answers, as the list shows it once it lands.
export const sessionTargetsAnswer = {
  workstations: [
    { kind: "Workstation", metadata: { namespace: "team", name: "gpu-train", uid: "w-gpu" } },
    { kind: "Workstation", metadata: { namespace: "team", name: "api-server", uid: "w-api" } },
  ],
  pools: [],
  poolsError: "the workstation pools could not be read: forbidden",
  readers: ["user:ada"],
  defaultNamespace: "team",
};
export const targetConfiguration = {
  agent: "coder",
  model: "large",
  modelParams: { effort: "medium" },
  workdir: "/src/api",
  lifecycle: { idleTimeout: "30m", maxDuration: "4h", maxCost: 5 },
};
export const copySource = {
  apiVersion: "workstations.example.test/v1",
  kind: "AgentSession",
  metadata: { namespace: "team", name: "review-pr-88", uid: "u-review" },
  spec: {
    workstationRef: { name: "gpu-train", uid: "w-gpu" },
    prompt: { inline: "Review the retry logic" },
    agent: "reviewer",
    model: "large",
    modelParams: { effort: "high" },
    lifecycle: { maxCost: 2.5, transcriptStore: "archive" },
  },
};
export const copyInputs = {
  texts: { uid: "u-review", texts: [{ path: "spec.prompt.inline", kind: "prompt", text: "Review the retry logic in the payment client" }] },
};
export const createdSessionRow = sessionRow({
  name: "retry-followup",
  uid: "u-retry",
  phase: "Pending",
  workstation: "gpu-train",
  agent: "reviewer",
  promptExcerpt: "Review the retry logic in the payment client",
  contextWindow: undefined,
  spendTotal: "",
});
export const createdSessionOpen = {
  namespace: "team",
  name: "retry-followup",
  uid: "u-retry",
  canSend: true,
  history: [],
  agent: "reviewer",
  model: "large",
  resolved: true,
};

// The Terminals route: a tree with the computer, a workstation with sessions
// (one busy, one marked not heard from, a refused new session), a project,
// and the shown session's strip and pane.
export function terminalsState({ pane, delivery = 1 } = {}) {
  const s = fleetState(delivery);
  s.routes = { ...s.routes, terminals: true, projects: true };
  s.actionError = "";
  s.terminalSection = "terminals";
  s.terminalSelected = "session/team/dev";
  s.terminalCollapsed = [];
  s.terminalsLoaded = true;
  s.terminalSummary = "3 terminal sessions";
  s.terminalTree = [
    { id: "computer/", kind: "computer", level: 0, label: "This computer", add: true, menu: [] },
    { id: "localSession/local/notes", kind: "session", level: 1, label: "notes", namespace: "local", name: "notes", local: true, menu: ["rename", "close"] },
    { id: "workstation/team/api-server", kind: "workstation", level: 0, label: "api-server", namespace: "team", name: "api-server", add: true, hereLabel: "2 sessions", menu: [] },
    { id: "session/team/dev", kind: "session", level: 1, label: "dev", namespace: "team", name: "dev", menu: ["newChild", "newPane", "rename", "moveDown", "close"], closeAsk: "Closing dev ends every process in it." },
    { id: "session/team/build", kind: "session", level: 2, label: "build", namespace: "team", name: "build", marker: "?", markerLabel: "Not heard from: its control plane did not answer, or its connection is trying again", markerTone: "warning", menu: ["rename", "moveUp", "close"] },
    { id: "session/team/deploy", kind: "session", level: 1, label: "deploy", namespace: "team", name: "deploy", busy: true, marker: "…", markerLabel: "Closing", markerTone: "neutral", menu: ["close"] },
    { id: "new/1", kind: "session", level: 1, label: "scratch", marker: "!", markerLabel: "Couldn't create", markerTone: "danger", note: "The session name scratch is taken on api-server.", retry: true, dismiss: true },
    { id: "newProject/", kind: "newProject", level: 0, label: "New project", fixed: true, choices: [{ id: "team/api-server", label: "api-server", detail: "team" }] },
  ];
  s.terminalStrip = {
    namespace: "team",
    session: "dev",
    phaseLabel: "Running",
    phaseClass: "running",
    panes: [
      { name: "main", serverId: 3, detail: "", canOpen: true, forward: true },
      { name: "logs", title: "tail", serverId: 4, detail: "", canOpen: true, back: true },
    ],
    edit: true,
  };
  s.terminalSteps = { next: { id: "session/team/build", namespace: "team", name: "build" } };
  if (pane) s.terminalPane = pane;
  return s;
}
