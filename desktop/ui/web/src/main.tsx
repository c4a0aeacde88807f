// The page's entry: defines the bridge on the window, reads the globals the
// core wrote, draws the frame, and then asks the core for its state.

import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./app.css";
import { App } from "./app/App";
import type { PageHooks } from "./app/App";
import type { BridgeHost } from "./bridge/bridge";
import { installBridge } from "./bridge/bridge";
import { readGlobals } from "./bridge/globals";
import type { ThemeHost } from "./bridge/theme";
import { themeControls } from "./bridge/theme";
import type { State } from "./state/types";

interface PageWindow extends BridgeHost, ThemeHost {
  __qmReady?: () => void;
  __qmEnableSessions?: () => void;
  __qmPushSession?: (line: unknown) => void;
  __qmOpenTerminals?: () => void;
  __qmEnableTerminals?: () => void;
  __qmCheckForUpdates?: () => void;
  __qmOpenShare?: (arg?: unknown) => void;
}

const w = window as unknown as PageWindow & Window;
const bridge = installBridge<State>(w);
const globals = readGlobals(w as never);
if (globals.platform) document.documentElement.setAttribute("data-platform", globals.platform);
const theme = themeControls(w, bridge.call);
const hooks: PageHooks = {};

// Entry points for the core's scripts. Sessions and terminals have no screens
// in this build; their entry points exist so that the core's scripts never
// meet an undefined function.
if (globals.sessionsEnabled) w.__qmEnableSessions = () => undefined;
w.__qmPushSession = () => undefined;
if (globals.terminalsEnabled) {
  w.__qmEnableTerminals = () => undefined;
  w.__qmOpenTerminals = () => hooks.openRoute?.("terminals");
}
w.__qmCheckForUpdates = () => {
  hooks.openRoute?.("about");
  bridge.call("checkForUpdates").catch(() => undefined);
};
w.__qmOpenShare = () => hooks.openRoute?.("workstations");

const root = document.getElementById("app");
if (root) {
  createRoot(root).render(
    <StrictMode>
      <App bridge={bridge} globals={globals} theme={theme} hooks={hooks} />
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
