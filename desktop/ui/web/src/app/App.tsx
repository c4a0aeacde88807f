// The frame of the page: rail, navigation stripe, notices, the current
// route's screen and the overlay layer, all drawn from the pushed state.
//
// The frame keeps the router in step with the core's route switches, tells
// the core which route the person sees (lifecycle.ts), keeps the screens
// that ask for it mounted while hidden, and lets back and forward move
// through the window's history (Alt+Left and Alt+Right, the mouse's back and
// forward buttons).

import type { ReactNode } from "react";
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from "react";
import type { Bridge } from "../bridge/bridge";
import { isPending } from "../bridge/calls";
import { watchChrome } from "../bridge/chrome";
import type { PageGlobals, RailChoice } from "../bridge/globals";
import { railCollapsed as collapsedFor } from "../bridge/globals";
import type { ThemeControls } from "../bridge/theme";
import { About } from "../screens/About";
import { Account } from "../screens/Account";
import { Details } from "../screens/Details";
import { Errors } from "../screens/Errors";
import { Bindings } from "../screens/Bindings";
import { LocalRuntime } from "../screens/LocalRuntime";
import { OpeningURLs } from "../screens/OpeningURLs";
import { Files } from "../screens/Files";
import { Placeholder } from "../screens/Placeholder";
import { Configurations } from "../screens/Configurations";
import { Credentials } from "../screens/Credentials";
import { Sessions } from "../screens/Sessions";
import { Settings } from "../screens/Settings";
import { Terminals } from "../screens/Terminals";
import { Tools } from "../screens/Tools";
import { Troubleshoot } from "../screens/Troubleshoot";
import { URLs } from "../screens/URLs";
import { useErrorLog } from "../screens/useErrorLog";
import { Workstations } from "../screens/Workstations";
import type { SessionStreams } from "../state/sessionStreams";
import type { State } from "../state/types";
import { cx } from "../ui/primitives";
import type { PageContext } from "./context";
import { Page, stateSubscriber } from "./context";
import { ErrorBoundary } from "./ErrorBoundary";
import { callFailurePost, postPageError, renderFailurePost } from "./errorPosts";
import { Header } from "./Header";
import { RouteVisits } from "./lifecycle";
import { Notices, type WindowShare } from "./Notices";
import type { OverlayId } from "./Overlays";
import { OverlayLayer, wantedOverlays } from "./Overlays";
import { Rail } from "./Rail";
import type { Location, Router } from "./router";
import { shareLocation } from "./router";
import type { RouteId } from "./routes";
import { keptAlive, routeOn, settingsTab } from "./routes";
import { ScrollParent } from "./scrollParent";
import { newlyShared, sharedTerminalSessions } from "../screens/sessionListView";

function useWindowWidth(): number {
  const [w, setW] = useState(() => window.innerWidth);
  useEffect(() => {
    const on = () => setW(window.innerWidth);
    window.addEventListener("resize", on);
    return () => window.removeEventListener("resize", on);
  }, []);
  return w;
}

/** Whether the window is on screen; the shell hides it rather than closing it. */
function useDocumentVisible(): boolean {
  return useSyncExternalStore(
    (changed) => {
      document.addEventListener("visibilitychange", changed);
      return () => document.removeEventListener("visibilitychange", changed);
    },
    () => document.visibilityState !== "hidden",
  );
}

/** A slice of the pushed state, for the frame itself (outside the context). */
function useSlice<T>(bridge: Bridge<State>, select: (s: State | null) => T): T {
  const subscribe = useMemo(() => stateSubscriber(bridge), [bridge]);
  return useSyncExternalStore(subscribe, () => select(bridge.state()));
}

/** The routes whose frames to keep: the kept-alive ones visited and still allowed, and the current one. */
function useMountedRoutes(current: RouteId, allowed: (r: RouteId) => boolean): RouteId[] {
  const [kept, setKept] = useState<RouteId[]>([]);
  useEffect(() => {
    setKept((k) => {
      const next = k.filter(allowed);
      if (keptAlive(current) && !next.includes(current)) next.push(current);
      return next.length === k.length && next.every((r, i) => r === k[i]) ? k : next;
    });
  }, [current, allowed]);
  return kept;
}

export function App({
  bridge,
  router,
  globals,
  theme,
  sessions,
}: {
  bridge: Bridge<State>;
  router: Router;
  globals: PageGlobals;
  theme: ThemeControls;
  sessions: SessionStreams;
}) {
  const { location } = useSyncExternalStore(router.subscribe, router.snapshot);
  const flags = useSlice(bridge, (s) => s?.routes);
  const loaded = useSlice(bridge, (s) => s !== null);
  const errorLogRevision = useSlice(bridge, (s) => s?.errorLogRevision);
  const origins = useSlice(bridge, (s) => s?.origins);
  const login = useSlice(bridge, (s) => s?.login);
  const firstRun = useSlice(bridge, (s) => s?.firstRun);
  const onboardingEnded = useSlice(bridge, (s) => s?.onboardingEnded);
  const termsAgreement = useSlice(bridge, (s) => s?.termsAgreement);
  const managedSignIn = useSlice(bridge, (s) => !!s?.managedSignIn);
  const [railChoice, setRailChoice] = useState<RailChoice>(globals.railChoice);
  const [callError, setCallError] = useState("");
  const [dialogOpen, setDialogOpen] = useState(false);
  const [putAside, setPutAside] = useState<OverlayId[]>([]);
  const width = useWindowWidth();
  const visible = useDocumentVisible();
  const call = bridge.call;
  // Share notices the desktop could not post (no notification service, say)
  // show in the window instead.
  const [windowShares, setWindowShares] = useState<WindowShare[]>([]);
  const postShare = useCallback(
    (n: Omit<WindowShare, "id" | "target"> & WindowShare["target"]) => {
      const target = { namespace: n.namespace, name: n.name, session: n.session };
      call("postShareNotice", n).catch(() => {
        const id = `${target.namespace}/${target.name}/${target.session}`;
        setWindowShares((all) => [...all.filter((s) => s.id !== id), { id, title: n.title, body: n.body, action: n.action, target }]);
      });
    },
    [call],
  );

  // A workstation newly shared with the user, after the first rows: the
  // core posts a notice; a refusal changes nothing on the page.
  const workstations = useSlice(bridge, (s) => s?.workstations);
  const fleetLoaded = useSlice(bridge, (s) => !!s?.loaded);
  const sharedSeen = useRef<Set<string> | null>(null);
  useEffect(() => {
    if (!workstations) return;
    const { seen, fresh } = newlyShared(sharedSeen.current, workstations, fleetLoaded);
    sharedSeen.current = seen;
    for (const w of fresh) {
      postShare({
        title: "A workstation was shared with you",
        body: `${w.namespace}/${w.name}`,
        action: "Open",
        namespace: w.namespace,
        name: w.name,
        session: "",
      });
    }
  }, [workstations, fleetLoaded, postShare]);

  // Likewise a terminal session of another person newly shared with the
  // user, as the terminal tree shows it: its notice joins the session.
  const terminalTree = useSlice(bridge, (s) => s?.terminalTree);
  const sharedSessionsSeen = useRef<Set<string> | null>(null);
  useEffect(() => {
    if (!terminalTree) return;
    const { seen, fresh } = newlyShared(sharedSessionsSeen.current, sharedTerminalSessions(terminalTree));
    sharedSessionsSeen.current = seen;
    for (const t of fresh) {
      postShare({
        title: "A terminal session was shared with you",
        body: `${t.session} on ${t.namespace}/${t.workstation}`,
        action: "Join",
        namespace: t.namespace,
        name: t.workstation,
        session: t.session,
      });
    }
  }, [terminalTree, postShare]);

  const allowedRoute = useCallback((r: RouteId) => routeOn(r, flags, globals), [flags, globals]);
  const allowed = useCallback((l: Location) => allowedRoute(l.route), [allowedRoute]);

  // Deep links wait for their route; a route switched off while shown falls
  // back to the fleet.
  useEffect(() => router.settle(allowed), [router, allowed]);

  const visits = useMemo(
    () =>
      new RouteVisits((fn, ...args) => {
        // Names the core does not serve yet would only be refused.
        if (!isPending(fn)) call(fn, ...args).catch(() => undefined);
      }),
    [call],
  );
  useEffect(() => visits.show(visible ? location.route : null), [visits, visible, location.route]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (!e.altKey || (e.key !== "ArrowLeft" && e.key !== "ArrowRight")) return;
      e.preventDefault();
      if (e.key === "ArrowLeft") router.back(allowed);
      else router.forward(allowed);
    };
    const onMouse = (e: MouseEvent) => {
      if (e.button === 3) router.back(allowed);
      else if (e.button === 4) router.forward(allowed);
    };
    window.addEventListener("keydown", onKey);
    window.addEventListener("mouseup", onMouse);
    return () => {
      window.removeEventListener("keydown", onKey);
      window.removeEventListener("mouseup", onMouse);
    };
  }, [router, allowed]);

  const wanted = useMemo(
    () => wantedOverlays(loaded ? { login, firstRun, onboardingEnded, termsAgreement } : null),
    [loaded, login, firstRun, onboardingEnded, termsAgreement],
  );
  const overlays = useMemo(() => wanted.filter((id) => !putAside.includes(id)), [wanted, putAside]);
  // A layer put aside comes back when the core asks for it anew.
  useEffect(
    () => setPutAside((p) => (p.every((id) => wanted.includes(id)) ? p : p.filter((id) => wanted.includes(id)))),
    [wanted],
  );

  const modal = dialogOpen || overlays.length > 0;
  const modalRef = useRef(false);
  modalRef.current = modal;
  const chrome = useRef<ReturnType<typeof watchChrome> | null>(null);
  useEffect(() => {
    chrome.current = watchChrome(window as never, () => ({ dragBand: !modalRef.current, stripeShown: true }));
    return () => chrome.current?.stop();
  }, []);
  useEffect(() => chrome.current?.update(), [modal]);

  const report = useCallback(
    (err: unknown) => {
      setCallError(err instanceof Error ? err.message : String(err));
      postPageError(call, callFailurePost(err));
    },
    [call],
  );
  const screenFailed = useCallback(
    (err: unknown, stack: string) => postPageError(call, renderFailurePost(err, stack)),
    [call],
  );

  const collapsed = collapsedFor(railChoice, width);
  const setRailCollapsed = useCallback(
    (c: boolean) => {
      setRailChoice(c ? "collapsed" : "expanded");
      call("setRailCollapsed", c).catch(report);
    },
    [call, report],
  );

  const errorState = useMemo(
    () => (loaded ? { errorLogRevision: errorLogRevision ?? 0, origins: origins ?? null } : null),
    [loaded, errorLogRevision, origins],
  );
  const { log, failure } = useErrorLog(call, errorState, location.route === "errors");

  const ctx: PageContext = useMemo(
    () => ({
      call,
      bridge,
      router,
      globals,
      theme,
      sessions,
      go: (l: Location) => {
        setCallError("");
        router.go(l);
      },
      back: () => {
        setCallError("");
        if (!router.back(allowed)) router.go({ route: "workstations" });
      },
      railCollapsed: collapsed,
      setRailCollapsed,
      report,
      setDialogOpen,
    }),
    [call, bridge, router, globals, theme, sessions, allowed, collapsed, setRailCollapsed, report],
  );

  const kept = useMountedRoutes(location.route, allowedRoute);
  const screen = (loc: Location): ReactNode => {
    switch (loc.route) {
      case "workstations":
        return <Workstations />;
      case "details":
        return <Details />;
      case "errors":
        return <Errors log={log} failure={failure} />;
      case "about":
        return <About />;
      case "account":
        return <Account />;
      case "urls":
        return <URLs />;
      case "opening-urls":
        return <OpeningURLs />;
      case "bindings":
        return <Bindings />;
      case "credentials":
        return <Credentials />;
      case "configs":
        return <Configurations />;
      case "local":
        return <LocalRuntime />;
      case "troubleshoot":
        return <Troubleshoot />;
      case "tools":
        return <Tools />;
      case "files":
        return <Files />;
      case "sessions":
        return <Sessions />;
      case "terminals":
        return <Terminals section="terminals" join={loc.route === "terminals" ? loc.join : undefined} />;
      case "projects":
        return <Terminals section="projects" />;
      default:
        return settingsTab(loc.route) === "appearance" ? <Settings /> : <Placeholder route={loc.route} />;
    }
  };
  // Kept-alive frames keep their place in this list whichever shows, so
  // React never remounts them; the current route's frame comes last.
  const frames: { key: string; route: RouteId; shown: boolean }[] = kept.map((r) => ({
    key: r,
    route: r,
    shown: r === location.route,
  }));
  if (!keptAlive(location.route)) frames.push({ key: "current", route: location.route, shown: true });

  return (
    <Page.Provider value={ctx}>
      <div className="flex h-full" inert={overlays.length > 0}>
        <Rail unseenErrors={log?.unseen ?? 0} />
        <main className="flex min-w-0 flex-1 flex-col" aria-labelledby="route-title">
          <Header />
          {frames.map((f) => (
            <ScreenFrame key={f.key} route={f.route} shown={f.shown}>
              {f.shown && (
                <Notices
                  callError={callError}
                  clearCallError={() => setCallError("")}
                  route={location.route}
                  shares={windowShares}
                  dismissShare={(id) => setWindowShares((all) => all.filter((s) => s.id !== id))}
                  onShare={(sh) => {
                    setWindowShares((all) => all.filter((s) => s.id !== sh.id));
                    const st = bridge.state();
                    const rows = [...(st?.workstations ?? []), ...(st?.localRuntime ? [st.localRuntime] : [])];
                    const loc = shareLocation(sh.target, rows);
                    if (loc) router.request(loc, allowed);
                  }}
                />
              )}
              {/* Keyed by route: another screen in the same frame starts afresh. */}
              <ErrorBoundary key={f.route} onError={screenFailed}>
                {screen(f.shown ? location : ({ route: f.route } as Location))}
              </ErrorBoundary>
            </ScreenFrame>
          ))}
        </main>
      </div>
      <OverlayLayer
        open={overlays}
        onPutAside={(id) => setPutAside((p) => [...p, id])}
        termsHeld={termsAgreement === "required" && !managedSignIn}
      />
    </Page.Provider>
  );
}

/**
 * One route's scroll area; hidden, not unmounted, while a kept-alive route is
 * away. A column, so that a screen that fills the view (flex-1) takes what the
 * notices above it leave rather than the whole height.
 */
function ScreenFrame({ route, shown, children }: { route: RouteId; shown: boolean; children: ReactNode }) {
  const [el, setEl] = useState<HTMLDivElement | null>(null);
  return (
    <div
      ref={setEl}
      className={cx("qm-scroll min-h-0 flex-1 overflow-y-auto", shown && "flex flex-col")}
      data-route={route}
      data-screen={route}
      hidden={!shown}
    >
      <ScrollParent.Provider value={el}>{children}</ScrollParent.Provider>
    </div>
  );
}
