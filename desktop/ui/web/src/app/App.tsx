// The frame of the page: rail, navigation stripe, notices and the current
// route's screen, all drawn from the pushed state.

import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Bridge } from "../bridge/bridge";
import { watchChrome } from "../bridge/chrome";
import type { PageGlobals, RailChoice } from "../bridge/globals";
import { railCollapsed as collapsedFor } from "../bridge/globals";
import type { ThemeControls } from "../bridge/theme";
import { About } from "../screens/About";
import { Details } from "../screens/Details";
import { Errors } from "../screens/Errors";
import { Placeholder } from "../screens/Placeholder";
import { Settings } from "../screens/Settings";
import { useErrorLog } from "../screens/useErrorLog";
import { Workstations } from "../screens/Workstations";
import type { State } from "../state/types";
import type { Location, PageContext } from "./context";
import { Page } from "./context";
import { Header } from "./Header";
import { Notices } from "./Notices";
import { Rail } from "./Rail";
import type { RouteId } from "./routes";
import { routeOn, settingsTab } from "./routes";

export interface PageHooks {
  /** Set by the frame: the route the core's scripts asked for. */
  openRoute?: (route: RouteId) => void;
}

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

export function App({
  bridge,
  globals,
  theme,
  hooks,
}: {
  bridge: Bridge<State>;
  globals: PageGlobals;
  theme: ThemeControls;
  hooks: PageHooks;
}) {
  const [state, setState] = useState<State | null>(bridge.state());
  const [location, setLocation] = useState<Location>({ route: "workstations" });
  const [railChoice, setRailChoice] = useState<RailChoice>(globals.railChoice);
  const [callError, setCallError] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [wanted, setWanted] = useState<RouteId | null>(null);
  const width = useWindowWidth();
  const dialogRef = useRef(false);
  dialogRef.current = dialogOpen;

  useEffect(() => bridge.onState(setState), [bridge]);

  // The core's scripts may ask for a route before the core has switched it
  // on; it opens as soon as it may.
  useEffect(() => {
    hooks.openRoute = (r) => setWanted(r);
    return () => {
      hooks.openRoute = undefined;
    };
  }, [hooks]);
  useEffect(() => {
    if (wanted && routeOn(wanted, state?.routes, globals)) {
      setLocation({ route: wanted });
      setWanted(null);
    }
  }, [wanted, state, globals]);

  // A route the core switched off while shown falls back to the fleet.
  useEffect(() => {
    if (state && !routeOn(location.route, state.routes, globals)) setLocation({ route: "workstations" });
  }, [state, location.route, globals]);

  const chrome = useRef<ReturnType<typeof watchChrome> | null>(null);
  useEffect(() => {
    chrome.current = watchChrome(window as never, () => ({ dragBand: !dialogRef.current, stripeShown: true }));
    return () => chrome.current?.stop();
  }, []);
  useEffect(() => chrome.current?.update(), [dialogOpen]);

  const report = useCallback((err: unknown) => {
    setCallError(err instanceof Error ? err.message : String(err));
  }, []);

  const call = bridge.call;
  const collapsed = collapsedFor(railChoice, width);
  const setRailCollapsed = useCallback(
    (c: boolean) => {
      setRailChoice(c ? "collapsed" : "expanded");
      call("setRailCollapsed", c).catch(report);
    },
    [call, report],
  );

  const { log, failure } = useErrorLog(call, state, location.route === "errors");

  const ctx: PageContext = useMemo(
    () => ({
      call,
      state,
      globals,
      theme,
      location,
      go: (l: Location) => {
        setCallError("");
        setLocation(l);
      },
      railCollapsed: collapsed,
      setRailCollapsed,
      report,
      setDialogOpen,
    }),
    [call, state, globals, theme, location, collapsed, setRailCollapsed, report],
  );

  let screen;
  switch (location.route) {
    case "workstations":
      screen = <Workstations />;
      break;
    case "details":
      screen = <Details />;
      break;
    case "errors":
      screen = <Errors log={log} failure={failure} />;
      break;
    case "about":
      screen = <About />;
      break;
    default:
      screen = settingsTab(location.route) === "appearance" ? <Settings /> : <Placeholder route={location.route} />;
  }

  return (
    <Page.Provider value={ctx}>
      <div className="flex h-full">
        <Rail unseenErrors={log?.unseen ?? 0} />
        <main className="flex min-w-0 flex-1 flex-col" aria-labelledby="route-title">
          <Header />
          <div className="qm-scroll min-h-0 flex-1 overflow-y-auto" data-route={location.route}>
            <Notices callError={callError} clearCallError={() => setCallError("")} />
            {screen}
          </div>
        </main>
      </div>
    </Page.Provider>
  );
}
