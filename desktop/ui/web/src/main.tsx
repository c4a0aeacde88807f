// The page's entry: defines the bridge on the window, reads the globals the
// core wrote, defines the functions the core's scripts call, draws the frame,
// and then asks the core for its state.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./app.css";
import { App } from "./app/App";
import { suppressWebMenu } from "./app/contextMenu";
import type { Location } from "./app/router";
import { Router, shareLocation } from "./app/router";
import { routeOn } from "./app/routes";
import type { BridgeHost } from "./bridge/bridge";
import { installBridge } from "./bridge/bridge";
import { Features } from "./bridge/features";
import { readGlobals } from "./bridge/globals";
import type { ThemeHost } from "./bridge/theme";
import { themeControls } from "./bridge/theme";
import { SessionStreams } from "./state/sessionStreams";
import type { State } from "./state/types";

interface PageWindow extends BridgeHost, ThemeHost {
  __qmReady?: () => void;
  __qmEnableSessions?: () => void;
  __qmPushSession?: (msg: unknown) => void;
  __qmOpenTerminals?: () => void;
  __qmEnableTerminals?: () => void;
  __qmCheckForUpdates?: () => void;
  __qmOpenShare?: (arg?: unknown) => void;
  /** The page's stores, for the end-to-end test and the rendering bench. */
  __qmPage?: { router: Router; sessions: SessionStreams; features: Features };
}

const w = window as unknown as PageWindow & Window;
const bridge = installBridge<State>(w);
const globals = readGlobals(w as never);
if (globals.platform) document.documentElement.setAttribute("data-platform", globals.platform);
const theme = themeControls(w, bridge.call);
const router = new Router({ route: "workstations" });
const sessions = new SessionStreams();
const features = new Features();
w.__qmPage = { router, sessions, features };
suppressWebMenu(w);

const allowedNow = (l: Location) => routeOn(l.route, bridge.state()?.routes, globals);

// Entry points for the core's scripts.
if (globals.sessionsEnabled) w.__qmEnableSessions = () => features.enable("sessions");
w.__qmPushSession = (msg) => sessions.push(msg);
if (globals.terminalsEnabled) {
  w.__qmEnableTerminals = () => features.enable("terminals");
  w.__qmOpenTerminals = () => router.request({ route: "terminals" }, allowedNow);
}
w.__qmCheckForUpdates = () => {
  router.request({ route: "about" }, allowedNow);
  bridge.call("checkForUpdates").catch(() => undefined);
};
w.__qmOpenShare = (arg) => {
  const s = bridge.state();
  const rows = [...(s?.workstations ?? []), ...(s?.localRuntime ? [s.localRuntime] : [])];
  const loc = shareLocation(arg, rows);
  if (loc) router.request(loc, allowedNow);
};

const root = document.getElementById("app");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App bridge={bridge} router={router} globals={globals} theme={theme} sessions={sessions} />
    </StrictMode>,
  );
  // Two frames after the first render the page is on screen.
  requestAnimationFrame(() =>
    requestAnimationFrame(() => {
      if (typeof w.__qmReady === "function") w.__qmReady();
      bridge
        .call<State>("getState")
        .then((s) => bridge.push(s))
        .catch((e) => console.error("quarrymint: getState failed", e));
    }),
  );
}
