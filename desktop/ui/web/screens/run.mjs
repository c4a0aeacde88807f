// Screen tests: the built page in Debian's Chromium with a stub shell that
// answers page calls from fixture states. Screenshots of each screen in light
// and dark go to $QM_SCREENS_DIR (default build/page-screens) for review.
// The stub serves only the names the core serves, read from
// $QM_BRIDGE_CALLS (default build/bridge-calls.txt, written by the core's
// qm-bridge-calls program), and refuses the others as the core does.
//
//   node screens/run.mjs            # all
//   node screens/run.mjs delete     # tests whose name contains "delete"

import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { createServer } from "node:http";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import { parseNames } from "../contract/compare.mjs";
import { WebSocketServer } from "ws";
import { loadCallList } from "../contract/load.mjs";
import { bindings, copyInputs, copySource, createdSessionOpen, createdSessionRow, emptyState, errorsAnswer, fleetState, olderHistoryAnswer, onboardingState, outlineAnswer, peopleAnswer, presenceAnswer, removalPlan, row, runningSteps, runtimeState, sessionLines, sessionOpenAnswer, sessionTargetsAnswer, sessionsState, signInState, targetConfiguration, terminalsState, urlOpens } from "./fixtures.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, "../../../..");
const shots = process.env.QM_SCREENS_DIR || join(repo, "build/page-screens");
mkdirSync(shots, { recursive: true });
const stubURL = pathToFileURL(join(here, "stub.html")).href;
const servedFile = process.env.QM_BRIDGE_CALLS || join(repo, "build/bridge-calls.txt");
if (!existsSync(servedFile)) {
  console.log(`screens: ${servedFile} is missing: build qm-bridge-calls and write its names there (scripts/test does)`);
  process.exit(1);
}
const served = parseNames(readFileSync(servedFile, "utf8"));
// The terminal tree calls the core serves once its tree calls land; the
// screens check their arguments either way.
const calls = await loadCallList(join(here, "../src/bridge/calls.ts"));
const treeCalls = Object.entries(calls.PENDING)
  .filter(([, feature]) => feature === "the terminal tree calls" || feature === "the Terminals route")
  .map(([name]) => name);
const protocol = await loadCallList(join(here, "../src/terminal/paneProtocol.ts"));

const browser = await chromium.launch({
  executablePath: process.env.QM_CHROMIUM || "/usr/bin/chromium",
  args: process.getuid?.() === 0 ? ["--no-sandbox"] : [],
});

async function open({ fixture, globals = {}, width = 1360, height = 860, scheme = "light", extraServed = [] } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme: scheme });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => m.type() === "error" && problems.push(m.text()));
  await page.addInitScript(
    ([f, g, s]) => {
      window.__fixture = f;
      window.__served = s;
      Object.assign(window, g);
    },
    [fixture, globals, [...served, ...extraServed]],
  );
  await page.goto(stubURL);
  await page.waitForFunction(() => window.__posts.some((p) => p.fn === "getState"));
  return { page, context, problems };
}

const posts = (page, fn) => page.evaluate((name) => window.__posts.filter((p) => p.fn === name), fn);
async function waitPost(page, fn) {
  await page.waitForFunction((name) => window.__posts.some((p) => p.fn === name), fn, { timeout: 3000 });
  return posts(page, fn);
}
function eq(got, want, what) {
  const g = JSON.stringify(got);
  const w = JSON.stringify(want);
  if (g !== w) throw new Error(`${what}: got ${g}, want ${w}`);
}
// Rows are keyed origin|namespace/name; the fixtures' rows have no origin.
const rowOf = (page, key) =>
  page.locator(`[data-testid=workstation-row][data-key="${key.includes("|") ? key : `|${key}`}"]`);
const shot = (page, name) => page.screenshot({ path: join(shots, `${name}.png`) });

// A file relay on a free port whose every folder holds the same names, as a
// WebDAV listing; each folder asked for is added to `listed`.
async function folderRelay(ticket, names, listed = []) {
  const server = createServer((req, res) => {
    res.setHeader("Access-Control-Allow-Origin", "*");
    if (req.method === "OPTIONS") {
      res.setHeader("Access-Control-Allow-Methods", "PROPFIND");
      res.setHeader("Access-Control-Allow-Headers", "Depth");
      res.writeHead(204).end();
      return;
    }
    const folder = decodeURIComponent(req.url.slice(ticket.length + 3)).replace(/\/$/, "") || "/";
    listed.push(folder);
    const base = folder === "/" ? "" : folder;
    const hrefs = [`${base}/`, ...names.map((n) => `${base}/${n}`)];
    res.writeHead(207, { "Content-Type": "application/xml" }).end(`<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">${hrefs.map((h) => `<D:response><D:href>${h}</D:href></D:response>`).join("")}</D:multistatus>`);
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return server;
}

// A terminal server for the pane tests: speaks the pane protocol with the
// version its address ends in ("/...v44"), echoes each key to its pane, and
// says which panes it was asked for.
async function terminalServer() {
  const wss = new WebSocketServer({ host: "127.0.0.1", port: 0 });
  await new Promise((r) => wss.on("listening", r));
  const seen = { connections: 0, chosen: [], sizes: [] };
  const enc = (t) => new TextEncoder().encode(t);
  wss.on("connection", (ws, req) => {
    seen.connections++;
    const version = Number(/v(\d+)$/.exec(req.url ?? "")?.[1] ?? protocol.PROTOCOL_VERSION);
    const reader = new protocol.FrameReader();
    const send = (f) => ws.send(protocol.encodeFrame(f));
    ws.on("message", (data) => {
      for (const f of reader.push(new Uint8Array(data))) {
        if (f.kind === "hello") send({ kind: "hello", version });
        else if (f.kind === "choose") {
          seen.chosen.push(f.pane);
          send({ kind: "output", pane: f.pane, data: enc(`pane ${f.pane} ready\r\n`) });
        } else if (f.kind === "input") send({ kind: "output", pane: f.pane, data: f.data });
        else if (f.kind === "resize") seen.sizes.push([f.cols, f.rows]);
      }
    });
  });
  return { url: (v) => `ws://127.0.0.1:${wss.address().port}/ticket-v${v}`, seen, close: () => new Promise((r) => wss.close(r)) };
}

function clientReply() {
  const dir = join(here, "../../webpane/client");
  return {
    glue: readFileSync(join(dir, "web_pane.js"), "utf8"),
    module: readFileSync(join(dir, "web_pane.css")).toString("base64"),
  };
}

async function openTerminals(opts) {
  const o = await open({ ...opts, globals: { __qmTerminalsEnabled: true, ...(opts.globals ?? {}) }, extraServed: treeCalls });
  await o.page.getByRole("button", { name: "Terminals" }).click();
  await o.page.getByTestId("terminal-tree").locator("[data-testid=tree-row]").first().waitFor();
  return o;
}
const treeRow = (page, id) => page.locator(`[data-testid=tree-row][data-id="${id}"]`);
const lastArgs = async (page, fn) => (await waitPost(page, fn)).at(-1).args;

const tests = {
  async "workstations rows, busy marks, notices and start/stop calls"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({ fixture: { state: fleetState() }, globals: { __qmThemeChoice: scheme, __qmPlatform: "linux" } });
      await page.locator("[data-testid=workstation-row]").first().waitFor();
      eq(await page.locator("[data-testid=workstation-row]").count(), 5, "rows (fleet plus local runtime)");
      eq(await page.getAttribute("html", "data-theme"), scheme, "theme");
      eq(await page.getAttribute("html", "data-platform"), "linux", "platform attribute");
      eq(await page.getByTestId("notice-action").innerText(), "Couldn't start bench: the lab machine is offline", "action error");
      eq(await rowOf(page, "team/gpu-train").getAttribute("aria-busy"), "true", "busy row");
      eq(await rowOf(page, "team/gpu-train").getByRole("button", { name: "Stop" }).isDisabled(), true, "busy row's stop");
      await shot(page, `workstations-${scheme}`);
      if (scheme === "light") {
        await rowOf(page, "lab/bench").getByRole("button", { name: "Start" }).click();
        eq((await waitPost(page, "startWorkstation")).map((p) => p.args), [["lab", "bench"]], "start call");
        await rowOf(page, "team/api-server").getByRole("button", { name: "Stop" }).click();
        eq((await waitPost(page, "stopWorkstation")).map((p) => p.args), [["team", "api-server"]], "stop call");
        await rowOf(page, "team/api-server").getByRole("button", { name: "Open in VS Code" }).click();
        eq((await waitPost(page, "openEditor")).map((p) => p.args), [["team", "api-server"]], "editor call");
        await page.getByTestId("notice-action").getByRole("button", { name: "Dismiss" }).click();
        eq((await waitPost(page, "clearActionError")).length, 1, "dismiss call");
        const chrome = await page.evaluate(() => window.__chrome.filter((m) => m && typeof m === "object").at(-1));
        if (!chrome || chrome.height !== 56 || chrome.controls.length < 2) throw new Error(`chrome geometry: ${JSON.stringify(chrome)}`);
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "older deliveries are dropped, equal ones applied"() {
    const { page, context } = await open({ fixture: { state: fleetState(5) } });
    await page.locator("[data-testid=workstation-row]").first().waitFor();
    await page.evaluate((s) => window.__qmPush(s), emptyState(4));
    eq(await page.locator("[data-testid=workstation-row]").count(), 5, "rows after an older push");
    await page.evaluate((s) => window.__qmPush(s), emptyState(5));
    await page.getByTestId("empty-fleet").waitFor();
    await context.close();
  },

  async "delete asks for the typed confirmation; the local runtime uses its own call"() {
    const { page, context } = await open({ fixture: { state: fleetState() } });
    await rowOf(page, "team/api-server").getByRole("button", { name: "More actions for api-server" }).click();
    await page.getByRole("menuitem", { name: "Delete" }).click();
    const dialog = page.getByRole("dialog", { name: "Delete dev?" });
    await dialog.waitFor();
    await shot(page, "delete-dialog-light");
    const confirm = dialog.getByRole("button", { name: "Delete" });
    eq(await confirm.isDisabled(), true, "confirm before typing");
    await dialog.getByLabel("Confirmation").fill("dev");
    await confirm.click();
    eq((await waitPost(page, "deleteWorkstation")).map((p) => p.args), [["team", "api-server"]], "delete call");

    await rowOf(page, "local/local-runtime").getByRole("button", { name: "More actions for local-runtime" }).click();
    eq(await page.getByRole("menuitem", { name: "Duplicate" }).count(), 0, "runtime offers no duplicate");
    await page.getByRole("menuitem", { name: "Delete" }).click();
    await page.getByRole("dialog", { name: "Delete the local runtime?" }).getByRole("button", { name: "Delete" }).click();
    eq((await waitPost(page, "deleteLocalRuntime")).map((p) => p.args), [[]], "runtime delete call");
    eq((await posts(page, "deleteWorkstation")).length, 1, "no second deleteWorkstation");
    await context.close();
  },

  async "a rejected call shows the core's message"() {
    const { page, context } = await open({
      fixture: { state: fleetState(), answers: { startWorkstation: { ok: false, value: { message: "missing workstation", reason: "" } } } },
    });
    await rowOf(page, "lab/bench").getByRole("button", { name: "Start" }).click();
    await page.getByTestId("notice-call").waitFor();
    eq(await page.getByTestId("notice-call").innerText(), "missing workstation", "rejection text");
    await context.close();
  },

  async "create from a picked file"() {
    const file = "apiVersion: v1\nkind: Workstation\nmetadata:\n  name: fresh\n  namespace: team\nspec:\n  size: small\n";
    const { page, context } = await open({
      fixture: { state: fleetState(), answers: { pickWorkstationFile: { ok: true, value: { cancelled: false, name: "fresh.yaml", text: file } } } },
    });
    await page.getByRole("button", { name: "Create from file" }).click();
    const dialog = page.getByRole("dialog", { name: "Create from file" });
    await dialog.waitFor();
    await shot(page, "create-dialog-light");
    await dialog.getByRole("button", { name: "Create" }).click();
    eq(
      (await waitPost(page, "applyWorkstation")).map((p) => p.args),
      [[{ namespace: "team", name: "fresh", file, returnUID: false }]],
      "apply call",
    );
    await context.close();
  },

  async "dialogs: Enter submits a duplicate; a refused duplicate or create says why inside its dialog"() {
    const taken = "You already have a workstation named dev-copy in team. Choose another name.";
    const file = "kind: Workstation\nmetadata:\n  name: fresh\n  namespace: team\n";
    const { page, context, problems } = await open({
      fixture: {
        state: fleetState(),
        answers: {
          copyWorkstation: { ok: false, value: { message: taken, reason: "" } },
          pickWorkstationFile: { ok: true, value: { cancelled: false, name: "fresh.yaml", text: file } },
          applyWorkstation: { ok: false, value: { message: "the workstation file does not declare fresh in team", reason: "" } },
        },
      },
    });
    await rowOf(page, "team/api-server").getByRole("button", { name: "More actions for api-server" }).click();
    await page.getByRole("menuitem", { name: "Duplicate" }).click();
    const dup = page.getByRole("dialog", { name: /^Duplicate/ });
    await dup.getByLabel("Name").fill("dev-copy");
    await dup.getByLabel("Name").press("Enter");
    eq((await waitPost(page, "copyWorkstation")).length, 1, "Enter sends the duplicate");
    eq(await dup.getByTestId("dialog-error").innerText(), taken, "refusal inside the dialog");
    eq(await page.getByTestId("notice-call").count(), 0, "nothing behind the overlay");
    await shot(page, "duplicate-refused-light");
    await dup.getByRole("button", { name: "Cancel" }).click();

    await page.getByRole("button", { name: "Create from file" }).click();
    const create = page.getByRole("dialog", { name: "Create from file" });
    await create.getByRole("button", { name: "Create" }).click();
    eq(await create.getByTestId("dialog-error").innerText(), "the workstation file does not declare fresh in team", "create refusal inside the dialog");
    eq(await page.getByTestId("notice-call").count(), 0, "nothing behind the overlay either");
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "right-click opens no web view menu but in text fields"() {
    const { page, context } = await open({ fixture: { state: fleetState() } });
    await rowOf(page, "team/api-server").waitFor();
    const kept = (selector) =>
      page.evaluate((sel) => document.querySelector(sel).dispatchEvent(new MouseEvent("contextmenu", { bubbles: true, cancelable: true })), selector);
    eq(await kept('[data-testid=workstation-row][data-key="|team/api-server"]'), false, "a row keeps no menu");
    eq(await kept("main"), false, "nor the page");
    await page.evaluate(() => {
      const i = document.createElement("input");
      i.id = "probe-field";
      document.getElementById("app").appendChild(i);
      const t = document.createElement("div");
      t.className = "xterm";
      t.innerHTML = '<textarea id="probe-term"></textarea>';
      document.getElementById("app").appendChild(t);
    });
    eq(await kept("#probe-field"), true, "a text field keeps cut, copy and paste");
    eq(await kept("#probe-term"), false, "the terminal's input does not");
    await context.close();
  },

  async "a share notice the desktop cannot post shows in the window and opens its place"() {
    const early = { ...fleetState(1), loaded: false, workstations: [] };
    const noService = "this session has no notification service, so the notice shows only in the window";
    const { page, context, problems } = await open({ fixture: { state: early, answers: { postShareNotice: { ok: false, value: noService } } } });
    const shared = (delivery, names) => {
      const s = fleetState(delivery);
      for (const w of s.workstations) w.sharedWithMe = names.includes(w.name);
      return s;
    };
    await page.evaluate((s) => window.__qmPush(s), shared(2, []));
    await page.evaluate((s) => window.__qmPush(s), shared(3, ["gpu-train"]));
    const notice = page.getByTestId("notice-share");
    await notice.waitFor();
    eq(await notice.innerText(), "A workstation was shared with you\nteam/gpu-train\nOpen", "notice in the window");
    await shot(page, "share-notice-in-window-light");
    await notice.getByRole("button", { name: "Open" }).click();
    await page.getByTestId("details").getByText("Waiting for a GPU node").first().waitFor();
    eq(await page.getByTestId("notice-share").count(), 0, "gone once chosen");
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "account holds the local daemon the core's messages point to"() {
    const state = fleetState();
    state.daemonCard = { label: "Running", class: "running", sentence: "The daemon builds and manages your workstations." };
    const { page, context } = await open({ fixture: { state } });
    await page.getByRole("button", { name: "Account" }).first().click();
    const card = page.getByRole("region", { name: "Local daemon" });
    await card.waitFor();
    await card.getByRole("button", { name: "Restart" }).click();
    eq((await waitPost(page, "restartDaemon")).length, 1, "restart call");
    await context.close();
  },

  async "empty fleet card, light and dark"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context } = await open({ fixture: { state: emptyState() }, globals: { __qmThemeChoice: scheme } });
      await page.getByTestId("empty-fleet").waitFor();
      eq(await page.getByTestId("empty-fleet").getByRole("heading").innerText(), "No workstations yet", "title");
      await shot(page, `empty-fleet-${scheme}`);
      await context.close();
    }
  },

  async "details route"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context } = await open({ fixture: { state: fleetState() }, globals: { __qmThemeChoice: scheme } });
      await page.getByRole("button", { name: "gpu-train", exact: true }).click();
      await page.getByTestId("details").waitFor();
      eq(await page.getByTestId("details-message").innerText(), "Waiting for a GPU node", "message");
      eq(await page.getByRole("heading", { level: 1 }).innerText(), "Workstation details", "title");
      await shot(page, `details-${scheme}`);
      await context.close();
    }
  },

  async "agent sign-in drawer: plan, terminal, watch, finish and close on leaving"() {
    const withUID = (terminals) => {
      const s = fleetState();
      s.routes.terminals = terminals;
      s.workstations = s.workstations.map((r) => (r.name === "api-server" ? { ...r, uid: "ws-uid" } : r));
      return s;
    };
    const target = { agent: "codex", origin: "self", namespace: "team", name: "api-server", uid: "ws-uid", flow: "", checkCredential: false };
    const openDrawer = async (page) => {
      await page.getByRole("button", { name: "api-server", exact: true }).click();
      await page.getByTestId("details").waitFor();
      await page.getByRole("button", { name: "Sign in to Codex" }).click();
      await page.getByTestId("signin-command").waitFor();
    };
    const phase = (page) => page.getByTestId("signin-drawer").getAttribute("data-phase");
    // The drawer's pane, drawn by the terminal client, against a terminal server.
    const paneText = () => {
      const m = Number(document.querySelector("[data-testid=signin-pane]")?.dataset.mount ?? 0);
      return m && window.__qmWebPane ? window.__qmWebPane.view_text(m) : "";
    };
    const server = await terminalServer();
    try {
      for (const scheme of ["light", "dark"]) {
        const answers = {
          planAgentSignIn: { ok: true, value: { command: "codex login --device-auth", flow: "code" } },
          createAgentSignIn: { ok: true, value: { name: "codex-sign-in-0123" } },
          openAgentSignIn: { ok: true, value: { id: 7, url: server.url(45), paneId: 3, pane: "codex" } },
          agentSignInState: { ok: true, value: "waiting" },
          terminalClient: { ok: true, value: clientReply() },
        };
        const { page, context, problems } = await open({ fixture: { state: withUID(true), answers }, globals: { __qmThemeChoice: scheme } });
        await openDrawer(page);
        eq((await posts(page, "planAgentSignIn")).map((p) => p.args), [[target]], "plan");
        eq(await page.getByTestId("signin-command").innerText(), "codex login --device-auth", "command");
        await shot(page, `signin-planned-${scheme}`);
        await page.getByTestId("signin-start").click();
        const created = await waitPost(page, "createAgentSignIn");
        eq(created[0].args[0], { ...target, flow: "code" }, "create target");
        if (!(created[0].args[1] > 2 && created[0].args[2] > 2)) throw new Error(`pane size ${created[0].args.slice(1)}`);
        eq((await waitPost(page, "openAgentSignIn")).map((p) => p.args), [["codex-sign-in-0123", false, "codex"]], "open");
        await page.waitForFunction(() => document.querySelector("[data-testid=signin-drawer]")?.dataset.watch === "waiting", null, { timeout: 5000 });
        eq(await phase(page), "open", "open phase");
        eq(await page.getByTestId("signin-pane").getAttribute("data-pane"), "codex", "pane");
        // The pane mounts once the client landed, shows the server's pane and echoes keys.
        await page.waitForFunction(`(${paneText})().includes("pane 3 ready")`, null, { timeout: 5000 });
        await page.keyboard.type("codex ok");
        await page.waitForFunction(`(${paneText})().includes("codex ok")`, null, { timeout: 5000 });
        eq(server.seen.chosen.at(-1), 3, "the drawer's pane chosen");
        const mounted = await page.evaluate(() => Number(document.querySelector("[data-testid=signin-pane]").dataset.mount));
        eq((await posts(page, "terminalClient")).length, 1, "the client is loaded once");
        await shot(page, `signin-open-${scheme}`);
        // Signed in: the drawer confirms the close by itself.
        await page.evaluate(() => (window.__fixture.answers.agentSignInState = { ok: true, value: "signed-in" }));
        eq((await waitPost(page, "closeAgentSignIn")).map((p) => p.args), [["codex-sign-in-0123", true]], "confirmed close");
        await page.getByTestId("signin-done").waitFor();
        await shot(page, `signin-done-${scheme}`);
        await page.getByRole("button", { name: "Close" }).click();
        eq((await posts(page, "closeAgentSignIn")).length, 1, "no second close after a confirmed one");
        eq(await page.evaluate((m) => window.__qmWebPane.mount_state(m), mounted), "closed", "the pane ended once signed in");
        if (problems.length) throw new Error(problems.join("\n"));
        await context.close();
      }
    } finally {
      await server.close();
    }

    // A creation that failed with a name: its terminal is closed on leaving.
    {
      const answers = {
        planAgentSignIn: { ok: true, value: { command: "codex login --device-auth", flow: "code" } },
        createAgentSignIn: { ok: true, value: { name: "codex-sign-in-lost", failure: "the app couldn\u2019t start Codex sign-in" } },
      };
      const { page, context } = await open({ fixture: { state: withUID(true), answers } });
      await openDrawer(page);
      await page.getByTestId("signin-start").click();
      eq(await page.getByTestId("signin-failure").innerText(), "the app couldn\u2019t start Codex sign-in", "failure");
      eq(await phase(page), "failed", "failed phase");
      await shot(page, "signin-failed-light");
      await page.getByRole("button", { name: "Cancel" }).click();
      eq((await waitPost(page, "closeAgentSignIn")).map((p) => p.args), [["codex-sign-in-lost", false]], "close on leaving");
      await context.close();
    }

    // Terminals off: the full command to run elsewhere, and no start.
    {
      const answers = { planAgentSignIn: { ok: true, value: { command: "env BROWSER=www-browser codex login", flow: "browser" } } };
      const { page, context } = await open({ fixture: { state: withUID(false), answers } });
      await openDrawer(page);
      eq(await page.getByTestId("signin-command").innerText(), "env BROWSER=www-browser codex login", "full command");
      eq(await page.getByTestId("signin-start").count(), 0, "no start without terminals");
      await context.close();
    }
  },

  async "share notices: one per workstation newly shared after the first fleet read, and a chosen one opens its details"() {
    const early = { ...fleetState(1), loaded: false, workstations: [] };
    const { page, context, problems } = await open({ fixture: { state: early, answers: { postShareNotice: { ok: true, value: null } } } });
    const shared = (delivery, names) => {
      const s = fleetState(delivery);
      for (const w of s.workstations) w.sharedWithMe = names.includes(w.name);
      return s;
    };
    // What was shared before the first read is not news.
    await page.evaluate((s) => window.__qmPush(s), shared(2, ["bench"]));
    await page.evaluate((s) => window.__qmPush(s), shared(3, ["bench", "gpu-train"]));
    eq((await waitPost(page, "postShareNotice")).map((p) => p.args), [
      [{ title: "A workstation was shared with you", body: "team/gpu-train", action: "Open", namespace: "team", name: "gpu-train", session: "" }],
    ], "one notice for the newly shared one");
    await page.evaluate((s) => window.__qmPush(s), shared(4, ["bench", "gpu-train"]));
    await page.waitForTimeout(200);
    eq((await posts(page, "postShareNotice")).length, 1, "no notice again for one already seen");
    await page.evaluate(() => window.__qmOpenShare('{"namespace":"team","name":"gpu-train"}'));
    await page.getByTestId("details").getByText("Waiting for a GPU node").first().waitFor();
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "share notices: a terminal session newly shared in the tree is announced with Join, and a chosen one joins it"() {
    const answers = { postShareNotice: { ok: true, value: null } };
    const { page, context, problems } = await openTerminals({ fixture: { state: terminalsState(), answers } });
    const withShared = (delivery) => {
      const s = terminalsState({ delivery });
      const at = s.terminalTree.findIndex((r) => r.id === "session/team/deploy");
      s.terminalTree.splice(at, 0, { id: "session/team/pairing", kind: "session", level: 1, label: "pairing", namespace: "team", name: "pairing", shared: true, menu: [] });
      return s;
    };
    await page.evaluate((st) => window.__qmPush(st), withShared(2));
    eq((await waitPost(page, "postShareNotice")).map((p) => p.args), [
      [{ title: "A terminal session was shared with you", body: "pairing on team/api-server", action: "Join", namespace: "team", name: "api-server", session: "pairing" }],
    ], "one Join notice for the newly shared session");
    await page.evaluate((st) => window.__qmPush(st), withShared(3));
    await page.waitForTimeout(200);
    eq((await posts(page, "postShareNotice")).length, 1, "no notice again for one already seen");
    await page.evaluate(() => window.__qmOpenShare('{"namespace":"team","name":"api-server","session":"pairing"}'));
    eq(await lastArgs(page, "selectTerminalRow"), ["session/team/pairing"], "the chosen session's row");
    eq(await lastArgs(page, "openTerminalPane"), ["team", "pairing", "", false, false], "its pane opens");
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "errors page reads, marks seen and dismisses"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context } = await open({
        fixture: { state: fleetState(), answers: { readErrors: { ok: true, value: errorsAnswer } } },
        globals: { __qmThemeChoice: scheme },
      });
      await page.getByRole("button", { name: "Errors (2)" }).click();
      await page.getByTestId("error-entry").first().waitFor();
      eq(await page.getByTestId("error-entry").count(), 2, "entries");
      // What failed is said by its title; the log's source keys stay off the screen.
      const shown = await page.getByTestId("error-entry").first().innerText();
      eq([shown.includes("Couldn’t read your workstations"), /desktop\.|fleetRead/.test(shown)], [true, false], "entry words");
      await waitPost(page, "markErrorsSeen");
      await shot(page, `errors-${scheme}`);
      if (scheme === "light") {
        await page.getByRole("button", { name: "Dismiss Couldn’t read your workstations" }).click();
        eq((await waitPost(page, "dismissError")).map((p) => p.args), [["a1"]], "dismiss call");
        await page.evaluate((s) => window.__qmPush(s), { ...fleetState(2), errorLogRevision: 4 });
        await page.waitForFunction(() => window.__posts.filter((p) => p.fn === "readErrors").length >= 2);
      }
      await context.close();
    }
  },

  async "settings switch theme, palette and rail, and save each"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context } = await open({ fixture: { state: fleetState() }, globals: { __qmThemeChoice: scheme } });
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("settings").waitFor();
      await page.getByTestId("ssh-card").waitFor();
      eq(await page.getByTestId("ssh-card").getAttribute("data-state"), "misplaced", "ssh card state");
      await shot(page, `settings-${scheme}`);
      if (scheme === "light") {
        await page.getByRole("radio", { name: "Dark" }).click();
        eq(await page.getAttribute("html", "data-theme"), "dark", "theme applied");
        eq((await waitPost(page, "setThemeChoice")).map((p) => p.args), [["dark"]], "theme saved");
        await page.getByRole("radio", { name: "Teal" }).click();
        eq(await page.getAttribute("html", "data-palette"), "teal", "palette applied");
        eq((await waitPost(page, "setPaletteChoice")).map((p) => p.args), [["teal"]], "palette saved");
        await page.getByRole("switch", { name: "Collapse the sidebar" }).click();
        eq((await waitPost(page, "setRailCollapsed")).map((p) => p.args), [[true]], "rail saved");
        eq(await page.locator("nav[aria-label=Main]").getAttribute("data-collapsed"), "true", "rail collapsed");
      }
      await context.close();
    }
  },

  async "rail folds below 1280 px unless chosen, and arrow keys move along it"() {
    const narrow = await open({ fixture: { state: fleetState() }, width: 1100 });
    eq(await narrow.page.locator("nav[aria-label=Main]").getAttribute("data-collapsed"), "true", "auto below 1280");
    await shot(narrow.page, "workstations-narrow-light");
    await narrow.context.close();
    const chosen = await open({ fixture: { state: fleetState() }, width: 1100, globals: { __qmRailChoice: "expanded" } });
    eq(await chosen.page.locator("nav[aria-label=Main]").getAttribute("data-collapsed"), null, "expanded by choice");
    await chosen.page.getByRole("button", { name: "Workstations" }).focus();
    await chosen.page.keyboard.press("ArrowDown");
    eq(await chosen.page.evaluate(() => document.activeElement?.getAttribute("data-route")), "credentials", "arrow down");
    await chosen.page.keyboard.press("End");
    await chosen.page.keyboard.press("Enter");
    await chosen.page.getByTestId("about").waitFor();
    eq(await chosen.page.getByTestId("app-version").innerText(), "1.7.0", "about version");
    await shot(chosen.page, "about-light");
    await chosen.context.close();
  },

  async "gated routes appear only when switched on"() {
    const state = fleetState();
    const { page, context } = await open({ fixture: { state }, globals: { __qmTerminalsEnabled: true } });
    await page.locator("[data-testid=workstation-row]").first().waitFor();
    eq(await page.locator("button[data-route=terminals]").count(), 0, "terminals hidden while off");
    await page.evaluate((s) => window.__qmPush(s), { ...state, delivery: 2, routes: { ...state.routes, terminals: true } });
    await page.locator("button[data-route=terminals]").waitFor();
    eq(await page.locator("button[data-route=sessions]").count(), 0, "sessions need the host switch too");
    await context.close();
  },
  async "two rows of one name on two control planes stay two rows, with their own details"() {
    const state = {
      ...fleetState(),
      workstations: [
        row({ origin: "lab", name: "dev", statusLabel: "Running", statusClass: "running" }),
        row({ origin: "cloud", name: "dev", statusLabel: "Stopped", statusClass: "stopped", canStart: true, canStop: false, canRestart: false }),
      ],
    };
    const { page, context, problems } = await open({ fixture: { state } });
    await rowOf(page, "lab|team/dev").waitFor();
    eq(await page.locator("[data-testid=workstation-row]").count(), 3, "rows (two of one name plus the runtime)");
    await shot(page, "same-name-two-control-planes-light");
    await rowOf(page, "cloud|team/dev").getByRole("button", { name: "dev", exact: true }).click();
    await page.getByTestId("details").waitFor();
    const fields = await page.getByTestId("details").locator("dl").innerText();
    if (!fields.includes("cloud") || !fields.includes("Stopped")) throw new Error(`details of the cloud row: ${fields}`);
    await page.getByRole("button", { name: "Back to Workstations" }).click();
    await rowOf(page, "lab|team/dev").getByRole("button", { name: "dev", exact: true }).click();
    const lab = await page.getByTestId("details").locator("dl").innerText();
    if (!lab.includes("lab") || !lab.includes("Running")) throw new Error(`details of the lab row: ${lab}`);
    // A push that changes one row leaves the other's element in place.
    await page.getByRole("button", { name: "Back to Workstations" }).click();
    await rowOf(page, "lab|team/dev").waitFor();
    await page.evaluate(() => (document.querySelector('[data-key="lab|team/dev"]').dataset.mark = "kept"));
    const next = { ...state, delivery: 2, workstations: [state.workstations[0], { ...state.workstations[1], statusLabel: "Starting", statusClass: "transitive" }] };
    await page.evaluate((s) => window.__qmPush(JSON.parse(JSON.stringify(s))), next);
    await rowOf(page, "cloud|team/dev").getByText("Starting").waitFor();
    eq(await rowOf(page, "lab|team/dev").getAttribute("data-mark"), "kept", "unchanged row kept its element");
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "overlays cover the route in their order and hold the focus"() {
    const state = { ...fleetState(), login: { active: true, done: false } };
    const { page, context } = await open({ fixture: { state } });
    const signIn = page.locator("[data-overlay=signIn]");
    await signIn.waitFor();
    eq(await page.locator("main").evaluate((m) => m.closest("[inert]") !== null), true, "route inert under the overlay");
    for (let i = 0; i < 4; i++) await page.keyboard.press("Tab");
    eq(await page.evaluate(() => document.activeElement?.closest("[data-overlay]")?.getAttribute("data-overlay")), "signIn", "focus stays in the overlay");
    await shot(page, "overlay-sign-in-light");
    await page.evaluate((s) => window.__qmPush(s), { ...state, delivery: 2, termsAgreement: "required", firstRun: true });
    await page.locator("[data-overlay=terms]").waitFor();
    eq(await page.locator("[data-overlay]").evaluateAll((els) => els.map((e) => [e.dataset.overlay, e.hasAttribute("inert")])),
      [["signIn", true], ["onboarding", true], ["terms", false]], "order, top one live");
    await shot(page, "overlay-terms-light");
    // Required terms cannot be closed: they leave once accepted.
    await page.evaluate((s) => window.__qmPush(s), { ...state, delivery: 3, termsAgreement: "clear", firstRun: true });
    await page.locator("[data-overlay=terms]").waitFor({ state: "detached" });
    eq(await page.locator("[data-overlay=onboarding]").getAttribute("inert"), null, "onboarding on top next");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Escape");
    await page.locator("[data-overlay]").first().waitFor({ state: "detached" });
    eq(await page.locator("main").evaluate((m) => m.closest("[inert]") !== null), false, "route live again");
    await context.close();
  },

  async "a kept-alive screen returns with its state; deep links wait for their route; back and forward"() {
    const state = fleetState();
    const { page, context } = await open({ fixture: { state }, globals: { __qmTerminalsEnabled: true } });
    await page.locator("[data-testid=workstation-row]").first().waitFor();
    await page.evaluate(() => window.__qmOpenTerminals());
    eq(await page.locator("[data-screen=terminals]").count(), 0, "terminals wait while switched off");
    await page.evaluate((s) => window.__qmPush(s), { ...state, delivery: 2, routes: { ...state.routes, terminals: true } });
    await page.locator("[data-screen=terminals]:not([hidden])").waitFor();
    await page.evaluate(() => (document.querySelector("[data-screen=terminals]").dataset.mark = "alive"));
    await page.locator("button[data-route=workstations]").click();
    await page.locator("[data-screen=terminals][hidden]").waitFor({ state: "attached" });
    await page.keyboard.press("Alt+ArrowLeft");
    await page.locator("[data-screen=terminals]:not([hidden])").waitFor();
    eq(await page.getAttribute("[data-screen=terminals]", "data-mark"), "alive", "the same screen came back");
    await page.keyboard.press("Alt+ArrowRight");
    await page.locator("[data-screen=terminals][hidden]").waitFor({ state: "attached" });
    eq(await page.getByRole("heading", { level: 1 }).innerText(), "Workstations", "forward again");
    await context.close();
  },

  async "requested URLs: approve, deny, open all, and the default action"() {
    for (const scheme of ["light", "dark"]) {
      const state = { ...fleetState(), urlOpens: urlOpens() };
      const { page, context, problems } = await open({ fixture: { state }, globals: { __qmThemeChoice: scheme } });
      await page.locator("button[data-route=urls]").click();
      await page.getByTestId("urls").waitFor();
      eq((await waitPost(page, "showURLOpens")).length, 1, "show call");
      eq(await page.getByTestId("url-row").count(), 4, "rows");
      eq(await page.getByTestId("urls-subtitle").innerText(), "2 waiting for you", "subtitle");
      eq(await page.locator("[data-testid=url-row]").evaluateAll((els) => els.map((e) => e.dataset.group)),
        ["queued", "queued", "recent", "ignored"], "waiting rows first");
      eq(await page.locator("[data-testid=urls] a").count(), 0, "URLs are text, never links");
      const first = page.locator('[data-testid=url-row][data-id="r1"]');
      await first.locator("summary").click();
      await shot(page, `urls-${scheme}`);
      if (scheme === "light") {
        await first.getByRole("button", { name: /^Approve/ }).click();
        eq((await waitPost(page, "approveURLOpen")).map((p) => p.args), [["r1"]], "approve call");
        await page.locator('[data-testid=url-row][data-id="r2"]').getByRole("button", { name: /^Deny/ }).click();
        eq((await waitPost(page, "denyURLOpen")).map((p) => p.args), [["r2"]], "deny call");
        eq(await page.locator('[data-testid=url-row][data-id="r2"]').getByRole("button", { name: /^Open all/ }).count(), 0, "no open-all without a namespace");
        await first.getByRole("button", { name: /^Open all/ }).click();
        eq((await waitPost(page, "openURLsFromWorkstation")).map((p) => p.args), [["team/web"]], "open-all call");

        // A busy row holds its buttons.
        const busy = urlOpens();
        busy.queue[0] = { ...busy.queue[0], busy: true };
        await page.evaluate((s) => window.__qmPush(s), { ...state, delivery: 2, urlOpens: busy });
        await page.waitForFunction(() => document.querySelector('[data-id="r1"]')?.getAttribute("aria-busy") === "true");
        eq(await first.getByRole("button", { name: /^Approve/ }).isDisabled(), true, "busy approve");

        // With nothing waiting and an opening default, the hint leads to the Opening URLs tab.
        const hinted = urlOpens({ queue: null, count: 0, subtitle: "2 URLs",
          queueHint: "A URL no other rule set decides opens as soon as it arrives.", queueHintLink: "Open Settings",
          default: { value: "open", canChange: true, description: "A URL no other rule set decides opens in a browser on this computer." } });
        await page.evaluate((s) => window.__qmPush(s), { ...state, delivery: 3, urlOpens: hinted });
        await page.getByTestId("urls-hint").getByRole("button", { name: "Open Settings" }).click();
        await page.getByTestId("opening-urls").waitFor();
        eq((await waitPost(page, "leaveURLOpens")).length, 1, "leave call");
        eq((await waitPost(page, "readURLOpenRules")).length, 1, "rule read");
        eq(await page.getByTestId("url-rule-set").count(), 2, "rule sets");
        await shot(page, "opening-urls-light");
        await page.getByRole("radio", { name: "Queue" }).click();
        eq((await waitPost(page, "setURLOpenDefault")).map((p) => p.args), [["queue"]], "default call");
        await page.evaluate((s) => window.__qmPush(s), { ...state, delivery: 4, urlOpens: { ...hinted, defaultBusy: true } });
        await page.waitForFunction(() => document.querySelector('[role=radio][aria-label="Ignore"]')?.hasAttribute("data-disabled"));
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "the Ports page: rows, a pill, a fix and an added port"() {
    for (const scheme of ["light", "dark"]) {
      const state = { ...fleetState(), bindings: bindings() };
      const { page, context, problems } = await open({ fixture: { state }, scheme });
      await page.locator("button[data-route=bindings]").click();
      await page.getByTestId("bindings").waitFor();
      eq((await waitPost(page, "showBindings")).length, 1, "show call");
      eq(await page.getByTestId("binding-row").count(), 2, "rows");
      eq(await page.getByTestId("bindings-allline").innerText(), "1 connected · 1 on · 1 needs a look", "all line");
      const web = page.locator('[data-testid=binding-row][data-key="team/web"]');
      await web.locator('[data-testid=binding-forward][data-id="web|port|3000"] [data-testid=binding-pill]').click();
      await web.getByTestId("binding-fix").waitFor();
      await shot(page, `bindings-${scheme}`);
      if (scheme === "light") {
        await web.locator('[data-testid=binding-forward][data-id="web|port|8080"] [data-testid=binding-pill]').click();
        eq((await waitPost(page, "setBindingLine")).map((p) => p.args), [["team/web", "web|port|8080", false]], "pill call");
        await web.getByTestId("binding-fix").getByRole("button", { name: "Use localhost:3001 instead" }).click();
        eq((await waitPost(page, "moveBindingLine")).map((p) => p.args), [["team/web", "web|port|3000", 3001]], "fix call");

        await web.getByTestId("binding-add-port").click();
        const dialog = page.getByTestId("binding-add-port-dialog");
        await dialog.waitFor();
        await dialog.getByLabel("web").fill("5173");
        eq(await page.getByTestId("binding-draft").innerText(),
          "localhost:5173 on this PC will reach web:5173. Flip the arrow to go the other way.", "draft");
        await dialog.getByLabel("Port on this PC").fill("9000");
        eq(await page.getByTestId("binding-draft").innerText(),
          "localhost:9000 is already used by api on this PC. Pick another port on the right.", "taken draft");
        await dialog.getByLabel("Port on this PC").fill("5174");
        await page.getByTestId("binding-add-port-submit").click();
        eq((await waitPost(page, "addBindingPort")).map((p) => p.args), [["team/web", 5173, 5174, true]], "add call");

        // A busy row holds its pills.
        const busy = bindings();
        busy.rows[0] = { ...busy.rows[0], busy: true };
        await page.evaluate((s) => window.__qmPush(s), { ...state, delivery: 2, bindings: busy });
        await page.waitForFunction(() => document.querySelector('[data-key="team/web"]')?.getAttribute("aria-busy") === "true");
        eq(await web.locator('[data-testid=binding-pill]').first().isDisabled(), true, "busy pill");
        await page.locator('[data-testid=binding-row][data-key="team/solo"]').getByRole("button", { name: "Connect to this PC" }).click();
        eq((await waitPost(page, "connectBinding")).map((p) => p.args), [["team/solo"]], "connect call");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "credentials: the GitHub section in its attempt phases"() {
    const target = { kind: "GlobalCredentialProvider", name: "github", ref: "GlobalCredentialProvider/github", origin: "", busy: false };
    const confirm = (p) => ({ title: "Delete this connection?", sentence: `Quarrymint stops using your GitHub account for ${p}.`, confirmLabel: "Delete connection" });
    const row = (name, origin) => ({ name, origin, provider: "GlobalCredentialProvider/github", account: "ana", scopes: "repo", expires: "Access expires Mar 5, 2027 09:05 UTC",
      refreshUntil: "", needsConsent: false, marker: "Connected", class: "running", busy: false, deleteConfirm: confirm("GlobalCredentialProvider/github") });
    const flowOf = (o) => ({ kind: "connect", provider: target.ref, generation: 2, target, namespace: "", active: true, done: false, ok: false, account: "", userCode: "",
      viaControlPlane: false, canReopen: false, title: "", sentence: "", tone: "", tryAgain: false, dismissLabel: "Cancel", link: null, ...o });
    const github = (flow) => ({
      loaded: true, notice: "", install: { offered: true, sentence: "", providers: [{ kind: "OrgCredentialProvider", namespace: "", name: "acme", ref: "OrgCredentialProvider/acme",
        where: "Organization provider", installations: [], summary: "The app is not installed yet.", busy: false }] },
      connect: { targets: [target] }, mcp: { offered: true, cards: [{ target: { ...target, name: "linear", ref: "GlobalCredentialProvider/linear", origin: "hub", mcpUrl: "https://mcp.example/linear" },
        row: null, title: "linear", canConnect: true }], rows: [], others: [] },
      flow, rows: [row("gh", "hub"), row("gh", "lab"), row("gh-device", "")], note: "", noteLink: null,
    });
    const phases = {
      code: flowOf({ userCode: "WXYZ-1234", canReopen: true }),
      failed: flowOf({ active: false, done: true, title: "That did not finish", sentence: "Something went wrong.", tone: "danger", tryAgain: true, dismissLabel: "Close" }),
      connected: flowOf({ active: false, done: true, ok: true, account: "ana", title: "GitHub account connected", sentence: "Quarrymint can now act as ana on GitHub.", tone: "success", dismissLabel: "Continue" }),
    };
    const answers = { credentials: { ok: true, value: { ok: true, origin: "hub", namespace: "team", secrets: [], integrations: [], workstations: [], workstationStatus: {}, cut: false } } };
    for (const [phase, flow] of Object.entries(phases)) {
      const { page, context, problems } = await open({ fixture: { state: { ...fleetState(), github: github(flow) }, answers } });
      await page.locator("button[data-route=credentials]").click();
      const section = page.getByTestId("github-section");
      await section.getByTestId("github-attempt").waitFor();
      await waitPost(page, "githubRefresh");
      await shot(page, `github-${phase}`);
      const attempt = section.getByTestId("github-attempt");
      // Providers are named in words, never by the daemon's kind/name key.
      const words = await section.innerText();
      eq([words.includes("github, global provider"), words.includes("CredentialProvider")], [true, false], "provider words");
      eq(await section.locator("[data-testid=github-connection][data-origin=lab]").innerText().then((t) => t.includes("github, global provider · lab · repo")), true, "connection line");
      if (phase === "code") {
        eq(await attempt.getByTestId("github-user-code").textContent(), "WXYZ-1234", "user code shown");
        await attempt.getByRole("button", { name: "Open GitHub again" }).click();
        eq((await waitPost(page, "reopenGitHubVerify")).map((p) => p.args), [["2"]], "reopen by generation");
        await attempt.getByTestId("github-dismiss").click();
        eq((await waitPost(page, "cancelGitHubFlow")).map((p) => p.args), [["2"]], "cancel by generation");
        // A row is deleted at its own control plane, after its confirmation.
        await section.locator("[data-testid=github-connection][data-origin=lab]").getByRole("button", { name: "Delete gh" }).click();
        await page.getByRole("dialog", { name: "Delete this connection?" }).getByTestId("confirm-delete-connection").click();
        eq((await waitPost(page, "deleteConnectionAt")).map((p) => p.args), [["gh", "lab"]], "delete names the origin");
        // One of no control plane goes by its name.
        await section.locator("[data-testid=github-connection][data-origin='']").getByRole("button", { name: "Delete gh-device" }).click();
        await page.getByRole("dialog", { name: "Delete this connection?" }).getByTestId("confirm-delete-connection").click();
        eq((await waitPost(page, "deleteGitHubAuthorization")).map((p) => p.args), [["gh-device"]], "delete by name alone");
        await section.getByTestId("mcp-card").getByRole("button", { name: "Connect" }).click();
        eq((await waitPost(page, "connectMCP")).map((p) => p.args), [["GlobalCredentialProvider", "linear"]], "mcp connect");
      }
      if (phase === "failed") {
        eq(await attempt.getAttribute("data-tone"), "danger", "tone");
        await attempt.getByRole("button", { name: "Try again" }).click();
        eq((await waitPost(page, "connectGitHub")).map((p) => p.args), [["GlobalCredentialProvider", "github"]], "try again");
      }
      if (phase === "connected") {
        eq(await attempt.getByRole("button", { name: "Try again" }).count(), 0, "no try again once connected");
        await attempt.getByRole("button", { name: "Continue" }).click();
        eq((await waitPost(page, "cancelGitHubFlow")).map((p) => p.args), [["2"]], "continue dismisses");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "credentials and configurations: create, with the store sent back and values never kept"() {
    const hub = { origin: "hub", namespace: "team", subject: "user:ana", consoleUrl: "https://hub.example" };
    const secret = (name) => ({ kind: "Secret", metadata: { name, namespace: "team", origin: "hub" }, spec: {} });
    const credentialsView = {
      ok: true, ...hub, secrets: [secret("api-key")], integrations: [], workstations: [{ metadata: { name: "w1" } }],
      workstationStatus: { w1: { label: "Running", tint: "running" } }, cut: false,
      local: { ok: true, thisDevice: true, title: "These credentials stay on this computer", origin: "self", namespace: "local",
        subject: "user:local", consoleUrl: "", secrets: [], integrations: [], workstations: [], workstationStatus: {}, cut: false },
    };
    const answers = {
      credentials: { ok: true, value: credentialsView },
      createCredential: { ok: true, value: { ok: true, object: secret("db-password") } },
      createCredentialIn: { ok: true, value: { ok: true, object: secret("db-ops") } },
      configurationScope: { ok: true, value: { ok: true, target: hub } },
      configurations: { ok: true, value: { ok: true, ...hub, items: [{ metadata: { name: "base", namespace: "team", origin: "hub" } }], cut: false } },
      dryRunCreateConfiguration: { ok: true, value: { ok: true, object: { metadata: { name: "my-config" } } } },
      createConfiguration: { ok: true, value: { ok: true, object: { metadata: { name: "my-config" } } } },
      configurationSecrets: { ok: true, value: { ok: true, items: [secret("api-key")], cut: false } },
      configurationWorkstations: { ok: true, value: { ok: true, items: [], cut: false } },
      createConfigurationSecret: { ok: true, value: { ok: true, object: secret("db-url") } },
      configurationGrants: { ok: true, value: { ok: true, items: [{ kind: "Grant", metadata: { name: "readers", namespace: "team", origin: "hub" } }], cut: false } },
      configurationGrant: { ok: true, value: { ok: true, object: { kind: "Grant", metadata: { name: "readers" }, spec: { rights: ["transcript-read"] } } } },
      createConfigurationGrant: { ok: true, value: { ok: true, object: { kind: "Grant", metadata: { name: "writers" } } } },
    };
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({ fixture: { state: fleetState(), answers }, globals: { __qmThemeChoice: scheme } });
      await page.locator("button[data-route=credentials]").click();
      await page.getByTestId("credentials").getByTestId("credential-row").first().waitFor();
      eq(await page.getByTestId("credential-store").count(), 2, "both stores");
      await shot(page, `credentials-${scheme}`);
      if (scheme === "light") {
        await page.getByTestId("credential-store").first().getByRole("button", { name: "New credential" }).click();
        const dialog = page.getByRole("dialog", { name: "New credential" });
        // Create waits for a name, and says so.
        eq([await dialog.getByTestId("create-credential").isDisabled(), await dialog.getByTestId("create-hint").innerText()], [true, "Give the credential a name; Create is offered once it has one."], "why Create waits");
        await dialog.getByLabel("Name", { exact: true }).fill("db-password");
        eq(await dialog.getByTestId("create-hint").count(), 0, "no hint once named");
        await dialog.getByTestId("secret-value").fill("hunter2");
        await dialog.getByTestId("create-credential").click();
        const sent = await waitPost(page, "createCredential");
        eq(sent.map((p) => p.args), [["secret", { kind: "Secret", metadata: { name: "db-password" }, spec: { data: { value: "hunter2" } } }, hub]], "create call");
        await dialog.waitFor({ state: "detached" });
        eq((await posts(page, "credentials")).length >= 2, true, "re-read after the write");
        eq(await page.locator("input[type=password]").count(), 0, "no value field left open");

        // Another namespace of the signed-in store.
        await page.getByTestId("credential-store").first().getByRole("button", { name: "New credential" }).click();
        const other = page.getByRole("dialog", { name: "New credential" });
        await other.getByLabel("Name", { exact: true }).fill("db-ops");
        await other.getByLabel("Namespace").fill("ops");
        await other.getByTestId("secret-value").fill("s3cret");
        await other.getByTestId("create-credential").click();
        eq(
          (await waitPost(page, "createCredentialIn")).map((p) => p.args),
          [["secret", "ops", { kind: "Secret", metadata: { name: "db-ops" }, spec: { data: { value: "s3cret" } } }, hub]],
          "create in another namespace",
        );
        await other.waitFor({ state: "detached" });
      }
      if (scheme === "light") {
        // Where a credential is used: a read that finds nothing says so.
        await page.evaluate(() => {
          window.__fixture.answers.credentialSecretReferences = { ok: true, value: { ok: true } };
        });
        await page.getByTestId("credential-row").first().getByRole("button", { name: /Where/ }).click();
        const refs = page.getByRole("dialog", { name: "Where api-key is used" });
        eq(await refs.getByTestId("references-said").innerText(), "Nothing uses this credential.", "an empty answer in words");
        await refs.getByRole("button", { name: "Close" }).click();
      }

      await page.locator("button[data-route=configs]").click();
      await page.getByTestId("config-row").first().waitFor();
      eq((await waitPost(page, "configurations")).map((p) => p.args)[0], [hub, ""], "list call names the store first");
      await shot(page, `configurations-${scheme}`);
      if (scheme === "light") {
        await page.getByTestId("new-config").click();
        const dialog = page.getByRole("dialog", { name: "New configuration" });
        eq(await dialog.getByTestId("write-config").isDisabled(), true, "create waits for a dry run");
        eq(await dialog.getByTestId("write-hint").innerText(), "Check the configuration first; Create is offered once the check passes on this text.", "why create waits");
        await dialog.getByTestId("dry-run").click();
        const checked = await waitPost(page, "dryRunCreateConfiguration");
        eq(checked.map((p) => p.args), [[hub, { metadata: { name: "my-config" }, spec: { selector: {} } }]], "dry run call");
        await dialog.getByTestId("dry-run-ok").waitFor();
        eq(await dialog.getByTestId("dry-run-ok").innerText(), "The check passed: the control plane accepts this configuration as written. Create writes it.", "the check's finding");
        await shot(page, "configuration-editor-light");
        await dialog.getByTestId("write-config").click();
        const made = await waitPost(page, "createConfiguration");
        eq(made.map((p) => p.args), [[hub, { metadata: { name: "my-config" }, spec: { selector: {} } }]], "create call");
        await dialog.waitFor({ state: "detached" });

        // A Secret for a configuration, from the related pickers.
        await page.getByTestId("new-config").click();
        const editor = page.getByRole("dialog", { name: "New configuration" });
        await editor.getByTestId("config-related").getByRole("button", { name: "Secrets" }).click();
        await editor.getByLabel("New Secret name").fill("db-url");
        await editor.getByLabel("New Secret value").fill("postgres://secret");
        await editor.getByRole("button", { name: "Add Secret" }).click();
        eq(
          (await waitPost(page, "createConfigurationSecret")).map((p) => p.args),
          [[hub, { kind: "Secret", metadata: { name: "db-url" }, spec: { data: { value: "postgres://secret" } } }]],
          "secret call",
        );
        eq(await editor.getByLabel("New Secret value").inputValue(), "", "value cleared once sent");
        await editor.getByTestId("config-related").getByRole("button", { name: "Workstations" }).click();
        eq(await editor.getByTestId("related-none").innerText(), "No workstations in this store yet.", "an empty picker says so");
        eq(await editor.getByTestId("related-title").innerText(), "Workstations in this store", "what the panel holds");

        // The control plane's Grants: one shown, one made from its YAML.
        await editor.getByTestId("config-related").getByRole("button", { name: "Grants" }).click();
        await editor.getByTestId("related-title").getByText("Grants in this store", { exact: true }).waitFor();
        await editor.getByTestId("related-rows").getByRole("button", { name: "Show" }).first().click();
        eq((await waitPost(page, "configurationGrant")).map((p) => p.args), [[hub, "", "readers"]], "grant read");
        await editor.getByTestId("grant-shown").waitFor();
        await shot(page, "configuration-grants-light");
        await editor.getByLabel("New Grant (YAML or JSON)").fill("metadata:\n  name: writers\nspec:\n  rights: [attach]\n");
        await editor.getByRole("button", { name: "Add Grant" }).click();
        eq(
          (await waitPost(page, "createConfigurationGrant")).map((p) => p.args),
          [[hub, { metadata: { name: "writers" }, spec: { rights: ["attach"] } }]],
          "grant call",
        );
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "local runtime tab: findings, the daemon, shares; dismiss sends the context name"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({
        fixture: { state: runtimeState(), answers: { foldLocalRuntimeShares: { ok: true, value: { standard: ["users"], added: [{ hostPath: "/src", guestPath: "/src", writable: true }] } } } },
        globals: { __qmThemeChoice: scheme },
      });
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("settings").getByRole("button", { name: "Open" }).first().click();
      await page.getByTestId("local-runtime").waitFor();
      eq(await page.getByTestId("runtime-summary").innerText(), "Running (Docker 27.1)", "summary");
      eq(await page.getByTestId("other-runtime").getByText("Docker Desktop").count(), 1, "other runtime");
      await page.getByTestId("shares-added").waitFor();
      await shot(page, `local-runtime-${scheme}`);
      if (scheme === "light") {
        await page.getByTestId("docker-context").getByRole("button", { name: "Dismiss" }).click();
        eq((await waitPost(page, "dismissDockerContext")).map((p) => p.args), [["desk"]], "dismiss call");
        await page.getByRole("switch", { name: "/Volumes" }).click();
        const folds = await waitPost(page, "foldLocalRuntimeShares");
        eq(folds.at(-1).args[0].standard, ["users", "volumes"], "edited draft folded");
        await page.getByTestId("shares-panel").getByRole("button", { name: "Apply" }).click();
        await page.getByRole("dialog", { name: "Re-create the local runtime?" }).getByRole("button", { name: "Re-create" }).click();
        eq((await waitPost(page, "applyLocalRuntimeShares")).length, 1, "apply call");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "troubleshoot: the removal starts with the shown hash only after the typed word"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({
        fixture: { state: runtimeState(), answers: { selfRemovalPlan: { ok: true, value: removalPlan } } },
        globals: { __qmThemeChoice: scheme },
      });
      await page.getByRole("button", { name: "Troubleshoot" }).click();
      await page.getByTestId("troubleshoot").waitFor();
      eq(await page.getByTestId("diagnostics-path").innerText(), "/home/ada/.quarrymint/quarrymint-diagnostics.zip", "bundle path");
      eq(await page.locator("[data-tone=warn]").count(), 1, "warn note");
      await page.getByRole("button", { name: "Reset data" }).click();
      const dialog = page.getByRole("dialog", { name: "Reset Quarrymint?" });
      await dialog.waitFor();
      eq(await dialog.getByTestId("removal-plan").innerText(), removalPlan.plan, "plan shown whole");
      await shot(page, `self-removal-${scheme}`);
      if (scheme === "light") {
        const confirm = dialog.getByRole("button", { name: "Reset" });
        eq(await confirm.isDisabled(), true, "confirm before the word");
        await dialog.getByLabel("Confirmation").fill("reset");
        eq(await confirm.isDisabled(), true, "confirm with the wrong case");
        eq((await posts(page, "startSelfRemoval")).length, 0, "nothing started yet");
        await dialog.getByLabel("Confirmation").fill("RESET");
        await confirm.click();
        eq((await waitPost(page, "startSelfRemoval")).map((p) => p.args), [["reset", "0123456789ab"]], "start call");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "bundled tools show the readings getTools answers"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({
        fixture: {
          state: runtimeState(),
          answers: {
            getTools: { ok: true, value: { docker: { text: "27.1.1", installed: true }, kubectl: { text: "v1.30.2", installed: true }, kind: { text: "Not installed", installed: false }, helm: { text: "Not installed", installed: false } } },
            devtools: { ok: true, value: { devtools: [{ name: "node", description: "Node.js", group: "languages" }], ok: true } },
          },
        },
        globals: { __qmThemeChoice: scheme },
      });
      await page.getByRole("button", { name: "Bundled Tools" }).click();
      await page.getByTestId("devtool").waitFor();
      const versions = await page.getByTestId("tool-version").allInnerTexts();
      eq(versions, ["27.1.1", "v1.30.2", "Not installed", "Not installed"], "tool versions");
      await shot(page, `tools-${scheme}`);
      if (scheme === "light") {
        await page.getByTestId("tools").getByRole("button", { name: "Check again" }).click();
        await page.waitForFunction(() => window.__posts.filter((p) => p.fn === "getTools").length >= 2);
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "the sign-in sheet shows the code, copies it, reopens the page and cancels"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({ fixture: { state: signInState() }, globals: { __qmThemeChoice: scheme } });
      const sheet = page.getByTestId("sign-in-sheet");
      await sheet.waitFor();
      eq(await sheet.getByTestId("user-code").innerText(), "WDJB-MJHT", "code");
      await shot(page, `sign-in-${scheme}`);
      if (scheme === "light") {
        await sheet.getByRole("button", { name: "Copy the code" }).click();
        eq((await waitPost(page, "copyText")).map((p) => p.args), [["WDJB-MJHT"]], "copy call");
        await sheet.getByRole("button", { name: "Open the verification page" }).click();
        await waitPost(page, "reopenVerify");
        await sheet.getByRole("button", { name: "Cancel" }).click();
        await waitPost(page, "cancelLogin");
        // The core's cleared record takes the sheet away.
        const cleared = signInState(2);
        cleared.login = { ...cleared.login, active: false, userCode: "", verifyUrl: "", canReopen: false };
        await page.evaluate((s) => window.__qmPush(s), cleared);
        await sheet.waitFor({ state: "detached" });
        // A failed sign-in stays with its reason and a Close.
        const failed = signInState(3);
        failed.login = { ...failed.login, active: false, done: true, failure: "the code expired", dismissLabel: "Close", canReopen: false, userCode: "" };
        await page.evaluate((s) => window.__qmPush(s), failed);
        eq(await page.getByTestId("sign-in-failure").innerText(), "the code expired", "failure");
        eq(await page.getByTestId("sign-in-sheet").getByRole("button", { name: "Close" }).count(), 1, "close label");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "the first-run board posts the chosen record and shows each step's state"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({ fixture: { state: onboardingState() }, globals: { __qmThemeChoice: scheme } });
      const board = page.getByTestId("onboarding");
      await board.waitFor();
      await waitPost(page, "setTourSeen");
      eq(await board.getByTestId("setup-check").locator(":scope > div").count(), 3, "setup check cells");
      await shot(page, `onboarding-choices-${scheme}`);
      if (scheme === "light") {
        // Untick the runtime (the fixture has none, so it starts ticked) and the summary.
        await board.locator("[data-choice=local]").click();
        await board.locator("[data-choice=usageSummary]").click();
        await board.getByRole("button", { name: "Set up" }).click();
        eq(
          (await waitPost(page, "runOnboarding")).map((p) => p.args),
          [[{ login: true, local: false, sshConfig: true, autoStart: true, usageSummary: false }]],
          "runOnboarding record",
        );
      }
      const running = onboardingState(2, runningSteps);
      running.login = { ...running.login, active: true, userCode: "WDJB-MJHT", canReopen: true, codeInSteps: true };
      await page.evaluate((s) => window.__qmPush(s), running);
      const steps = board.getByTestId("onboarding-steps");
      await steps.waitFor();
      eq(await steps.locator("[data-step]").evaluateAll((els) => els.map((e) => `${e.dataset.step}:${e.dataset.status}`)), ["login:running", "autostart:failed", "usageSummary:done"], "steps");
      eq(await steps.getByTestId("step-code").innerText(), "WDJB-MJHT", "code inside the steps");
      eq(await steps.locator("[data-step=autostart] [data-tint]").getAttribute("data-tint"), "error", "failed tint");
      await shot(page, `onboarding-steps-${scheme}`);
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "settings switches and the account page send their calls"() {
    for (const scheme of ["light", "dark"]) {
      const state = onboardingState();
      state.firstRun = false;
      state.origins = [
        { name: "prod", url: "https://prod.example", user: "ana", loggedIn: true },
        { name: "lab", url: "https://lab.example", user: "ana", loggedIn: false },
      ];
      const { page, context, problems } = await open({ fixture: { state }, globals: { __qmThemeChoice: scheme } });
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("settings").waitFor();
      await shot(page, `settings-general-${scheme}`);
      if (scheme === "light") {
        await page.getByRole("switch", { name: "Launch Quarrymint at login" }).click();
        eq((await waitPost(page, "setAutoStart")).map((p) => p.args), [[true]], "launch at login");
        await page.getByRole("switch", { name: "Set up ssh for workstations" }).click();
        eq((await waitPost(page, "setSSHConfig")).map((p) => p.args), [[true]], "ssh include");
        await page.getByRole("switch", { name: "Daily usage summary" }).click();
        eq((await waitPost(page, "setUsageSummary")).map((p) => p.args), [[false]], "usage summary");
      }
      await page.getByRole("button", { name: "Account" }).click();
      const account = page.getByTestId("account");
      await account.waitFor();
      eq(await account.locator("[data-origin]").evaluateAll((els) => els.map((e) => e.dataset.origin)), ["prod", "lab"], "control planes");
      await shot(page, `account-${scheme}`);
      if (scheme === "light") {
        await account.getByRole("button", { name: "Sign out" }).click();
        eq((await waitPost(page, "logout")).map((p) => p.args), [["prod"]], "sign out");
        await account.getByRole("button", { name: "Sign in" }).click();
        eq((await waitPost(page, "login")).map((p) => p.args), [[""]], "sign in");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "files: listing through the relay, new folder, transfers and their calls"() {
    // A small relay stub: a folder listing, folder creation, one resumable
    // upload whose destination is taken, and the requests it got, with the
    // cross-origin answers a real relay gives.
    const seen = [];
    const commits = [];
    const ticket = "/0123456789abcdef0123456789abcdef";
    const server = createServer(async (req, res) => {
      seen.push(`${req.method} ${req.url}`);
      res.setHeader("Access-Control-Allow-Origin", "*");
      res.setHeader("Access-Control-Expose-Headers", "Location, Tus-Resumable, Upload-Length, Upload-Offset");
      if (req.method === "OPTIONS") {
        res.setHeader("Access-Control-Allow-Methods", "PROPFIND, MKCOL, MOVE, DELETE, GET, POST, PATCH, HEAD");
        res.setHeader("Access-Control-Allow-Headers", "Depth, Destination, Overwrite, Content-Type, Tus-Resumable, Upload-Length, Upload-Metadata, Upload-Offset");
        res.writeHead(204).end();
        return;
      }
      let body = "";
      for await (const chunk of req) body += chunk;
      if (req.url === `${ticket}/uploads/`) {
        res.writeHead(201, { Location: `${ticket}/uploads/d1`, "Tus-Resumable": "1.0.0" }).end();
        return;
      }
      if (req.url === `${ticket}/uploads/d1`) {
        res.writeHead(req.method === "PATCH" ? 204 : 200, { "Upload-Offset": String(body.length || 5), "Upload-Length": "5", "Tus-Resumable": "1.0.0" }).end();
        return;
      }
      if (req.url === `${ticket}/uploads/d1/commit`) {
        if (req.method === "POST") commits.push(body);
        const answer = req.method === "POST" ? { state: "committed" } : { state: "conflict", etag: '"t1"' };
        res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify(answer));
        return;
      }
      if (req.method === "PROPFIND") {
        const items = ["/home/u/", "/home/u/docs/", "/home/u/My%20Notes.txt"];
        const body = `<?xml version="1.0"?><D:multistatus xmlns:D="DAV:">${items.map((h) => `<D:response><D:href>${h}</D:href></D:response>`).join("")}</D:multistatus>`;
        res.writeHead(207, { "Content-Type": "application/xml" }).end(body);
        return;
      }
      res.writeHead({ MKCOL: 201, MOVE: 201, DELETE: 204 }[req.method] ?? 404).end();
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const url = `http://127.0.0.1:${server.address().port}${ticket}`;
    const state = fleetState();
    state.routes.files = true;
    state.fileChooser = true;
    state.workstations[0].canFiles = true;
    state.fileTransfers = [
      { namespace: "team", workstation: "api-server", id: "host-1", name: "a.txt", direction: "upload", bytesDone: 5, total: 10, state: "conflict", batch: "host-batch-1", conflict: { destination: "/home/u/a.txt" } },
      { namespace: "team", workstation: "api-server", id: "host-2", name: "b.bin", direction: "download", bytesDone: 1, total: 4, state: "running", batch: "host-batch-2" },
      { namespace: "team", workstation: "api-server", id: "host-3", name: "c.txt", direction: "upload", bytesDone: 1, total: 1, state: "conflict", batch: "host-batch-1", conflict: { destination: "/home/u/c.txt" } },
      { namespace: "team", workstation: "api-server", id: "host-4", name: "d", direction: "upload", bytesDone: 1, total: 1, state: "conflict", batch: "host-batch-1", conflict: { destination: "/home/u/d", folder: true } },
      { namespace: "team", workstation: "api-server", id: "host-5", name: "e.txt", direction: "upload", bytesDone: 1, total: 1, state: "conflict", batch: "host-batch-3", conflict: { destination: "/home/u/e.txt" } },
    ];
    const { page, context, problems } = await open({
      fixture: { state, answers: { openFiles: { ok: true, value: { id: 7, url } } } },
      globals: { __qmFilesEnabled: true },
    });
    try {
      await rowOf(page, "team/api-server").getByTestId("row-files").click();
      eq((await waitPost(page, "openFiles")).map((p) => p.args), [["team", "api-server"]], "openFiles call");
      await page.getByTestId("files-entry").first().waitFor();
      eq(await page.getByTestId("files-entry").evaluateAll((els) => els.map((e) => e.dataset.path)), ["/home/u/docs", "/home/u/My Notes.txt"], "listed entries");
      await page.getByRole("button", { name: "Save My Notes.txt" }).click();
      eq((await waitPost(page, "chooseFileSave")).map((p) => p.args), [["team", "api-server", "/home/u/My%20Notes.txt", false]], "save call");
      await page.getByRole("button", { name: "Upload files" }).click();
      eq((await waitPost(page, "chooseFileUpload")).map((p) => p.args), [["team", "api-server", "/", false]], "upload call");
      const conflictOf = (id) => page.locator(`[data-testid=files-transfer][data-id="${id}"]`).getByTestId("files-conflict");
      await conflictOf("host-1").getByRole("button", { name: "Replace" }).click();
      eq((await waitPost(page, "fileTransferChoice")).map((p) => p.args), [[["host-1"], "replace", false]], "choice call");
      // Apply to all takes the batch's other conflicts along, and a replace
      // leaves its folders to their own choice.
      await page.getByTestId("files-apply-all").check();
      await conflictOf("host-1").getByRole("button", { name: "Keep both" }).click();
      await conflictOf("host-3").getByRole("button", { name: "Replace" }).click();
      await page.waitForFunction(() => window.__posts.filter((p) => p.fn === "fileTransferChoice").length === 3, null, { timeout: 3000 });
      eq(
        (await posts(page, "fileTransferChoice")).slice(1).map((p) => p.args),
        [
          [["host-1", "host-3", "host-4"], "keep-both", true],
          [["host-3", "host-1"], "replace", true],
        ],
        "apply-to-all choice calls",
      );
      await page.locator("[data-testid=files-transfer][data-id=host-2]").getByRole("button", { name: "Pause" }).click();
      eq((await waitPost(page, "fileTransferAction")).map((p) => p.args), [["pause", "host-2"]], "action call");
      // The page's own dialogs ask; the web view's prompt never shows.
      page.on("dialog", (d) => {
        problems.push(`web view dialog: ${d.message()}`);
        void d.dismiss();
      });
      const sawRequest = async (line) => {
        for (let i = 0; i < 50 && !seen.includes(line); i++) await new Promise((r) => setTimeout(r, 20));
        if (!seen.includes(line)) throw new Error(`relay requests: ${seen.join(", ")}`);
      };
      await page.getByRole("button", { name: "New folder" }).click();
      const folderDialog = page.getByRole("dialog", { name: "New folder" });
      await folderDialog.getByLabel("Name of the new folder").fill("a/b");
      eq(await folderDialog.getByTestId("file-name-problem").count(), 1, "a name with a slash is refused");
      await folderDialog.getByLabel("Name of the new folder").fill("new dir");
      await folderDialog.getByLabel("Name of the new folder").press("Enter");
      await sawRequest("MKCOL /0123456789abcdef0123456789abcdef/fs/new%20dir");
      await page.getByRole("button", { name: "Rename My Notes.txt" }).click();
      const renameDialog = page.getByRole("dialog", { name: "Rename My Notes.txt" });
      eq(await renameDialog.getByLabel("New name").inputValue(), "My Notes.txt", "the old name to edit");
      await renameDialog.getByLabel("New name").fill("Notes.txt");
      await renameDialog.getByLabel("New name").press("Enter");
      await sawRequest("MOVE /0123456789abcdef0123456789abcdef/fs/home/u/My%20Notes.txt");
      await page.getByRole("button", { name: "Delete docs" }).click();
      const deleteDialog = page.getByRole("dialog", { name: "Delete docs?" });
      await shot(page, "files-delete-dialog-light");
      await deleteDialog.getByRole("button", { name: "Delete" }).click();
      await sawRequest("DELETE /0123456789abcdef0123456789abcdef/fs/home/u/docs");
      eq(seen[0] === "OPTIONS /0123456789abcdef0123456789abcdef/fs/" || seen[0] === "PROPFIND /0123456789abcdef0123456789abcdef/fs/", true, "first listing of the root");
      const listings = () => seen.filter((l) => l.startsWith("PROPFIND")).length;
      const waitListings = async (n, what) => {
        for (let i = 0; i < 100 && listings() < n; i++) await new Promise((r) => setTimeout(r, 20));
        if (listings() < n) throw new Error(`${what}: ${listings()} listings, want ${n}`);
      };
      // A dropped file goes through the relay's resumable uploads; its
      // conflict offers the same choices, carried out on the relay.
      const dataTransfer = await page.evaluateHandle(() => {
        const dt = new DataTransfer();
        dt.items.add(new File(["hello"], "a.txt", { type: "text/plain" }));
        return dt;
      });
      await page.getByTestId("files").dispatchEvent("drop", { dataTransfer });
      const dropped = "[data-testid=files-transfer][data-id=drop-batch-1-1]";
      const droppedRow = page.locator(dropped);
      await page.locator(`${dropped}[data-state=conflict]`).waitFor();
      eq(await droppedRow.getByTestId("files-conflict").locator("span").innerText(), "/a.txt already exists.", "dropped conflict");
      await shot(page, "files-drop-conflict-light");
      const before = listings();
      await droppedRow.getByRole("button", { name: "Replace" }).click();
      await page.locator(`${dropped}[data-state=complete]`).waitFor();
      await waitListings(before + 1, "the folder is read again once the upload landed");
      await page.getByRole("button", { name: "Refresh" }).click();
      await waitListings(before + 2, "Refresh reads the folder again");
      eq(commits, ['{"destination":"/a.txt","etag":"\\"t1\\""}'], "dropped upload's commit");
      eq((await posts(page, "fileTransferChoice")).length, 3, "no engine choice for a dropped upload");
      await shot(page, "files-light");
      await page.getByTestId("files").getByRole("button", { name: "Workstations" }).click();
      eq((await waitPost(page, "closeFiles")).map((p) => p.args), [[7]], "closeFiles on leaving");
      if (problems.length) throw new Error(problems.join("\n"));
    } finally {
      await context.close();
      server.close();
    }
  },

  async "a dismissed update notice stays dismissed through the desktop preferences and shows again from Settings"() {
    const state = fleetState();
    state.clientUpdate = { available: true, title: "Update available", text: "Version 2.4 is out.", action: "install" };
    const answers = { desktopPreferences: { ok: true, value: { scope: {}, account: null, device: { dismissedNotices: '["Version 2.3 is out."]' } } } };
    const { page, context, problems } = await open({ fixture: { state, answers } });
    const banner = page.getByTestId("notice-update");
    await banner.waitFor();
    await waitPost(page, "desktopPreferences");
    await banner.getByRole("button", { name: "Dismiss" }).click();
    await banner.waitFor({ state: "detached" });
    eq((await waitPost(page, "saveDesktopPreferences")).map((p) => p.args), [[{ device: { dismissedNotices: '["Version 2.3 is out.","Version 2.4 is out."]' } }]], "saved list");
    await page.getByRole("button", { name: "Settings" }).click();
    const card = page.getByTestId("dismissed-notices");
    eq(await card.locator("span").innerText(), "2 dismissed notices", "count on Settings");
    await card.getByRole("button", { name: "Show again" }).click();
    await card.waitFor({ state: "detached" });
    eq((await posts(page, "saveDesktopPreferences")).at(-1).args, [{ device: { dismissedNotices: "[]" } }], "emptied list");
    await page.getByTestId("notice-update").waitFor();
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();

    // A required update offers no dismissal, even when its text was dismissed before.
    state.clientUpdate = { available: true, title: "Update required", text: "Version 2.3 is out." };
    const req = await open({ fixture: { state, answers } });
    await req.page.getByTestId("notice-update").waitFor();
    await waitPost(req.page, "desktopPreferences");
    eq(await req.page.getByTestId("notice-update").getByRole("button", { name: "Dismiss" }).count(), 0, "required update's dismiss");
    await req.context.close();
  },

  async "update banner installs or links, and About holds the notice and the check"() {
    for (const scheme of ["light", "dark"]) {
      const state = fleetState();
      state.clientUpdate = { available: true, title: "Update available", text: "Quarrymint 1.4.0 is available. You have 1.3.9.", action: "install", downloadURL: "https://cp.example/downloads", note: "Quarrymint downloads the installer and runs it." };
      state.updateCheck = "";
      const { page, context, problems } = await open({ fixture: { state }, globals: { __qmThemeChoice: scheme } });
      const banner = page.getByTestId("notice-update");
      await banner.waitFor();
      await shot(page, `update-banner-${scheme}`);
      if (scheme === "light") {
        await banner.getByRole("button", { name: "Download and install" }).click();
        eq((await waitPost(page, "installUpdate")).length, 1, "install call");
      }
      await page.getByRole("button", { name: "About" }).click();
      const about = page.getByTestId("about");
      await about.waitFor();
      eq(await page.getByTestId("notice-update").count(), 1, "one notice on About (the banner hides)");
      eq(await about.getByText("Quarrymint downloads the installer and runs it.").count(), 1, "note on About");
      await about.getByRole("button", { name: "Check for updates" }).click();
      await waitPost(page, "checkForUpdates");
      await shot(page, `about-update-${scheme}`);
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }

    // A signed-out notice links to its download page; the check line shows on About.
    const state = fleetState();
    state.clientUpdate = { available: true, title: "Update required", text: "This version of Quarrymint (1.0.0) is no longer supported.", action: "link", downloadURL: "https://get.example/app" };
    const { page, context, problems } = await open({ fixture: { state } });
    await page.getByTestId("notice-update").getByRole("button", { name: "Download" }).click();
    eq((await waitPost(page, "openExternal")).map((p) => p.args), [["https://get.example/app"]], "download link");
    await context.close();
    const fresh = fleetState();
    fresh.updateCheck = "You have the latest version.";
    const second = await open({ fixture: { state: fresh } });
    await second.page.getByRole("button", { name: "About" }).click();
    eq(await second.page.getByTestId("update-check").innerText(), "You have the latest version.", "check line");
    await second.context.close();
    if (problems.length) throw new Error(problems.join("\n"));
  },

  async "first-run terms: loading while checking, links and continue while required, refusal shown, Escape holds"() {
    const checking = onboardingState();
    checking.termsAgreement = "checking";
    const c = await open({ fixture: { state: checking } });
    await c.page.getByTestId("terms-checking").waitFor();
    eq(await c.page.locator("[data-overlay=terms]").count(), 0, "no terms layer while checking");
    await c.context.close();
    for (const scheme of ["light", "dark"]) {
      const state = onboardingState();
      state.termsAgreement = "required";
      const answers = { acceptDesktopTerms: { ok: false, value: "couldn't save your agreement on this computer: disk full" } };
      const { page, context, problems } = await open({ fixture: { state, answers }, globals: { __qmThemeChoice: scheme } });
      const terms = page.getByTestId("terms");
      await terms.waitFor();
      await shot(page, `terms-${scheme}`);
      if (scheme === "light") {
        await terms.getByRole("button", { name: "Terms of Service" }).click();
        await waitPost(page, "openDesktopTerms");
        await terms.getByRole("button", { name: "Privacy Policy" }).click();
        eq((await waitPost(page, "openExternal")).length, 1, "privacy link");
        await page.keyboard.press("Escape");
        eq(await page.locator("[data-overlay=terms]").count(), 1, "Escape does not close the terms");
        await terms.getByRole("button", { name: "Continue" }).click();
        await waitPost(page, "acceptDesktopTerms");
        await terms.getByRole("alert").waitFor();
        eq(await terms.getByRole("alert").innerText(), "Couldn’t continue\ncouldn't save your agreement on this computer: disk full", "refusal");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "feedback dialog: kinds, count, e-mail while asked, context box, outcome sentence"() {
    for (const scheme of ["light", "dark"]) {
      const state = fleetState();
      state.feedbackAsksEmail = true;
      const answers = { sendFeedback: { ok: true, value: "rate_limited" } };
      const { page, context, problems } = await open({ fixture: { state, answers }, globals: { __qmThemeChoice: scheme } });
      await page.getByRole("button", { name: "Send feedback" }).click();
      const dialog = page.getByTestId("feedback");
      await dialog.waitFor();
      await dialog.getByRole("radio", { name: "Problem" }).click();
      await dialog.locator("textarea").fill("The list flickers.");
      await dialog.locator("input[type=email]").fill("ana@example.com");
      eq(await page.getByTestId("feedback-count").innerText(), "18 / 5000", "count");
      await shot(page, `feedback-${scheme}`);
      if (scheme === "light") {
        await page.getByRole("button", { name: "Send", exact: true }).click();
        const sent = await waitPost(page, "sendFeedback");
        eq(sent.map((p) => p.args), [[{ type: "problem", message: "The list flickers.", email: "ana@example.com", includeContext: true, screen: "/workstations" }]], "note");
        await page.getByTestId("feedback-outcome").waitFor();
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
    // Signed in with an address: no e-mail field.
    const state = fleetState();
    state.feedbackAsksEmail = false;
    const { page, context } = await open({ fixture: { state } });
    await page.getByRole("button", { name: "Send feedback" }).click();
    await page.getByTestId("feedback").waitFor();
    eq(await page.getByTestId("feedback").locator("input[type=email]").count(), 0, "no e-mail field");
    await context.close();
  },

  async "terminal tree: marks, notes, folds, menus, strip and the calls they send"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await openTerminals({ fixture: { state: terminalsState() }, globals: { __qmThemeChoice: scheme } });
      eq(await page.getByTestId("terminal-summary").innerText(), "3 terminal sessions", "summary");
      eq(await treeRow(page, "session/team/deploy").getAttribute("aria-busy"), "true", "busy row");
      eq(await treeRow(page, "session/team/build").getByTestId("row-marker").getAttribute("title"), "Not heard from: its control plane did not answer, or its connection is trying again", "marker words");
      eq(await treeRow(page, "new/1").getByTestId("row-note").innerText().then((t) => t.split("\n")[0]), "The session name scratch is taken on api-server.", "note");
      eq(await treeRow(page, "session/team/dev").getAttribute("aria-selected"), "true", "selected row");
      eq(await page.getByTestId("strip-pane").evaluateAll((els) => els.map((e) => e.dataset.pane)), ["main", "logs"], "strip panes");
      await shot(page, `terminals-${scheme}`);
      if (scheme === "light") {
        await treeRow(page, "new/1").getByRole("button", { name: "Retry" }).click();
        eq(await lastArgs(page, "retryTerminalSession"), ["new/1"], "retry");
        await treeRow(page, "new/1").getByRole("button", { name: "Dismiss" }).click();
        eq(await lastArgs(page, "dismissTerminalSession"), ["new/1"], "dismiss");
        await page.getByRole("button", { name: "Collapse dev" }).click();
        eq(await lastArgs(page, "collapseTerminalRow"), ["session/team/dev", true], "fold");
        // The core answers with the fold: the row under it hides.
        await page.evaluate((st) => window.__qmPush(st), { ...terminalsState({ delivery: 2 }), terminalCollapsed: ["session/team/dev"] });
        await treeRow(page, "session/team/build").waitFor({ state: "detached" });
        await page.getByRole("button", { name: "Expand dev" }).click();
        eq(await lastArgs(page, "collapseTerminalRow"), ["session/team/dev", false], "unfold");

        await treeRow(page, "localSession/local/notes").getByTestId("row-choose").click();
        eq(await lastArgs(page, "selectTerminalRow"), ["localSession/local/notes"], "select");
        eq(await lastArgs(page, "openTerminalPane"), ["local", "notes", "", false, true], "open a local session's pane");

        await page.getByRole("button", { name: "Actions for dev" }).click();
        await page.getByRole("menuitem", { name: "Rename…" }).click();
        const rename = page.getByRole("dialog", { name: "Rename session" });
        await rename.getByLabel("Name").fill("dev-2");
        await rename.getByRole("button", { name: "Rename" }).click();
        eq(await lastArgs(page, "renameTerminalSession"), ["team", "dev", "dev-2", false], "rename");
        await rename.waitFor({ state: "detached" });
        await page.getByRole("button", { name: "Actions for dev" }).click();
        await page.getByRole("menuitem", { name: "Move down" }).click();
        eq(await lastArgs(page, "moveTerminalSession"), ["team", "dev", "", true, false], "move");
        await page.getByRole("button", { name: "Actions for dev" }).click();
        await page.getByRole("menuitem", { name: "Close session…" }).click();
        const closing = page.getByRole("dialog", { name: "Close dev?" });
        eq(await closing.getByText("Closing dev ends every process in it.").count(), 1, "close question");
        await closing.getByRole("button", { name: "Close session" }).click();
        eq(await lastArgs(page, "closeTerminalSession"), ["team", "dev", false], "close");

        await page.getByRole("button", { name: "Actions for api-server" }).click();
        await page.getByRole("menuitem", { name: "New session…" }).click();
        const made = page.getByRole("dialog", { name: "New terminal session" });
        await made.getByLabel("Name", { exact: true }).fill("scratch");
        await made.getByLabel("Start in folder (optional)").fill("/srv/app");
        await made.getByRole("button", { name: "Create" }).click();
        const nw = await lastArgs(page, "newTerminalSession");
        eq([...nw.slice(0, 3), ...nw.slice(5)], ["workstation/team/api-server", "top", "scratch", "", "", [], "/srv/app"], "new session");
        if (!(nw[3] >= 40 && nw[4] >= 10)) throw new Error(`new session size: ${nw[3]}x${nw[4]}`);
        eq(await lastArgs(page, "terminalWorktreeSources"), ["workstation/team/api-server"], "worktree sources");

        await page.getByRole("button", { name: "New project" }).click();
        const project = page.getByRole("dialog", { name: "New project" });
        await project.getByLabel("Project name").fill("atlas");
        await project.getByRole("button", { name: "Create project" }).click();
        eq(await lastArgs(page, "newTerminalSession"), ["team/api-server", "project", "atlas", 0, 0, "", "", [], ""], "new project");

        const strip = page.getByTestId("terminal-strip");
        await strip.getByRole("button", { name: "New pane" }).click();
        eq(await lastArgs(page, "addTerminalPane"), ["team", "dev", "", false, false], "new pane");
        await strip.getByRole("button", { name: "Title tail" }).click();
        const title = page.getByRole("dialog", { name: "Pane title" });
        await title.getByLabel("Title").fill("follow");
        await title.getByRole("button", { name: "Save" }).click();
        eq(await lastArgs(page, "setTerminalPaneTitle"), ["team", "dev", "logs", "follow", false], "pane title");
        await strip.getByRole("button", { name: "Move main forward" }).click({ force: true });
        eq(await lastArgs(page, "moveTerminalPane"), ["team", "dev", "main", true, false], "pane move");

        await page.keyboard.press("Alt+Shift+ArrowDown");
        eq(await lastArgs(page, "openTerminalPane"), ["team", "build", "", false, false], "keyboard step to the next session");

        // The refusal a waiting call hands back stays in its dialog, in the core's words.
        await page.evaluate(() => {
          window.__fixture.answers = { renameTerminalSession: { ok: false, value: { message: "That name is taken.", reason: "TerminalSessionNameRefused" } } };
        });
        await page.getByRole("button", { name: "Actions for dev" }).click();
        await page.getByRole("menuitem", { name: "Rename…" }).click();
        await page.getByRole("dialog", { name: "Rename session" }).getByRole("button", { name: "Rename" }).click();
        eq(await page.getByTestId("dialog-error").innerText(), "That name is taken.", "refusal in the dialog");
        await page.keyboard.press("Escape");
        await page.getByRole("dialog").waitFor({ state: "detached" });

        await page.getByRole("button", { name: "Projects" }).click();
        await page.getByTestId("projects-screen").waitFor();
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "model endpoint rows on the local runtime tab; the licence is accepted after its question"() {
    for (const scheme of ["light", "dark"]) {
      const state = runtimeState();
      state.modelEndpoints = [
        { key: "hub/u1", name: "chat", namespace: "team", model: "m-7b", label: "Serving", class: "running" },
        { key: "hub/u2", name: "vision", namespace: "team", model: "v-2", label: "Needs a license in its manifest", class: "error", message: "The runtime needs its publisher's licence.", linkUrl: "https://example.com/eula", linkLabel: "Read the license", acceptLicense: "vendor-eula", acceptLabel: "Accept the license", acceptConfirm: "Accept the Vendor licence for team/vision?" },
      ];
      const { page, context, problems } = await open({ fixture: { state }, globals: { __qmThemeChoice: scheme } });
      await page.getByRole("button", { name: "Settings" }).click();
      await page.getByTestId("settings").getByRole("button", { name: "Open" }).first().click();
      await page.getByTestId("model-row").first().waitFor();
      eq(await page.getByTestId("model-row").count(), 2, "rows");
      await page.getByTestId("model-row").nth(1).scrollIntoViewIfNeeded();
      await shot(page, `model-endpoints-${scheme}`);
      if (scheme === "light") {
        await page.getByTestId("model-row").nth(1).getByRole("button", { name: "Accept the license" }).click();
        await page.getByText("Accept the Vendor licence for team/vision?").waitFor();
        eq((await posts(page, "acceptModelLicense")).length, 0, "nothing before the answer");
        await page.getByTestId("confirm-accept-license").click();
        eq((await waitPost(page, "acceptModelLicense")).map((p) => p.args), [["hub/u2"]], "accept");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "sessions: rows, verbs, and a conversation with history, live lines and a repaired hole"() {
    const numbered = (from, lines) => lines.map((line, i) => ({ delivery: from + i, line }));
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({
        fixture: {
          state: sessionsState(),
          answers: {
            openSession: { ok: true, value: sessionOpenAnswer },
            sessionStreamState: { ok: true, value: { attached: true, ended: false, delivery: 5, retainedFrom: 1, deliveries: numbered(1, sessionLines) } },
            loadOlderSessionHistory: { ok: true, value: olderHistoryAnswer },
            sessionOutline: { ok: true, value: outlineAnswer },
            sessionPeople: { ok: true, value: peopleAnswer },
            sessionPresence: { ok: true, value: presenceAnswer },
            prepareSessionRecord: { ok: true, value: 1 },
            downloadSessionRecord: { ok: true, value: "saved" },
            shareSession: { ok: false, value: 'share subject "ben" is not user:<email> or group:<name>' },
          },
        },
        globals: { __qmThemeChoice: scheme, __qmSessionsEnabled: true },
      });
      await page.getByRole("button", { name: "Agent Sessions" }).click();
      const rows = page.getByTestId("session-row");
      await rows.first().waitFor();
      eq(await rows.count(), 4, "session rows");
      eq(await page.getByTestId("sessions-summary").innerText(), "1 need you · 1 working · 1 at rest", "summary of all");
      eq(await page.getByTestId("share-status").innerText(), "Checking shares…", "pending shares");
      await page.getByTestId("presence").first().waitFor();
      eq(await page.getByTestId("presence").first().innerText(), "1 here now", "presence mark");
      const rowOf = (name) => page.locator(`[data-testid=session-row][data-key="team/${name}"]`);
      eq(await rowOf("nightly-docs").getAttribute("aria-busy"), "true", "busy row");
      eq(await rowOf("review-pr-88").getByText("Blocked").count(), 1, "blocked mark");
      eq(await rowOf("review-pr-88").getByRole("button", { name: "Review payment retries", exact: true }).count(), 1, "display name as title");
      await shot(page, `sessions-${scheme}`);
      if (scheme === "light") {
        await rowOf("fix-login").getByRole("button", { name: "More actions for fix-login" }).click();
        const resume = page.getByRole("menuitem", { name: /Resume/ });
        eq(await resume.getAttribute("aria-disabled"), "true", "held verb");
        eq(await resume.innerText(), "Resume\nThe session is running.", "held verb's why");
        await page.getByRole("menuitem", { name: "Stop" }).click();
        eq((await waitPost(page, "stopSession")).map((p) => p.args), [["team", "fix-login", "u-fix"]], "stop call");

        await rowOf("fix-login").getByRole("button", { name: "More actions for fix-login" }).click();
        await page.getByRole("menuitem", { name: "Rename" }).click();
        const rename = page.getByRole("dialog", { name: "Rename fix-login" });
        await rename.getByLabel("Display name").fill("Login cookie fix");
        await rename.getByLabel("Display name").press("Enter");
        eq((await waitPost(page, "setSessionDisplayName")).map((p) => p.args), [["team", "fix-login", "u-fix", "Login cookie fix"]], "rename call");

        await rowOf("fix-login").getByRole("button", { name: "More actions for fix-login" }).click();
        await page.getByRole("menuitem", { name: "Delete" }).click();
        const del = page.getByRole("dialog", { name: "Delete fix-login?" });
        await del.waitFor();
        eq((await posts(page, "deleteSession")).length, 0, "no delete before confirming");
        await del.getByRole("button", { name: "Delete" }).click();
        eq((await waitPost(page, "deleteSession")).map((p) => p.args), [["team", "fix-login", "u-fix"]], "delete call");

        const people = await page.locator('[data-testid=session-row][data-key="team/fix-login"] [data-testid=session-people]').innerText();
        eq(people.includes("ben · Write") && people.includes("group:ops · Read"), true, "people with roles");
        eq(await rowOf("nightly-docs").getByText("Shared with you").count(), 1, "shared-with-me mark");

        await rowOf("fix-login").getByRole("button", { name: "More actions for fix-login" }).click();
        await page.getByRole("menuitem", { name: "Share…" }).click();
        const share = page.getByRole("dialog", { name: "Share fix-login" });
        await share.getByLabel("With").fill("ben");
        await share.getByText("Can write").click();
        await share.getByRole("button", { name: "Share" }).click();
        eq((await waitPost(page, "shareSession")).map((p) => p.args), [["team", "fix-login", "u-fix", ["ben"], "write", ""]], "share call");
        eq(await share.getByTestId("share-refusal").innerText(), 'share subject "ben" is not user:<email> or group:<name>', "refusal as answered");
        await shot(page, "sessions-share-dialog");
        await share.getByRole("button", { name: "Cancel" }).click();

        await page.getByRole("radio", { name: "Mine" }).click();
        eq((await waitPost(page, "setSessionScope")).map((p) => p.args), [["mine"]], "scope call");
        await page.getByRole("button", { name: /^lab/ }).click();
        eq((await waitPost(page, "setSessionCollapsedGroups")).map((p) => p.args), [[["lab"]]], "collapse call");

        await page.getByLabel("Search sessions").fill("login");
        eq((await waitPost(page, "setSessionSearch")).map((p) => p.args), [["login"]], "search call");
        await page.getByRole("button", { name: "Load more sessions" }).click();
        eq((await waitPost(page, "loadMoreSessions")).length, 1, "load more call");
      }

      await rowOf("fix-login").getByRole("button", { name: "Open", exact: true }).click();
      eq((await waitPost(page, "openSession")).map((p) => p.args), [["team", "fix-login", "u-fix"]], "open call");
      const convo = page.getByTestId("conversation");
      // Nothing was pushed yet: the page asks for what the core keeps.
      eq((await waitPost(page, "sessionStreamState")).map((p) => p.args), [["team", "fix-login", "u-fix", 0]], "catch-up call");
      await convo.getByText("The test passes now.").waitFor();
      eq(await convo.getByTestId("conversation-state").innerText(), "Running", "the header's state, as its row's");
      if (scheme === "light") {
        await page.setViewportSize({ width: 1440, height: 900 });
        const aside = page.getByTestId("session-aside");
        await aside.getByText("Patch the key lookup").waitFor();
        eq((await posts(page, "sessionOutline")).map((p) => p.args), [["team", "fix-login", "u-fix", 0, 0]], "outline call");
        await aside.getByRole("tab", { name: "People" }).click();
        eq(await aside.getByTestId("pane-refused").innerText(), "This control plane does not serve session people yet.", "refused view in words");
        await aside.getByRole("button", { name: "Download record" }).click();
        await aside.getByText("Record saved.").waitFor();
        eq((await posts(page, "downloadSessionRecord")).map((p) => p.args), [[1, "team", "fix-login", "u-fix"]], "download call");
        await aside.getByLabel("Timestamps").selectOption("absolute");
        eq((await waitPost(page, "setSessionTimestamps")).map((p) => p.args), [["absolute"]], "timestamps call");
        await shot(page, "sessions-aside");
      }
      const lines = () => convo.locator("[role=log] [data-kind]").evaluateAll((els) => els.map((e) => `${e.dataset.kind}:${e.textContent}`));
      eq(await lines(), [
        "mine:Why does login fail after the cookie rotates?",
        "agent:Looking at the session middleware: the rotation keeps the old signing key.",
        "agent:I will patch the key lookup and add a test.",
        "gap:Some messages were missed (reconnect); 2 recovered from the transcript.",
        "agent:The test passes now.",
      ], "history then live lines, once each");
      eq(await convo.getByTestId("history-notice").innerText(), "Showing the latest messages.", "history notice");

      // A live push skips a number: the page asks for the lines after the hole.
      const more = [6, 7, 8].map((n) => ({ v: 1, kind: "frame", frame: { event: { run: 1, seq: 10 + n, update: "agent_message", content: { type: "text", text: `step ${n}` } } } }));
      await page.evaluate((d) => {
        window.__fixture.answers.sessionStreamState = { ok: true, value: { attached: true, ended: false, delivery: 8, retainedFrom: 1, deliveries: d } };
      }, numbered(6, more));
      for (const n of [6, 8]) await page.evaluate((m) => window.__qmPushSession(m), { namespace: "team", session: "fix-login", uid: "u-fix", delivery: n, line: more[n - 6] });
      await page.waitForFunction(() => window.__posts.filter((p) => p.fn === "sessionStreamState").length === 2);
      eq((await posts(page, "sessionStreamState")).at(-1).args, ["team", "fix-login", "u-fix", 6], "hole catch-up");
      await convo.getByText("step 7").waitFor();
      eq((await lines()).slice(-3), ["agent:step 6", "agent:step 7", "agent:step 8"], "repaired order");


      await convo.getByRole("button", { name: "Load earlier messages" }).click();
      eq((await waitPost(page, "loadOlderSessionHistory")).map((p) => p.args), [["team", "fix-login", "u-fix", 1, 1]], "older page call");
      await convo.getByText("An earlier run set up the test database.").waitFor();
      eq((await lines())[0], "agent:An earlier run set up the test database.", "older page on top");

      // The view choices the core pushes redraw the conversation.
      const steps = [
        { title: "Read middleware/session.go", rawInput: { path: "middleware/session.go" } },
        { title: "Run go test ./...\nok  auth 0.41s" },
      ].map((t, i) => ({ v: 1, kind: "frame", frame: { event: { run: 1, seq: 20 + i, update: "tool_call", ...t } } }));
      for (const [i, line] of steps.entries()) {
        await page.evaluate((m) => window.__qmPushSession(m), { namespace: "team", session: "fix-login", uid: "u-fix", delivery: 9 + i, line });
      }
      await convo.getByText("Read middleware/session.go").waitFor();
      const column = convo.getByTestId("conversation-column");
      eq(await column.getAttribute("data-width"), "centered", "centered by default");
      eq((await lines()).slice(-2), ["tool:Read middleware/session.go", "tool:Run go test ./..."], "tool steps in one line each");
      eq(await convo.getByTestId("line-time").count() > 0, true, "live lines carry the time they arrived");
      let delivery = 10;
      const view = (choices) => page.evaluate((st) => window.__qmPush(st), { ...sessionsState(delivery++), ...choices });
      await view({ sessionShowMode: "people", sessionTimestamps: "off", sessionConversationWidth: "full", sessionDrawerDock: "left" });
      await convo.locator("[data-kind=agent]").first().waitFor({ state: "detached" });
      eq(await lines(), ["mine:Why does login fail after the cookie rotates?"], "only what people wrote");
      eq(await convo.getByTestId("line-time").count(), 0, "no times");
      eq(await column.getAttribute("data-width"), "full", "full width");
      eq(await convo.locator("[data-dock]").first().getAttribute("data-dock"), "left", "drawer on the left");
      await view({ sessionShowMode: "messages", sessionTimestamps: "absolute", sessionToolLevel: "grouped", sessionDrawerDock: "float", sessionDrawerWidth: 420 });
      await convo.locator("[data-kind=agent]").first().waitFor();
      eq((await lines()).slice(-2), ["agent:step 7", "agent:step 8"], "messages without tool steps");
      await view({ sessionShowMode: "everything", sessionTimestamps: "absolute", sessionToolLevel: "grouped", sessionDrawerDock: "float", sessionDrawerWidth: 420 });
      await convo.locator("[data-kind=tools] summary").getByText("2 tool steps").waitFor();
      eq(/^\d\d:\d\d:\d\d$/.test(await convo.getByTestId("line-time").last().innerText()), true, "clock times");
      const aside = await page.getByTestId("session-aside").evaluate((e) => ({ pos: getComputedStyle(e).position, width: e.getBoundingClientRect().width }));
      eq([aside.pos, Math.round(aside.width)], ["absolute", 420], "floating drawer of the chosen width");
      await view({ sessionToolLevel: "full", sessionDrawerDock: "bottom" });
      await convo.locator("[data-kind=tool] pre").first().waitFor();
      eq(JSON.parse(await convo.locator("[data-kind=tool] pre").first().innerText()), { rawInput: { path: "middleware/session.go" } }, "full tool detail");
      eq(await convo.locator("[data-dock]").first().getAttribute("data-dock"), "bottom", "drawer below");
      await shot(page, `session-conversation-view-${scheme}`);
      await view({});

      await page.evaluate((m) => window.__qmPushSession(m), { namespace: "team", session: "fix-login", uid: "u-fix", delivery: 11, line: { v: 1, kind: "bye", reason: "rested" } });
      await convo.getByTestId("stream-ended").waitFor();
      eq(await convo.getByTestId("stream-ended").innerText(), "The session is at rest; resume it to go on.", "why it ended, in words");
      eq(await convo.locator("[data-kind=bye]").innerText(), "The session is at rest; resume it to go on.", "the closing line in words");
      // An ended stream no longer follows the phase: the header says so rather than "Running".
      eq(await convo.getByTestId("conversation-state").innerText(), "At rest", "the header after the stream ended");
      await shot(page, `session-conversation-${scheme}`);
      await convo.getByRole("button", { name: "Close conversation" }).click();
      eq((await waitPost(page, "closeSession")).map((p) => p.args), [["team", "fix-login", "u-fix"]], "close call");
      // A blocked session's header says so, as its row does.
      await rowOf("review-pr-88").getByRole("button", { name: "Open", exact: true }).click();
      await page.getByTestId("conversation").getByTestId("conversation-state").waitFor();
      eq(await page.getByTestId("conversation").getByTestId("conversation-state").innerText(), "Running\nBlocked", "a blocked session's header");
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "sessions: at the default window size the conversation keeps its room, and Ctrl+Enter is told"() {
    const numbered = (from, lines) => lines.map((line, i) => ({ delivery: from + i, line }));
    const { page, context, problems } = await open({
      width: 980,
      height: 680,
      fixture: {
        state: sessionsState(),
        answers: {
          openSession: { ok: true, value: sessionOpenAnswer },
          sessionStreamState: { ok: true, value: { attached: true, ended: false, delivery: 5, retainedFrom: 1, deliveries: numbered(1, sessionLines) } },
          sessionOutline: { ok: true, value: outlineAnswer },
        },
      },
      globals: { __qmSessionsEnabled: true },
    });
    await page.getByRole("button", { name: "Agent Sessions" }).click();
    await page.locator('[data-testid=session-row][data-key="team/fix-login"]').getByRole("button", { name: "Open", exact: true }).click();
    const convo = page.getByTestId("conversation");
    await convo.getByText("The test passes now.").waitFor();
    const logHeight = () => convo.locator("[role=log]").evaluate((e) => e.getBoundingClientRect().height);
    const room = await logHeight();
    if (room < 200) throw new Error(`the conversation has ${room} px of ${680}`);
    eq(await convo.getByTestId("session-input-hint").innerText(), "Ctrl+Enter sends", "the send key told");
    await convo.getByRole("button", { name: "Add a note" }).click();
    await convo.getByTestId("session-note").waitFor();
    eq(await convo.getByTestId("session-input").isVisible(), false, "the note takes the input's place");
    const withNote = await logHeight();
    if (withNote < 200) throw new Error(`with the note box open the conversation has ${withNote} px`);
    await shot(page, "sessions-conversation-980x680");
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "sessions: a turn, a resend after an unknown fate, a note, and a new session copied from another that opens once listed"() {
    const unknown = "The app could not tell whether this message was sent. Check the conversation before you send it again.";
    const numbered = (from, lines) => lines.map((line, i) => ({ delivery: from + i, line }));
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({
        fixture: {
          state: sessionsState(),
          answers: {
            openSession: { ok: true, value: sessionOpenAnswer },
            sessionStreamState: { ok: true, value: { attached: true, ended: false, delivery: 5, retainedFrom: 1, deliveries: numbered(1, sessionLines) } },
            sessionTargets: { ok: true, value: sessionTargetsAnswer },
            sessionTargetConfiguration: { ok: true, value: targetConfiguration },
            sessionCopySource: { ok: true, value: copySource },
            sessionCopyInputs: { ok: true, value: copyInputs },
            createSession: { ok: true, value: { namespace: "team", name: "retry-followup" } },
          },
        },
        globals: { __qmThemeChoice: scheme, __qmSessionsEnabled: true },
      });
      const setAnswer = (fn, answer) => page.evaluate(([f, a]) => (window.__fixture.answers[f] = a), [fn, answer]);
      await page.getByRole("button", { name: "Agent Sessions" }).click();
      await page.locator('[data-testid=session-row][data-key="team/fix-login"]').getByRole("button", { name: "Open", exact: true }).click();
      const convo = page.getByTestId("conversation");
      await convo.getByText("The test passes now.").waitFor();

      // A turn goes out as its JSON line and the box empties.
      const box = page.getByTestId("session-input");
      const message = box.getByPlaceholder("Message");
      await message.fill("Please add a regression test.");
      await box.getByRole("button", { name: "Send", exact: true }).click();
      const turn = JSON.stringify({ kind: "turn", text: "Please add a regression test." });
      eq((await waitPost(page, "sendSessionInput")).map((p) => p.args), [["team", "fix-login", "u-fix", turn]], "send call");
      await page.waitForFunction(() => document.querySelector("[data-testid=session-input] textarea")?.value === "");
      await box.getByRole("button", { name: "Interrupt" }).click();
      await page.waitForFunction(() => window.__posts.filter((p) => p.fn === "sendSessionInput").length === 2);
      eq((await posts(page, "sendSessionInput")).at(-1).args, ["team", "fix-login", "u-fix", JSON.stringify({ kind: "interrupt" })], "interrupt call");

      // A send whose fate is unknown keeps the text, shows the core's
      // sentence, and the next send asks before it goes.
      await setAnswer("sendSessionInput", { ok: false, value: { message: unknown, reason: "SessionSendUnknown" } });
      await message.fill("Did the suite pass?");
      await box.getByRole("button", { name: "Send", exact: true }).click();
      await box.getByTestId("session-input-unsure").waitFor();
      eq(await box.getByTestId("session-input-unsure").innerText(), unknown, "unknown fate sentence");
      eq(await message.inputValue(), "Did the suite pass?", "text kept after an unknown fate");
      eq((await posts(page, "sendSessionInput")).length, 3, "the refused send went out once");
      await box.getByRole("button", { name: "Send", exact: true }).click();
      const anyway = box.getByRole("button", { name: "Send anyway" });
      await anyway.waitFor();
      eq((await posts(page, "sendSessionInput")).length, 3, "nothing sent before the resend is confirmed");

      // A note at the end of the transcript.
      const footer = page.getByTestId("conversation-footer");
      await footer.getByRole("button", { name: "Add a note" }).click();
      const note = page.getByTestId("session-note");
      await note.getByPlaceholder("Note").fill("Checked with the payments team.");
      await shot(page, `session-input-${scheme}`);
      await note.getByRole("button", { name: "Add note" }).click();
      eq((await waitPost(page, "addSessionNote")).map((p) => p.args), [["team", "fix-login", "u-fix", "Checked with the payments team.", 0, 0]], "note call");
      await footer.getByRole("button", { name: "Add a note" }).waitFor();
      eq(await note.count(), 0, "the note form closes once added");

      await setAnswer("sendSessionInput", { ok: true, value: true });
      await anyway.click();
      await page.waitForFunction(() => window.__posts.filter((p) => p.fn === "sendSessionInput").length === 4);
      eq((await posts(page, "sendSessionInput")).at(-1).args, ["team", "fix-login", "u-fix", JSON.stringify({ kind: "turn", text: "Did the suite pass?" })], "resend call");
      await page.waitForFunction(() => !document.querySelector("[data-testid=session-input-unsure]"));
      eq(await box.getByRole("button", { name: "Send", exact: true }).count(), 1, "back to a plain send");

      // The new-session form: targets with the pool list's error, then the
      // chosen workstation's defaults.
      await convo.getByRole("button", { name: "Close conversation" }).click();
      await page.getByRole("button", { name: "New session" }).click();
      const form = page.getByTestId("new-session");
      await form.getByTestId("new-session-pools-error").waitFor();
      eq(await form.getByTestId("new-session-pools-error").innerText(), sessionTargetsAnswer.poolsError, "pools error");
      eq(await form.getByLabel("Namespace").inputValue(), "team", "default namespace");
      eq(await form.getByTestId("new-session-target").locator("option").allInnerTexts(), ["Choose a workstation or a pool", "team/api-server", "team/gpu-train"], "targets");
      const field = (label) => form.getByLabel(label, { exact: true });
      await field("Model").fill("small");
      await form.getByTestId("new-session-target").selectOption("workstation:team/api-server");
      eq((await waitPost(page, "sessionTargetConfiguration")).map((p) => p.args), [["team", "api-server"]], "configuration call");
      await page.waitForFunction(() => [...document.querySelectorAll("[data-testid=new-session] input")].some((i) => i.value === "/src/api"));
      const values = (labels) => Promise.all(labels.map((l) => field(l).inputValue()));
      const settings = ["Working folder", "Agent", "Model", "Effort", "Spend cap", "Longest run", "Idle time-out"];
      eq(await values(settings), ["/src/api", "coder", "small", "medium", "5", "4h", "30m"], "configuration defaults, typed model kept");
      await shot(page, `new-session-${scheme}`);

      // Starting from review-pr-88 takes its target, settings and first prompt.
      await page.getByTestId("new-session-copy").selectOption("team/review-pr-88");
      eq((await waitPost(page, "sessionCopySource")).map((p) => p.args), [["team", "review-pr-88"]], "copy source call");
      eq((await waitPost(page, "sessionCopyInputs")).map((p) => p.args), [["team", "review-pr-88"]], "copy inputs call");
      await page.waitForFunction(() => document.querySelector("[data-testid=new-session] textarea")?.value.startsWith("Review the retry logic in"));
      eq(await form.getByTestId("new-session-target").inputValue(), "workstation:team/gpu-train", "copied target");
      eq(await values(["Agent", "Effort", "Spend cap", "Transcript store", "Name"]), ["reviewer", "high", "2.5", "archive", ""], "copied settings, no name");
      await field("Name").fill(" retry-followup ");
      await form.getByRole("button", { name: "Start session" }).click();
      eq((await waitPost(page, "createSession")).map((p) => p.args), [[{
        namespace: "team", workstation: "gpu-train", pool: "", uid: "w-gpu", origin: "", name: "retry-followup",
        prompt: "Review the retry logic in the payment client", workdir: "", agent: "reviewer", model: "large", modelProvider: "",
        effort: "high", maxCost: "2.5", maxDuration: "", idleTimeout: "", transcriptStore: "archive", startWorkstation: "", attachments: [],
      }]], "create request");

      // Until the list shows the new session the route waits; a pushed
      // state that lists it opens its conversation.
      await form.waitFor({ state: "detached" });
      eq(await page.getByTestId("conversation").count(), 0, "no conversation before the list shows it");
      eq((await posts(page, "openSession")).length, 1, "only the first conversation opened so far");
      await setAnswer("openSession", { ok: true, value: createdSessionOpen });
      await setAnswer("sessionStreamState", { ok: true, value: { attached: true, ended: false, delivery: 0, retainedFrom: 1, deliveries: [] } });
      const listed = sessionsState(2);
      listed.sessions = [createdSessionRow, ...listed.sessions];
      await page.evaluate((st) => window.__qmPush(st), listed);
      await page.waitForFunction(() => window.__posts.filter((p) => p.fn === "openSession").length === 2);
      eq((await posts(page, "openSession")).at(-1).args, ["team", "retry-followup", "u-retry"], "the new session opens");
      await page.getByTestId("session-input").getByPlaceholder("Message").waitFor();
      eq(await page.locator('[data-testid=session-row][aria-current=true]').getAttribute("data-key"), "team/retry-followup", "chosen row");
      await shot(page, `new-session-opened-${scheme}`);
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "sessions: the composer attaches chosen, dropped and pasted files and sends them by id"() {
    const numbered = (from, lines) => lines.map((line, i) => ({ delivery: from + i, line }));
    const ready = (id, name, size) => ({ id, name, size, status: "Ready" });
    const { page, context, problems } = await open({
      fixture: {
        state: sessionsState(),
        answers: {
          openSession: { ok: true, value: sessionOpenAnswer },
          sessionStreamState: { ok: true, value: { attached: true, ended: false, delivery: 5, retainedFrom: 1, deliveries: numbered(1, sessionLines) } },
          sessionTargets: { ok: true, value: sessionTargetsAnswer },
          sessionTargetConfiguration: { ok: true, value: targetConfiguration },
          createSession: { ok: true, value: { namespace: "team", name: "with-files" } },
          chooseSessionAttachments: { ok: true, value: [ready("c1", "plan.md", 120)] },
          sessionAttachmentDropBegin: { ok: true, value: { id: "d1", status: "Uploading…" } },
          sessionAttachmentDropEnd: { ok: true, value: [ready("d-a", "a.txt", 3), ready("d-b", "b.bin", 600000)] },
        },
      },
      globals: { __qmSessionsEnabled: true },
    });
    const setAnswer = (fn, answer) => page.evaluate(([f, a]) => (window.__fixture.answers[f] = a), [fn, answer]);
    const count = async (fn) => (await posts(page, fn)).length;
    const waitCount = (fn, n) => page.waitForFunction(([f, k]) => window.__posts.filter((p) => p.fn === f).length >= k, [fn, n], { timeout: 3000 });
    await page.getByRole("button", { name: "Agent Sessions" }).click();
    await page.locator('[data-testid=session-row][data-key="team/fix-login"]').getByRole("button", { name: "Open", exact: true }).click();
    await page.getByTestId("conversation").getByText("The test passes now.").waitFor();
    const box = page.getByTestId("session-input");
    const rows = box.getByTestId("attachment-row");
    const names = () => rows.locator("span:first-child").allInnerTexts();

    // The open panel, told the ids held so far (none).
    await box.getByRole("button", { name: "Attach files" }).click();
    eq((await waitPost(page, "chooseSessionAttachments")).map((p) => p.args), [[[]]], "chooser call");
    await rows.first().waitFor();

    // Two files dropped on the box: the manifest with the held ids, 512 KiB
    // chunks one at a time, then the end.
    const drop = (files, event = "drop") =>
      page.evaluate(([list, kind]) => {
        const dt = new DataTransfer();
        for (const [name, size, type] of list) dt.items.add(new File([new Uint8Array(size).fill(97)], name, { type: type ?? "" }));
        const target = document.querySelector("[data-testid=session-input] textarea");
        const e = kind === "paste" ? new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true }) : new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true });
        target.dispatchEvent(e);
      }, [files, event]);
    await drop([["a.txt", 3], ["b.bin", 600000]]);
    await waitCount("sessionAttachmentDropEnd", 1);
    eq((await posts(page, "sessionAttachmentDropBegin")).map((p) => p.args), [[{ files: [{ path: "a.txt", size: 3 }, { path: "b.bin", size: 600000 }] }, ["c1"]]], "drop begin");
    const chunks = (await posts(page, "sessionAttachmentDropChunk")).map((p) => p.args);
    eq(chunks.map((a) => a.slice(0, 3)), [["d1", 0, 0], ["d1", 1, 0], ["d1", 1, 524288]], "chunks in order");
    eq(chunks[0][3], "YWFh", "the first file's bytes");
    eq(chunks[2][3].length, 4 * Math.ceil((600000 - 524288) / 3), "the last chunk holds the rest");
    eq((await posts(page, "sessionAttachmentDropEnd")).map((p) => p.args), [["d1"]], "drop end");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 3);
    eq(await names(), ["plan.md", "a.txt", "b.bin"], "a row per file");
    eq(await rows.locator("[data-testid=attachment-status]").allInnerTexts(), ["Ready", "Ready", "Ready"], "statuses");

    // Discarding one tells the core its id.
    await box.getByRole("button", { name: "Discard a.txt" }).click();
    eq((await waitPost(page, "discardSessionAttachment")).map((p) => p.args), [["d-a"]], "discard call");

    // A pasted image is a drop of its own, named for the page.
    await setAnswer("sessionAttachmentDropBegin", { ok: true, value: { id: "d2", status: "Uploading…" } });
    await setAnswer("sessionAttachmentDropEnd", { ok: true, value: [ready("p1", "pasted-image-1.png", 5)] });
    await drop([["clip.png", 5, "image/png"]], "paste");
    await waitCount("sessionAttachmentDropEnd", 2);
    eq((await posts(page, "sessionAttachmentDropBegin")).at(-1).args, [{ files: [{ path: "pasted-image-1.png", size: 5 }], pasted: true }, ["c1", "d-b"]], "paste begin");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=attachment-row]").length === 3);

    // A refused chunk: the end still goes, the row shows the failure.
    const copyFailed = "the app could not keep a copy of the attached files";
    await setAnswer("sessionAttachmentDropBegin", { ok: true, value: { id: "d3", status: "Uploading…" } });
    await setAnswer("sessionAttachmentDropChunk", { ok: false, value: copyFailed });
    await drop([["c.txt", 2]]);
    await waitCount("sessionAttachmentDropEnd", 3);
    eq((await posts(page, "sessionAttachmentDropEnd")).at(-1).args, ["d3"], "the failed drop is ended");
    await box.getByTestId("attachments-error").waitFor();
    eq(await box.getByTestId("attachments-error").innerText(), copyFailed, "failure shown");
    await page.waitForFunction(() => document.querySelector('[data-testid=attachment-row][data-status="Failed"]'));
    await shot(page, "session-attachments-light");
    const discards = await count("discardSessionAttachment");
    await box.getByRole("button", { name: "Discard c.txt" }).click();
    eq(await count("discardSessionAttachment"), discards, "a failed row has no id to discard");

    // The turn names the ready ids; once sent the rows go.
    await box.getByPlaceholder("Message").fill("See the attached plan.");
    await box.getByRole("button", { name: "Send", exact: true }).click();
    const turn = JSON.stringify({ kind: "turn", text: "See the attached plan.", attachments: [{ id: "c1" }, { id: "d-b" }, { id: "p1" }] });
    eq((await waitPost(page, "sendSessionInput")).map((p) => p.args), [["team", "fix-login", "u-fix", turn]], "turn with attachments");
    await page.waitForFunction(() => document.querySelectorAll("[data-testid=session-input] [data-testid=attachment-row]").length === 0);

    // The new-session form carries its prompt's attachments as ids.
    await setAnswer("chooseSessionAttachments", { ok: true, value: [ready("c9", "spec.pdf", 2048)] });
    await page.getByTestId("conversation").getByRole("button", { name: "Close conversation" }).click();
    await page.getByRole("button", { name: "New session" }).click();
    const form = page.getByTestId("new-session");
    await form.getByTestId("new-session-target").selectOption("workstation:team/api-server");
    await form.getByRole("button", { name: "Attach files" }).click();
    await form.getByTestId("attachment-row").waitFor();
    await form.getByRole("button", { name: "Start session" }).click();
    eq((await waitPost(page, "createSession")).map((p) => p.args[0].attachments), [["c9"]], "creation attachments");
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "a pane against a terminal server: keys echo; another version reports the mismatch"() {
    const server = await terminalServer();
    try {
      for (const scheme of ["light", "dark"]) {
        const connected = { id: 7, namespace: "team", session: "dev", pane: "main", phase: "connected", label: "" };
        const { page, context, problems } = await openTerminals({
          fixture: {
            state: terminalsState(),
            answers: {
              terminalClient: { ok: true, value: clientReply() },
              openTerminalPane: { ok: true, value: { id: 7, url: server.url(45), paneId: 3, aheadPaneIds: [4], pane: "main" } },
            },
          },
          globals: { __qmThemeChoice: scheme },
        });
        await page.evaluate((st) => window.__qmPush(st), terminalsState({ pane: connected, delivery: 2 }));
        await treeRow(page, "session/team/dev").getByTestId("row-choose").click();
        await page.waitForFunction(() => window.__qmPage?.panes?.viewText().includes("pane 3 ready"), null, { timeout: 5000 });
        await page.keyboard.type("echo hi");
        await page.waitForFunction(() => window.__qmPage.panes.viewText().includes("echo hi"), null, { timeout: 5000 });
        eq(server.seen.chosen.slice(-2), [3, 4], "shown pane then the pane fetched ahead");
        if (!server.seen.sizes.length) throw new Error("no size was sent");
        await shot(page, `terminal-pane-${scheme}`);

        // Another session whose server speaks 44.
        await page.evaluate((url) => {
          window.__fixture.answers.openTerminalPane = { ok: true, value: { id: 8, url, paneId: 1, pane: "main" } };
        }, server.url(44));
        await page.evaluate((st) => window.__qmPush(st), terminalsState({ pane: { ...connected, id: 8, session: "build" }, delivery: 3 }));
        await treeRow(page, "session/team/build").getByTestId("row-choose").click();
        eq(await lastArgs(page, "terminalPaneEvent"), [8, "version-mismatch", 44, "", -1], "mismatch event");
        // The core answers with a blank pane and its sentence.
        await page.evaluate((st) => window.__qmPush(st), terminalsState({
          pane: { ...connected, id: 8, session: "build", phase: "ended", end: "mismatch", sentence: "This session's terminal server speaks protocol version 44 and this app speaks version 45, so nothing was drawn.", blank: true },
          delivery: 4,
        }));
        await page.getByTestId("pane-sentence").waitFor();
        eq((await posts(page, "terminalClient")).length, 1, "the client is loaded once");
        if (scheme === "dark") await shot(page, "terminal-pane-mismatch-dark");
        if (problems.length) throw new Error(problems.join("\n"));
        await context.close();
      }
    } finally {
      await server.close();
    }
  },

  async "terminals: with the update banner shown, the pane stays below its session's header at the default size and at 1280x820"() {
    const server = await terminalServer();
    try {
      for (const [width, height] of [[980, 680], [1280, 820]]) {
        const connected = { id: 7, namespace: "team", session: "dev", pane: "main", phase: "connected", label: "" };
        const update = { available: true, title: "Update available", text: "Quarrymint 0.1.0 is available. You have 0.0.0-dev.", action: "install", downloadURL: "https://cp.example/downloads", note: "" };
        const { page, context, problems } = await openTerminals({
          width,
          height,
          fixture: {
            state: { ...terminalsState(), clientUpdate: update },
            answers: {
              terminalClient: { ok: true, value: clientReply() },
              openTerminalPane: { ok: true, value: { id: 7, url: server.url(45), paneId: 3, pane: "main" } },
            },
          },
        });
        await page.evaluate((st) => window.__qmPush(st), { ...terminalsState({ pane: connected, delivery: 2 }), clientUpdate: update });
        await page.getByText("Update available").first().waitFor();
        await treeRow(page, "session/team/dev").getByTestId("row-choose").click();
        await page.waitForFunction(() => window.__qmPage?.panes?.viewText().includes("pane 3 ready"), null, { timeout: 5000 });
        const box = await page.evaluate(() => {
          const rect = (sel) => document.querySelector(sel)?.getBoundingClientRect();
          const strip = rect("[data-testid=terminal-strip]");
          const pane = rect("[data-testid=pane-area]");
          // What a person sees at the middle of the header: the header, not the pane.
          const hit = strip && document.elementFromPoint(strip.left + 20, strip.top + 12);
          return { stripBottom: strip?.bottom, paneTop: pane?.top, paneBottom: pane?.bottom, headerSeen: !!hit?.closest("[data-testid=terminal-strip]"), innerHeight };
        });
        await shot(page, `terminal-pane-banner-${width}x${height}`);
        eq([box.headerSeen, box.paneTop >= box.stripBottom - 0.5, box.paneBottom <= box.innerHeight + 0.5], [true, true, true], `header above the pane at ${width}x${height} (${JSON.stringify(box)})`);
        if (problems.length) throw new Error(problems.join("\n"));
        await context.close();
      }
    } finally {
      await server.close();
    }
  },

  async "files dropped on the pane: manifest, chunks and end in order, the paste typed into the pane"() {
    const server = await terminalServer();
    try {
      const connected = { id: 7, namespace: "team", session: "dev", pane: "main", phase: "connected", label: "" };
      const paste = "'/home/dev/a.txt' '/home/dev/b.txt' ";
      const { page, context, problems } = await openTerminals({
        fixture: {
          state: terminalsState(),
          answers: {
            terminalClient: { ok: true, value: clientReply() },
            openTerminalPane: { ok: true, value: { id: 7, url: server.url(45), paneId: 3, pane: "main" } },
            terminalDropBegin: { ok: true, value: "0123456789abcdef" },
            terminalDropEnd: { ok: true, value: { paste } },
          },
        },
      });
      await page.evaluate((st) => window.__qmPush(st), terminalsState({ pane: connected, delivery: 2 }));
      await treeRow(page, "session/team/dev").getByTestId("row-choose").click();
      await page.waitForFunction(() => window.__qmPage?.panes?.viewText().includes("pane 3 ready"), null, { timeout: 5000 });

      await page.evaluate(() => {
        const dt = new DataTransfer();
        dt.items.add(new File(["hello"], "a.txt", { type: "text/plain" }));
        dt.items.add(new File(["two"], "b.txt", { type: "text/plain" }));
        const area = document.querySelector("[data-testid=pane-area]");
        area.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
        area.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      });
      await waitPost(page, "terminalDropEnd");
      await page.waitForFunction((t) => window.__qmPage.panes.viewText().includes(t.trim()), paste, { timeout: 5000 });
      const drops = await page.evaluate(() => window.__posts.filter((p) => p.fn.startsWith("terminalDrop")).map((p) => [p.fn, ...p.args]));
      eq(drops, [
        ["terminalDropBegin", 7, "main", { files: [{ path: "a.txt", size: 5 }, { path: "b.txt", size: 3 }], folders: [], unreadable: [] }],
        ["terminalDropChunk", "0123456789abcdef", 0, 0, btoa("hello")],
        ["terminalDropChunk", "0123456789abcdef", 1, 0, btoa("two")],
        ["terminalDropEnd", "0123456789abcdef"],
      ], "drop calls");

      // The core's drop state is shown under the pane while it names it.
      await page.evaluate((st) => window.__qmPush(st), {
        ...terminalsState({ pane: connected, delivery: 3 }),
        terminalDrop: { id: 7, pane: "main", phase: "failed", sentence: "Couldn't upload the dropped files: workstation dev is stopped" },
      });
      eq(await page.getByTestId("pane-drop").innerText(), "Couldn't upload the dropped files: workstation dev is stopped", "drop line");
      await shot(page, "terminal-pane-drop-failed");
      await page.evaluate((st) => window.__qmPush(st), {
        ...terminalsState({ pane: connected, delivery: 4 }),
        terminalDrop: { id: 6, pane: "main", phase: "failed", sentence: "another pane's" },
      });
      await page.getByTestId("pane-drop").waitFor({ state: "detached" });
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    } finally {
      await server.close();
    }
  },

  async "without a terminal client the pane connects a bare websocket and shows the note"() {
    const server = await terminalServer();
    try {
      const note = "This build carries no terminal client, so the pane shows only whether the page reached the relay.";
      const state = { ...terminalsState(), terminalClientNote: note };
      const { page, context, problems } = await openTerminals({
        fixture: { state, answers: { openTerminalPane: { ok: true, value: { id: 3, url: server.url(45), paneId: 3, pane: "main" } } } },
      });
      await page.evaluate((st) => window.__qmPush(st), { ...state, delivery: 2, terminalPane: { id: 3, namespace: "team", session: "dev", pane: "main", phase: "connected", label: "Connected." } });
      await treeRow(page, "session/team/dev").getByTestId("row-choose").click();
      const giveUp = Date.now() + 5000;
      while (server.seen.connections === 0 && Date.now() < giveUp) await page.waitForTimeout(50);
      eq(server.seen.connections, 1, "bare connection");
      eq(await page.getByTestId("pane-note").innerText(), note, "note");
      eq(await page.getByTestId("pane-label").innerText(), "Connected.", "label");
      eq((await posts(page, "terminalClient")).length, 0, "no client asked for");
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    } finally {
      await server.close();
    }
  },

  async "a pane whose state asks for a retry reconnects once for its relay"() {
    const { page, context } = await openTerminals({ fixture: { state: terminalsState() } });
    const lost = { id: 5, namespace: "team", session: "dev", pane: "main", phase: "ended", end: "lost", label: "The connection to the session's terminal server was lost. Trying again in 1 second.", retryInMs: 300 };
    await page.evaluate((st) => window.__qmPush(st), terminalsState({ pane: lost, delivery: 2 }));
    await page.evaluate((st) => window.__qmPush(st), terminalsState({ pane: lost, delivery: 3 }));
    eq(await page.getByTestId("pane-label").innerText(), lost.label, "label");
    eq(await lastArgs(page, "openTerminalPane"), ["team", "dev", "main", true, false], "reconnect");
    await page.waitForTimeout(600);
    eq((await posts(page, "openTerminalPane")).length, 1, "one reconnect per relay");
    await context.close();
  },

  async "help menu and About open the docs, the data folder and the notices"() {
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({
        fixture: {
          state: fleetState(),
          answers: { openThirdPartyNotices: { ok: false, value: { message: "third-party notices are not available", reason: "" } } },
        },
        globals: { __qmThemeChoice: scheme },
      });
      await page.getByRole("button", { name: "Help" }).click();
      const menu = page.getByRole("menu");
      await menu.waitFor();
      eq(await menu.getByRole("menuitem").allInnerTexts(), ["Documentation", "Open data folder", "Third-party notices"], "help items");
      await shot(page, `help-menu-${scheme}`);
      if (scheme === "light") {
        await menu.getByRole("menuitem", { name: "Documentation" }).click();
        eq((await waitPost(page, "openDocs")).map((p) => p.args), [[]], "docs call");
        await page.getByRole("button", { name: "About" }).click();
        const links = page.getByTestId("about-links");
        await links.getByRole("button", { name: "Open data folder" }).click();
        eq((await waitPost(page, "openDataDir")).length, 1, "data folder call");
        await links.getByRole("button", { name: "Third-party notices" }).click();
        await page.getByTestId("notice-call").waitFor();
        eq(await page.getByTestId("notice-call").innerText(), "third-party notices are not available", "refusal shown");
        await shot(page, "about-links-light");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "a refused call and a screen that fails to draw go to the Errors page"() {
    const { page, context } = await open({
      fixture: { state: terminalsState(), answers: { startWorkstation: { ok: false, value: { message: "the lab machine is offline", reason: "Unavailable" } } } },
      globals: { __qmTerminalsEnabled: true },
      extraServed: treeCalls,
    });
    await rowOf(page, "lab/bench").getByRole("button", { name: "Start" }).click();
    eq(
      (await waitPost(page, "postError")).map((p) => p.args),
      [["entry", { source: "desktop.startWorkstation", title: "the lab machine is offline", detail: "Unavailable", origin: "", subject: "" }]],
      "post of the refusal",
    );
    // A strip without its panes cannot be drawn: the Terminals screen fails
    // alone, says so, and posts the error.
    const broken = terminalsState({ delivery: 2 });
    broken.terminalStrip.panes = null;
    await page.evaluate((st) => window.__qmPush(st), broken);
    await page.getByRole("button", { name: "Terminals" }).click();
    await page.getByTestId("screen-failed").waitFor();
    await page.getByRole("button", { name: "Workstations" }).waitFor();
    const posted = (await posts(page, "postError")).map((p) => p.args[1]);
    const render = posted.find((p) => p.source === "desktop.pageRender");
    if (!render || !render.title.includes("map") || !render.detail) throw new Error(`render post: ${JSON.stringify(posted)}`);
    await shot(page, "screen-failed-light");
    // The other screens still draw.
    await page.getByRole("button", { name: "About" }).click();
    await page.getByTestId("about").waitFor();
    await page.getByRole("button", { name: "Terminals" }).click();
    // Drawn again once the state can be drawn.
    await page.evaluate((st) => window.__qmPush(st), terminalsState({ delivery: 3 }));
    await page.getByRole("button", { name: "Try again" }).click();
    await page.getByTestId("terminal-strip").waitFor();
    await context.close();
  },

  async "a pane's link opens through the core, and its close lets the relay go"() {
    const server = await terminalServer();
    try {
      const connected = { id: 7, namespace: "team", session: "dev", pane: "main", phase: "connected", label: "" };
      const { page, context, problems } = await openTerminals({
        fixture: {
          state: terminalsState(),
          answers: {
            terminalClient: { ok: true, value: clientReply() },
            openTerminalPane: { ok: true, value: { id: 7, url: server.url(45), paneId: 3, pane: "main", showing: 2 } },
          },
        },
      });
      await page.evaluate((st) => window.__qmPush(st), terminalsState({ pane: connected, delivery: 2 }));
      await treeRow(page, "session/team/dev").getByTestId("row-choose").click();
      await page.waitForFunction(() => window.__qmPage?.panes?.viewText().includes("pane 3 ready"), null, { timeout: 5000 });
      await page.keyboard.type("https://docs.example.test/start");
      await page.waitForFunction(() => window.__qmPage.panes.viewText().includes("example.test/start"), null, { timeout: 5000 });
      const row = await page.evaluate(() => {
        const r = document.querySelectorAll("[data-testid=pane-host] .xterm-rows > div")[1].getBoundingClientRect();
        return { x: r.left + 20, y: r.top + r.height / 2 };
      });
      await page.mouse.move(row.x, row.y);
      await page.mouse.move(row.x + 4, row.y);
      await page.mouse.click(row.x + 4, row.y);
      eq(await lastArgs(page, "openTerminalLink"), ["https://docs.example.test/start"], "link call");
      await shot(page, "terminal-pane-close-light");
      await page.getByTestId("terminal-strip").getByRole("button", { name: "Close view" }).click();
      eq(await lastArgs(page, "closeTerminalPane"), [7, false, 2], "close call");
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    } finally {
      await server.close();
    }
  },

  async "a pane's file link opens Files at its folder with the file marked, and a refused one says why in the pane"() {
    const server = await terminalServer();
    const ticket = "/0123456789abcdef0123456789abcdef";
    const relay = await folderRelay(ticket, ["go.mod", "main.go"]);
    try {
      const connected = { id: 7, namespace: "team", session: "dev", pane: "main", phase: "connected", label: "" };
      const state = terminalsState();
      state.routes.files = true;
      const multistatus = '<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/home/dev/project/main.go</D:href></D:response></D:multistatus>';
      const { page, context, problems } = await openTerminals({
        fixture: {
          state,
          answers: {
            terminalClient: { ok: true, value: clientReply() },
            openTerminalPane: { ok: true, value: { id: 7, url: server.url(45), paneId: 3, pane: "main", showing: 2 } },
            lookUpFile: { ok: true, value: { status: 207, type: "application/xml", body: multistatus } },
            openFiles: { ok: true, value: { id: 4, url: `http://127.0.0.1:${relay.address().port}${ticket}` } },
          },
        },
        globals: { __qmFilesEnabled: true },
      });
      const pushed = terminalsState({ pane: connected, delivery: 2 });
      pushed.routes.files = true;
      await page.evaluate((st) => window.__qmPush(st), pushed);
      await treeRow(page, "session/team/dev").getByTestId("row-choose").click();
      await page.waitForFunction(() => window.__qmPage?.panes?.viewText().includes("pane 3 ready"), null, { timeout: 5000 });
      await page.keyboard.type("file:///home/dev/project/main.go");
      await page.waitForFunction(() => window.__qmPage.panes.viewText().includes("project/main.go"), null, { timeout: 5000 });
      const clickLink = async () => {
        const row = await page.evaluate(() => {
          const r = document.querySelectorAll("[data-testid=pane-host] .xterm-rows > div")[1].getBoundingClientRect();
          return { x: r.left + 20, y: r.top + r.height / 2 };
        });
        await page.mouse.move(row.x, row.y);
        await page.mouse.move(row.x + 4, row.y);
        await page.mouse.click(row.x + 4, row.y);
      };
      await shot(page, "terminal-file-link-light");
      await clickLink();
      // Looked up on the workstation the session stands under, then shown in Files.
      eq(await lastArgs(page, "lookUpFile"), ["team", "api-server", "PROPFIND", "/fs/home/dev/project/main.go"], "lookup");
      await page.locator('[data-testid=files-entry][data-marked=true][data-path="/home/dev/project/main.go"]').waitFor();
      eq((await page.getByTestId("files-path").innerText()).replace(/\s+/g, ""), "/home/dev/project/", "the file's folder shown");
      eq((await posts(page, "openTerminalLink")).length, 0, "no web open asked for");
      await shot(page, "terminal-file-link-files-light");

      // Back in the pane, a lookup the core refuses and a path the
      // workstation lacks are told under the pane, which stays.
      const refusals = [
        [{ ok: false, value: { message: "the daemon did not answer a lookup", reason: "" } }, "the daemon did not answer a lookup"],
        [{ ok: true, value: { status: 404, type: "text/plain", body: "Not Found\n" } }, "/home/dev/project/main.go: Not Found"],
      ];
      for (const [answer, words] of refusals) {
        await page.evaluate((a) => (window.__fixture.answers.lookUpFile = a), answer);
        await page.getByRole("button", { name: "Terminals" }).click();
        await page.getByTestId("pane-host").waitFor();
        await clickLink();
        await page.getByTestId("pane-link-refused").getByText(words, { exact: true }).waitFor();
        eq(await page.getByTestId("files").count(), 0, "Files is not shown");
      }
      await shot(page, "terminal-file-link-refused-light");
      await page.getByTestId("pane-link-refused").getByRole("button", { name: "Dismiss" }).click();
      await page.getByTestId("pane-link-refused").waitFor({ state: "detached" });
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    } finally {
      await server.close();
      relay.close();
    }
  },

  async "details: the failed setup steps, while read, with steps, none, or why not"() {
    const steps = {
      steps: [
        { kind: "mount", target: "/data", lastRunAt: "2026-12-17T09:00:00Z", exitCode: 32, hasRun: true, stdout: "mounting /data\n", stderr: "mount: /data: no such device\n" },
        { kind: "script", target: "dotfiles.sh", exitCode: 1, hasRun: true, optional: true, detail: "The dotfiles repository could not be cloned." },
      ],
    };
    for (const scheme of ["light", "dark"]) {
      const state = fleetState();
      state.workstations = state.workstations.map((w) => (w.name === "broken" ? { ...w, uid: "w-broken" } : w));
      const { page, context, problems } = await open({
        fixture: { state, answers: { workstationTroubleshoot: { ok: true, value: steps } } },
        globals: { __qmThemeChoice: scheme },
        extraServed: ["workstationTroubleshoot"],
      });
      await page.getByRole("button", { name: "broken", exact: true }).click();
      const section = page.getByTestId("setup-steps");
      await section.getByRole("button", { name: "Check failed steps" }).click();
      eq(await lastArgs(page, "workstationTroubleshoot"), ["lab", "broken", "w-broken"], "report call");
      await section.getByTestId("setup-step").first().waitFor();
      eq(await section.getByTestId("setup-step").count(), 2, "steps");
      await section.getByText("Errors").first().click();
      await section.getByText("mount: /data: no such device").waitFor();
      await section.scrollIntoViewIfNeeded();
      await shot(page, `details-setup-steps-${scheme}`);
      if (scheme === "light") {
        await page.evaluate(() => {
          window.__fixture.answers.workstationTroubleshoot = undefined;
        });
        await section.getByRole("button", { name: "Check again" }).click();
        await section.getByTestId("setup-steps-loading").waitFor();
        await page.evaluate(() => {
          const last = window.__posts.filter((p) => p.fn === "workstationTroubleshoot").at(-1);
          window.__qmResolve(last.id, true, {});
        });
        await section.getByTestId("setup-steps-empty").waitFor();
        await page.evaluate(() => {
          window.__fixture.answers.workstationTroubleshoot = { ok: true, value: { error: "troubleshoot: workstation lab/broken not found" } };
        });
        await section.getByRole("button", { name: "Check again" }).click();
        eq(await section.getByTestId("setup-steps-error").innerText(), "troubleshoot: workstation lab/broken not found", "report error");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "sessions: reloading a conversation's history replaces the pages read, or says why it could not"() {
    const reloaded = {
      frames: [{ event: { run: 2, seq: 40, update: "agent_message", content: { type: "text", text: "Rebased onto main; the login test still passes." } } }],
      olderCursor: { run: 2, seq: 40 },
      olderAvailable: true,
      notice: "Showing the latest messages.",
    };
    const { page, context, problems } = await open({
      fixture: {
        state: sessionsState(),
        answers: {
          openSession: { ok: true, value: { ...sessionOpenAnswer, historyWarning: "Part of this session's history could not be read." } },
          sessionStreamState: { ok: true, value: { attached: true, ended: false, delivery: 0, retainedFrom: 1, deliveries: [] } },
          loadOlderSessionHistory: { ok: true, value: olderHistoryAnswer },
          reloadSessionHistory: { ok: true, value: reloaded },
        },
      },
      globals: { __qmSessionsEnabled: true },
    });
    await page.getByRole("button", { name: "Agent Sessions" }).click();
    await page.locator('[data-testid=session-row][data-key="team/fix-login"]').getByRole("button", { name: "Open", exact: true }).click();
    const convo = page.getByTestId("conversation");
    await convo.getByTestId("history-warning").waitFor();
    await convo.getByRole("button", { name: "Load earlier messages" }).click();
    await convo.getByText("An earlier run set up the test database.").waitFor();
    await convo.getByRole("button", { name: "Reload history" }).click();
    eq(await lastArgs(page, "reloadSessionHistory"), ["team", "fix-login", "u-fix"], "reload call");
    await convo.getByText("Rebased onto main; the login test still passes.").waitFor();
    eq(await convo.getByText("An earlier run set up the test database.").count(), 0, "older pages dropped");
    eq(await convo.getByTestId("history-warning").count(), 0, "warning gone with the page it was about");
    await shot(page, "sessions-history-reloaded-light");
    await page.evaluate(() => {
      window.__fixture.answers.reloadSessionHistory = { ok: false, value: { message: "the session was closed", reason: "" } };
    });
    await convo.getByRole("button", { name: "Reload history" }).click();
    await convo.getByTestId("history-notice").getByText("the session was closed").waitFor();
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "details: the workstation's file is read, updated, saved and kept as a template"() {
    const object = { apiVersion: "v1", kind: "Workstation", metadata: { name: "api-server", namespace: "team" }, spec: { size: "large" } };
    for (const scheme of ["light", "dark"]) {
      const { page, context, problems } = await open({
        fixture: {
          state: fleetState(),
          answers: {
            workstationSource: { ok: true, value: { ok: true, object } },
            updateWorkstation: { ok: true, value: { output: "workstation.quarrymint.dev/api-server configured" } },
            downloadWorkstationFile: { ok: true, value: { cancelled: false, path: "/home/ada/api-server.yaml" } },
            saveWorkstationTemplate: { ok: true, value: { path: "/home/ada/.quarrymint/templates/large-api.yaml" } },
          },
        },
        globals: { __qmThemeChoice: scheme },
      });
      await page.getByRole("button", { name: "api-server", exact: true }).click();
      const section = page.getByTestId("workstation-file");
      await section.getByRole("button", { name: "Show file" }).click();
      eq(await lastArgs(page, "workstationSource"), [{ namespace: "team", name: "api-server" }], "source call");
      const file = section.getByLabel("Workstation file");
      await file.waitFor();
      eq((await file.inputValue()).includes("  size: large"), true, "source as YAML");
      eq(await section.getByRole("button", { name: "Update workstation" }).isDisabled(), true, "nothing to update before an edit");
      await file.fill((await file.inputValue()).replace("size: large", "size: xlarge"));
      await section.scrollIntoViewIfNeeded();
      await shot(page, `details-workstation-file-${scheme}`);
      if (scheme === "light") {
        await section.getByRole("button", { name: "Update workstation" }).click();
        const sent = (await lastArgs(page, "updateWorkstation"))[0];
        eq([sent.namespace, sent.name, sent.file.includes("size: xlarge")], ["team", "api-server", true], "update call");
        eq(await section.getByTestId("workstation-file-outcome").innerText(), "workstation.quarrymint.dev/api-server configured", "tool output");
        await section.getByRole("button", { name: "Save as…" }).click();
        const saved = (await lastArgs(page, "downloadWorkstationFile"))[0];
        eq([saved.name, saved.ext, saved.file.includes("size: xlarge")], ["api-server", "yaml", true], "download call");
        await section.getByTestId("workstation-file-outcome").getByText("/home/ada/api-server.yaml").waitFor();
        await section.getByRole("button", { name: "Save as template" }).click();
        const dialog = page.getByRole("dialog", { name: "Save as template" });
        await dialog.getByLabel("Template name").fill("large-api");
        await dialog.getByRole("button", { name: "Save" }).click();
        eq((await lastArgs(page, "saveWorkstationTemplate"))[0].name, "large-api", "template call");
        await section.getByTestId("workstation-file-outcome").getByText("templates/large-api.yaml").waitFor();
        // A read that fails says why.
        await page.evaluate(() => {
          window.__fixture.answers.workstationSource = { ok: true, value: { ok: false, error: "workstation team/api-server not found" } };
        });
        await section.getByRole("button", { name: "Read again" }).click();
        eq(await section.getByTestId("workstation-file-error").innerText(), "workstation team/api-server not found", "read error");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "create from a template: the saved templates, none, or why not, and the chosen one in the create dialog"() {
    const file = "apiVersion: v1\nkind: Workstation\nmetadata:\n  name: web\n  namespace: team\n";
    const { page, context, problems } = await open({
      fixture: { state: fleetState(), answers: { listWorkstationTemplates: { ok: true, value: { items: [{ name: "web", file, object: {} }, { name: "gpu", file: "kind: Workstation\n", object: {} }] } } } },
    });
    await page.getByRole("button", { name: "From template" }).click();
    const list = page.getByRole("dialog", { name: "Create from a template" });
    await list.getByRole("button", { name: "gpu" }).waitFor();
    eq(await list.getByRole("listitem").allInnerTexts(), ["gpu", "web"], "templates by name");
    await shot(page, "templates-light");
    await list.getByRole("button", { name: "web" }).click();
    const create = page.getByRole("dialog", { name: "Create from file" });
    eq(await create.getByLabel("Name", { exact: true }).inputValue(), "web", "name from the template");
    await create.getByRole("button", { name: "Create" }).click();
    eq((await lastArgs(page, "applyWorkstation"))[0], { namespace: "team", name: "web", file, returnUID: false }, "create call");

    await page.evaluate(() => {
      window.__fixture.answers.listWorkstationTemplates = { ok: true, value: { items: [] } };
    });
    await page.getByRole("button", { name: "From template" }).click();
    await page.getByTestId("templates-empty").waitFor();
    await page.getByRole("dialog", { name: "Create from a template" }).getByRole("button", { name: "Cancel" }).click();
    await page.evaluate(() => {
      window.__fixture.answers.listWorkstationTemplates = { ok: false, value: { message: "open templates: permission denied", reason: "" } };
    });
    await page.getByRole("button", { name: "From template" }).click();
    await page.getByRole("dialog", { name: "Create from a template" }).getByText("open templates: permission denied").waitFor();
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "configurations: Edit starts from a fresh read of the configuration, or shows why it could not"() {
    const hub = { origin: "hub", namespace: "team", subject: "user:ana", consoleUrl: "https://hub.example" };
    const listed = { metadata: { name: "base", namespace: "team", origin: "hub", resourceVersion: "3" }, spec: { selector: {} } };
    const current = { ...listed, metadata: { ...listed.metadata, resourceVersion: "7", uid: "u-base", creationTimestamp: "2026-01-05T09:00:00Z" }, spec: { selector: { team: "web" } }, status: { applied: 2 } };
    const { page, context, problems } = await open({
      fixture: {
        state: fleetState(),
        answers: {
          configurationScope: { ok: true, value: { ok: true, target: hub } },
          configurations: { ok: true, value: { ok: true, ...hub, items: [listed], cut: false } },
          configuration: { ok: true, value: { ok: true, object: current } },
          dryRunUpdateConfiguration: { ok: true, value: { ok: true, object: current } },
        },
      },
    });
    await page.locator("button[data-route=configs]").click();
    await page.getByTestId("config-row").first().getByRole("button", { name: "Edit" }).click();
    eq(await lastArgs(page, "configuration"), [hub, "team", "base"], "read call");
    const dialog = page.getByRole("dialog", { name: "Edit base" });
    await dialog.waitFor();
    const text = await dialog.locator("textarea").first().inputValue();
    // The person edits what is theirs; what the store owns stays out of the text and goes back on the write.
    eq([text.includes("team: web"), /resourceVersion|uid|creationTimestamp|origin|status/.test(text)], [true, false], "the fresh object in the editor, without the store's records");
    await dialog.getByTestId("dry-run").click();
    const checked = (await lastArgs(page, "dryRunUpdateConfiguration"))[1];
    eq([checked.metadata.resourceVersion, checked.metadata.uid, checked.spec.selector.team], ["7", "u-base", "web"], "the check sends the version it was read at");
    await dialog.getByTestId("dry-run-ok").waitFor();
    await shot(page, "configuration-edit");
    await dialog.getByRole("button", { name: "Cancel" }).click();
    await page.evaluate(() => {
      window.__fixture.answers.configuration = { ok: true, value: { ok: false, refused: true, notFound: true, status: 404, refusal: "This configuration no longer exists." } };
    });
    await page.getByTestId("config-row").first().getByRole("button", { name: "Edit" }).click();
    await page.getByTestId("notice-call").getByText("This configuration no longer exists.").waitFor();
    eq(await page.getByRole("dialog").count(), 0, "no editor without the object");
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "details: the coding agents' credentials are read, created, shown and deleted in the workstation's store"() {
    const secret = (name) => ({ kind: "Secret", metadata: { name, namespace: "team" }, spec: {} });
    const view = (secrets, integrations) => ({ ok: true, subject: "user:ana", namespace: "team", origin: "", consoleUrl: "", secrets, integrations, workstations: [], workstationStatus: {}, cut: false });
    for (const scheme of ["light", "dark"]) {
      const state = fleetState();
      state.workstations = state.workstations.map((r) => (r.name === "api-server" ? { ...r, uid: "ws-uid" } : r));
      const { page, context, problems } = await open({
        fixture: {
          state,
          answers: {
            agentCredentials: { ok: true, value: view([secret("codex-api-key")], [{ kind: "Integration", metadata: { name: "codex", namespace: "team" } }]) },
            agentCredentialIntegration: { ok: true, value: { object: { kind: "Integration", metadata: { name: "codex" }, spec: { secretRef: "codex-api-key" } } } },
            createAgentCredential: { ok: true, value: { ok: true } },
            deleteAgentCredential: { ok: false, value: { message: "x" } },
          },
        },
        globals: { __qmThemeChoice: scheme },
      });
      await page.getByRole("button", { name: "api-server", exact: true }).click();
      const section = page.getByTestId("agent-credentials");
      await section.getByTestId("agent-credential").first().waitFor();
      eq(await lastArgs(page, "agentCredentials"), ["", "team"], "read names the store");
      eq(await section.getByTestId("agent-credential").count(), 2, "a Secret and an Integration");
      await section.scrollIntoViewIfNeeded();
      await shot(page, `details-agent-credentials-${scheme}`);
      if (scheme === "light") {
        await section.locator("[data-kind=integration]").getByRole("button", { name: "Show" }).click();
        eq(await lastArgs(page, "agentCredentialIntegration"), ["", "team", "codex"], "integration read");
        await page.getByTestId("agent-integration").getByText('"secretRef": "codex-api-key"').waitFor();
        await page.getByRole("dialog", { name: "codex" }).getByRole("button", { name: "Close" }).click();

        await section.getByRole("button", { name: "New Secret" }).click();
        const dialog = page.getByRole("dialog", { name: "New agent Secret" });
        await dialog.getByLabel("Name", { exact: true }).fill("claude-token");
        await dialog.getByLabel("Value").fill("sk-ant-secret");
        await dialog.getByRole("button", { name: "Create" }).click();
        eq(
          await lastArgs(page, "createAgentCredential"),
          ["", "team", "user:ana", "secret", { kind: "Secret", metadata: { name: "claude-token" }, spec: { data: { value: "sk-ant-secret" } } }],
          "create names the subject",
        );
        await dialog.waitFor({ state: "detached" });
        await waitPost(page, "agentCredentials");

        // A refused delete says why and keeps the row.
        await page.evaluate(() => {
          window.__fixture.answers.deleteAgentCredential = { ok: true, value: { ok: false, refusal: "Your account changed. Reopen the page and try again." } };
        });
        await section.locator("[data-kind=secret]").getByRole("button", { name: "Delete" }).click();
        await page.getByRole("dialog", { name: "Delete codex-api-key?" }).getByRole("button", { name: "Delete" }).click();
        eq(await lastArgs(page, "deleteAgentCredential"), ["", "team", "user:ana", "secret", "codex-api-key"], "delete call");
        await page.getByTestId("notice-call").getByText("Your account changed. Reopen the page and try again.").waitFor();

        await page.evaluate((v) => {
          window.__fixture.answers.agentCredentials = { ok: true, value: v };
        }, view([], []));
        await page.getByRole("dialog", { name: "Delete codex-api-key?" }).getByRole("button", { name: "Cancel" }).click();
        await section.getByRole("button", { name: "Refresh" }).click();
        await section.getByTestId("agent-credentials-empty").waitFor();
        await page.evaluate(() => {
          window.__fixture.answers.agentCredentials = { ok: true, value: { ok: false, title: "Your credentials could not be read", sentence: "The daemon did not answer." } };
        });
        await section.getByRole("button", { name: "Refresh" }).click();
        eq(await section.getByTestId("agent-credentials-note").innerText(), "Your credentials could not be read\nThe daemon did not answer.", "failed read");
      }
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
  },

  async "create: the namespace's cloud places while read, with providers, none, unreadable, or refused"() {
    const file = "apiVersion: v1\nkind: Workstation\nmetadata:\n  name: fresh\n  namespace: team\nspec:\n  size: small\n";
    const places = {
      providers: ["gcp", "aws"],
      ok: true,
      places: [
        {
          provider: "gcp",
          labels: ["region=europe"],
          disagree: false,
          identities: [
            { name: "gcp-europe", labels: ["region=europe", "tier=gpu"], priority: 10 },
            { name: "gcp-europe-spot", labels: ["region=europe"], priority: 5 },
          ],
        },
        { provider: "aws", labels: [], disagree: true, identities: [{ name: "aws-a", labels: ["pool=a"], priority: 0 }, { name: "aws-b", labels: ["pool=b"], priority: 0 }] },
      ],
    };
    const { page, context, problems } = await open({
      fixture: {
        state: fleetState(),
        answers: { pickWorkstationFile: { ok: true, value: { cancelled: false, name: "fresh.yaml", text: file } }, cloudProviders: { ok: true, value: places } },
      },
    });
    await page.getByRole("button", { name: "Create from file" }).click();
    const dialog = page.getByRole("dialog", { name: "Create from file" });
    const section = dialog.getByTestId("cloud-places");
    await section.getByTestId("cloud-place").first().waitFor();
    eq(await lastArgs(page, "cloudProviders"), ["team"], "places of the file's namespace");
    eq(await section.getByTestId("cloud-place").evaluateAll((els) => els.map((e) => e.dataset.provider)), ["gcp", "aws"], "providers in the core's order");
    eq(await section.locator("[data-provider=gcp]").getByTestId("cloud-place-label").allInnerTexts(), ["region=europe"], "labels a gcp workstation needs");
    eq(await section.locator("[data-provider=gcp]").getByTestId("cloud-identity").first().innerText(), "gcp-europe · priority 10 · region=europe, tier=gpu", "highest identity first");
    await section.locator("[data-provider=aws]").getByText("its identities share no label").waitFor();
    await shot(page, "create-cloud-places-light");

    // Typing waits for the name to settle; the core judges it.
    await page.evaluate(() => {
      window.__fixture.answers.cloudProviders = { ok: false, value: { message: '"Team" is not a namespace', reason: "" } };
    });
    await dialog.getByRole("textbox", { name: "Namespace", exact: true }).fill("Team");
    await section.getByTestId("cloud-places-error").getByText('"Team" is not a namespace').waitFor();
    await page.evaluate(() => {
      window.__fixture.answers.cloudProviders = { ok: true, value: { providers: [], places: [], ok: false } };
    });
    await dialog.getByRole("textbox", { name: "Namespace", exact: true }).fill("lab");
    await section.getByTestId("cloud-places-error").getByText("The cloud identities of lab could not be read.").waitFor();
    await page.evaluate(() => {
      window.__fixture.answers.cloudProviders = { ok: true, value: { providers: [], places: [], ok: true } };
    });
    await dialog.getByRole("textbox", { name: "Namespace", exact: true }).fill("home");
    await section.getByTestId("cloud-places-empty").waitFor();
    eq((await posts(page, "cloudProviders")).map((p) => p.args[0]), ["team", "Team", "lab", "home"], "one read per settled name");
    await dialog.getByRole("textbox", { name: "Namespace", exact: true }).fill("");
    await section.waitFor({ state: "detached" });
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "account: the groups of each signed-in control plane, while read, or why not"() {
    for (const scheme of ["light", "dark"]) {
      const state = fleetState();
      state.origins = [
        { name: "Lab", url: "https://lab.example", user: "ada", loggedIn: true },
        { name: "Edge", url: "https://edge.example", user: "ada", loggedIn: true },
        { name: "Old", url: "https://old.example", loggedIn: false },
      ];
      const { page, context, problems } = await open({ fixture: { state }, globals: { __qmThemeChoice: scheme } });
      // The answer waits until the test gives it.
      await page.evaluate(() => {
        window.__fixture.answers = { ...window.__fixture.answers, originGroups: undefined };
      });
      await page.getByRole("button", { name: "Account" }).first().click();
      const card = (o) => page.locator(`[data-origin="${o}"]`).getByTestId("origin-groups");
      await card("Lab").waitFor();
      eq(await card("Lab").getAttribute("data-state"), "loading", "while the tool answers");
      eq(await page.locator('[data-origin="Old"]').getByTestId("origin-groups").count(), 0, "no groups for a signed-out plane");
      await page.evaluate(() => {
        const last = window.__posts.filter((p) => p.fn === "originGroups").at(-1);
        window.__qmResolve(last.id, true, { Lab: { byOrg: { acme: ["platform", "developers"], beta: ["testers"] }, unreadable: false }, Edge: { byOrg: {}, unreadable: true } });
      });
      await card("Lab").getByTestId("origin-groups-org").first().waitFor();
      eq(await card("Lab").getByTestId("origin-groups-org").allInnerTexts(), ["acme:\ndevelopers\nplatform", "beta:\ntesters"], "groups per organisation");
      eq(await card("Edge").innerText(), "Your groups here could not be read.", "unreadable plane");
      await shot(page, `account-groups-${scheme}`);
      if (problems.length) throw new Error(problems.join("\n"));
      await context.close();
    }
    const state = fleetState();
    const { page, context } = await open({ fixture: { state, answers: { originGroups: { ok: false, value: { message: "could not read which groups you are in", reason: "" } } } } });
    await page.getByRole("button", { name: "Account" }).first().click();
    const groups = page.locator('[data-origin="Lab"]').getByTestId("origin-groups");
    await groups.getByText("could not read which groups you are in").waitFor();
    eq(await groups.getAttribute("role"), "alert", "the failure is announced");
    await context.close();
  },

  async "files: Home and Go to find the login user's home and a typed path through the core's lookup"() {
    const ticket = "/feedfacefeedfacefeedfacefeedface";
    const listed = [];
    const server = await folderRelay(ticket, ["main.go", "notes/"], listed);
    const state = fleetState();
    state.routes.files = true;
    state.workstations[0].canFiles = true;
    const { page, context, problems } = await open({
      fixture: {
        state,
        answers: {
          openFiles: { ok: true, value: { id: 3, url: `http://127.0.0.1:${server.address().port}${ticket}` } },
          lookUpFile: { ok: true, value: { status: 200, type: "application/json", body: '{"home":"/home/dev"}' } },
        },
      },
      globals: { __qmFilesEnabled: true },
    });
    try {
      await rowOf(page, "team/api-server").getByTestId("row-files").click();
      await page.getByTestId("files-entry").first().waitFor();
      await page.getByRole("button", { name: "Home" }).click();
      eq(await lastArgs(page, "lookUpFile"), ["team", "api-server", "GET", "/info"], "home lookup");
      await page.locator('[data-testid=files-entry][data-path="/home/dev/main.go"]').waitFor();
      eq((await page.getByTestId("files-path").innerText()).replace(/\s+/g, ""), "/home/dev/", "the home folder shown");

      // A file found opens its folder with the file marked; home is read once.
      await page.evaluate(() => {
        const multistatus = '<?xml version="1.0"?><D:multistatus xmlns:D="DAV:"><D:response><D:href>/home/dev/project/main.go</D:href></D:response></D:multistatus>';
        window.__fixture.answers.lookUpFile = { ok: true, value: { status: 207, type: "application/xml", body: multistatus } };
      });
      await page.getByLabel("Go to path").fill("~/project/./main.go");
      await page.getByRole("button", { name: "Go", exact: true }).click();
      await page.locator('[data-testid=files-entry][data-marked=true][data-path="/home/dev/project/main.go"]').waitFor();
      eq((await posts(page, "lookUpFile")).map((p) => p.args.slice(2)), [["GET", "/info"], ["PROPFIND", "/fs/home/dev/project/main.go"]], "lookups");
      eq(await page.getByLabel("Go to path").inputValue(), "", "the field is cleared once found");
      await shot(page, "files-goto-light");

      // A path the workstation does not have, one that is not absolute, and
      // a lookup the core refuses each say why, and the folder stays.
      await page.evaluate(() => {
        window.__fixture.answers.lookUpFile = { ok: true, value: { status: 404, type: "text/plain", body: "Not Found\n" } };
      });
      await page.getByLabel("Go to path").fill("/srv/none");
      await page.getByRole("button", { name: "Go", exact: true }).click();
      await page.getByTestId("files-goto-error").getByText("/srv/none: Not Found").waitFor();
      await page.getByLabel("Go to path").fill("project");
      await page.getByRole("button", { name: "Go", exact: true }).click();
      await page.getByTestId("files-goto-error").getByText("Type a path that starts with / or ~.").waitFor();
      await page.evaluate(() => {
        window.__fixture.answers.lookUpFile = { ok: false, value: { message: "the daemon did not answer a lookup", reason: "" } };
      });
      await page.getByLabel("Go to path").fill("/etc");
      await page.getByRole("button", { name: "Go", exact: true }).click();
      await page.getByTestId("files-goto-error").getByText("the daemon did not answer a lookup").waitFor();
      eq((await page.getByTestId("files-path").innerText()).replace(/\s+/g, ""), "/home/dev/project/", "the folder shown stays");
      eq(listed, ["/", "/home/dev", "/home/dev/project"], "folders listed through the relay");
      if (problems.length) throw new Error(problems.join("\n"));
    } finally {
      await context.close();
      server.close();
    }
  },

  async "details: the workstation's events through the API relay, while read, none, or why not"() {
    const ticket = "/abcdefabcdefabcdefabcdefabcdefab";
    const seen = [];
    let answer = { status: 200, body: {} };
    const server = createServer((req, res) => {
      seen.push(`${req.method} ${req.url}`);
      res.setHeader("Access-Control-Allow-Origin", "*");
      if (req.method === "OPTIONS") {
        res.setHeader("Access-Control-Allow-Headers", "Accept");
        res.writeHead(204).end();
        return;
      }
      res.writeHead(answer.status, { "Content-Type": "application/json" }).end(JSON.stringify(answer.body));
    });
    await new Promise((r) => server.listen(0, "127.0.0.1", r));
    const url = `http://127.0.0.1:${server.address().port}${ticket}`;
    const ev = (n, name, type, reason, message, at) => ({ metadata: { name: `${name}.${n}` }, involvedObject: { kind: "Workstation", name }, type, reason, message, lastTimestamp: at });
    const events = {
      items: [
        ev(1, "api-server", "Normal", "Scheduled", "Placed on a machine that fits its size", "2026-12-01T09:12:40Z"),
        ev(2, "api-server", "Warning", "SetupFailed", "The install step toolchain exited with code 100", "2026-12-01T09:14:02Z"),
        ev(3, "other", "Normal", "Started", "not this one", "2026-12-01T09:20:00Z"),
      ],
    };
    try {
      for (const scheme of ["light", "dark"]) {
        answer = { status: 200, body: events };
        const { page, context, problems } = await open({
          fixture: {
            state: fleetState(),
            answers: {
              workstationSource: { ok: true, value: { ok: true, object: { apiVersion: "workstations.example.dev/v1", kind: "Workstation", metadata: { name: "api-server", namespace: "team" } } } },
              openAPIRelay: { ok: true, value: { url } },
            },
          },
          globals: { __qmThemeChoice: scheme },
        });
        await page.getByRole("button", { name: "api-server", exact: true }).click();
        const section = page.getByTestId("workstation-events");
        await section.getByTestId("workstation-event").first().waitFor();
        eq(await lastArgs(page, "workstationSource"), [{ namespace: "team", name: "api-server" }], "source read");
        eq(seen.filter((r) => r.startsWith("GET")).at(-1), `GET ${ticket}/apis/core.example.dev/v1/namespaces/team/events`, "the relay asked for the namespace's events");
        eq(await section.getByTestId("workstation-event").allInnerTexts(), [
          "SetupFailed · The install step toolchain exited with code 100\n2026-12-01T09:14:02Z",
          "Scheduled · Placed on a machine that fits its size\n2026-12-01T09:12:40Z",
        ], "this workstation's events, newest first");
        await section.scrollIntoViewIfNeeded();
        await shot(page, `details-events-${scheme}`);
        if (scheme === "light") {
          answer = { status: 200, body: { items: [] } };
          await section.getByRole("button", { name: "Refresh" }).click();
          await section.getByTestId("workstation-events-empty").waitFor();
          answer = { status: 403, body: { kind: "Status", status: "Failure", reason: "Forbidden", message: "The desktop app does not send this request to the daemon.", code: 403 } };
          await section.getByRole("button", { name: "Refresh" }).click();
          await section.getByTestId("workstation-events-error").getByText("The desktop app does not send this request to the daemon.").waitFor();
          await page.evaluate(() => {
            window.__fixture.answers.openAPIRelay = { ok: false, value: { message: "the app is shutting down, so its API relay cannot open", reason: "" } };
          });
          await section.getByRole("button", { name: "Refresh" }).click();
          await section.getByTestId("workstation-events-error").getByText("the app is shutting down, so its API relay cannot open").waitFor();
          await page.evaluate(() => {
            window.__fixture.answers.workstationSource = { ok: true, value: { ok: false, error: "workstation team/api-server not found" } };
          });
          await section.getByRole("button", { name: "Refresh" }).click();
          await section.getByTestId("workstation-events-error").getByText("workstation team/api-server not found").waitFor();
        }
        // The browser logs the relay's refusal it was asked to show.
        const others = problems.filter((p) => !p.includes("status of 403"));
        if (others.length) throw new Error(others.join("\n"));
        await context.close();
      }
    } finally {
      server.close();
    }
  },

  async "details: a new agent Integration is created with its key, and the key rolled back when the Integration is refused"() {
    const view = (secrets, integrations) => ({ ok: true, subject: "user:ana", namespace: "team", origin: "", consoleUrl: "", secrets, integrations, workstations: [], workstationStatus: {}, cut: false });
    const state = fleetState();
    state.workstations = state.workstations.map((r) => (r.name === "api-server" ? { ...r, uid: "ws-uid" } : r));
    const { page, context, problems } = await open({
      fixture: { state, answers: { agentCredentials: { ok: true, value: view([], []) }, rollbackAgentCredential: { ok: true, value: { ok: true } } } },
    });
    // The Secret is made at version 17; the Integration is refused.
    await page.evaluate(() => {
      window.__answerBase = window.__answer;
      window.__answer = (msg) =>
        msg.fn !== "createAgentCredential"
          ? window.__answerBase(msg)
          : msg.args[3] === "secret"
            ? { ok: true, value: { ok: true, object: { kind: "Secret", metadata: { name: msg.args[4].metadata.name, resourceVersion: "17" } } } }
            : { ok: true, value: { ok: false, refused: true, status: 422, refusal: `Integration "${msg.args[4].metadata.name}" is invalid: spec.provider is required` } };
    });
    await page.getByRole("button", { name: "api-server", exact: true }).click();
    const section = page.getByTestId("agent-credentials");
    await section.getByTestId("agent-credentials-empty").waitFor();
    await section.getByRole("button", { name: "New Integration" }).click();
    const dialog = page.getByRole("dialog", { name: "New agent Integration" });
    await dialog.getByLabel("Name", { exact: true }).fill("codex-key");
    await dialog.getByLabel("Key", { exact: true }).fill("sk-secret");
    await dialog.getByLabel("Integration spec").fill("kind: openai\n");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.getByTestId("new-agent-integration-refusal").waitFor();
    eq(
      (await posts(page, "createAgentCredential")).map((p) => p.args),
      [
        ["", "team", "user:ana", "secret", { kind: "Secret", metadata: { name: "codex-key" }, spec: { data: { value: "sk-secret" } } }],
        ["", "team", "user:ana", "integration", { kind: "Integration", metadata: { name: "codex-key" }, spec: { kind: "openai" } }],
      ],
      "the Secret, then the Integration",
    );
    eq(await lastArgs(page, "rollbackAgentCredential"), ["", "team", "user:ana", "codex-key", "17"], "rollback at the created version");
    eq(await dialog.getByTestId("new-agent-integration-refusal").allInnerTexts(), ['Integration "codex-key" is invalid: spec.provider is required'], "the refusal");
    eq(await dialog.getByTestId("new-agent-integration-rolled-back").innerText(), "Secret codex-key rolled back", "the rollback told");
    eq(await dialog.getByLabel("Key", { exact: true }).inputValue(), "", "the key is not kept");
    await shot(page, "details-agent-integration-rollback-light");

    // A rollback refused too says so; a made Integration closes the dialog.
    await page.evaluate(() => {
      window.__fixture.answers.rollbackAgentCredential = { ok: true, value: { ok: false, refused: true, refusal: 'secrets "codex-key" changed since it was created' } };
    });
    await dialog.getByLabel("Key", { exact: true }).fill("sk-secret");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.getByText('secrets "codex-key" changed since it was created').waitFor();
    eq(await dialog.getByTestId("new-agent-integration-rolled-back").count(), 0, "no rollback told when it was refused");
    await page.evaluate(() => {
      window.__answer = (msg) =>
        msg.fn === "createAgentCredential" ? { ok: true, value: { ok: true, object: { kind: "Secret", metadata: { name: "codex-key", resourceVersion: "18" } } } } : window.__answerBase(msg);
    });
    await dialog.getByLabel("Key", { exact: true }).fill("sk-secret");
    await dialog.getByRole("button", { name: "Create" }).click();
    await dialog.waitFor({ state: "detached" });
    eq((await posts(page, "createAgentCredential")).length, 6, "three Secrets and three Integrations tried");
    eq((await posts(page, "rollbackAgentCredential")).length, 2, "no rollback once the Integration is made");
    if (problems.length) throw new Error(problems.join("\n"));
    await context.close();
  },

  async "names the core does not serve are refused as the core refuses them"() {
    const { page, context } = await open({ fixture: { state: fleetState() } });
    const got = await page.evaluate(() => window.call("noSuchCall").then(() => "answered", (e) => e.message));
    eq(got, 'unknown bridge function "noSuchCall"', "refusal");
    await context.close();
  },
};

const filter = process.argv[2] ?? "";
let passed = 0;
let failed = 0;
for (const [name, fn] of Object.entries(tests)) {
  if (!name.includes(filter)) continue;
  const t0 = Date.now();
  try {
    await fn();
    passed++;
    if (process.env.QM_SCREENS_VERBOSE) console.log(`  ok   ${name} (${Date.now() - t0} ms)`);
  } catch (err) {
    failed++;
    console.log(`  FAIL ${name}\n       ${String(err?.stack ?? err).split("\n").slice(0, 4).join("\n       ")}`);
  }
}
await browser.close();
console.log(`screens: ${passed} passed, ${failed} failed; screenshots in ${shots}`);
process.exit(failed ? 1 : 0);
