import { describe, expect, it, vi } from "vitest";
import type { Location } from "../src/app/router";
import { HISTORY_LIMIT, locationKey, Router, shareLocation, workstationKey } from "../src/app/router";

const ws = (origin: string, name = "dev") => ({ origin, namespace: "team", name });
const details = (origin: string, name = "dev"): Location => ({ route: "details", ws: ws(origin, name) });
const all = () => true;

describe("router parameters and history", () => {
  it("keeps typed parameters and tells locations apart by every parameter", () => {
    const r = new Router({ route: "workstations" });
    r.go(details("lab"));
    expect(r.current()).toEqual(details("lab"));
    r.go(details("cloud"));
    expect(r.snapshot().canGoBack).toBe(true);
    r.back();
    expect(r.current()).toEqual(details("lab"));
    expect(locationKey({ route: "details", ws: { name: "dev", namespace: "team", origin: "lab" } })).toBe(
      locationKey(details("lab")),
    );
    expect(locationKey(details("lab"))).not.toBe(locationKey(details("cloud")));
  });

  it("goes back and forward, and a new location drops the forward entries", () => {
    const r = new Router({ route: "workstations" });
    r.go({ route: "errors" });
    r.go({ route: "about" });
    expect(r.back()).toBe(true);
    expect(r.back()).toBe(true);
    expect(r.back()).toBe(false);
    expect(r.current()).toEqual({ route: "workstations" });
    expect(r.forward()).toBe(true);
    expect(r.current()).toEqual({ route: "errors" });
    r.go({ route: "settings" });
    expect(r.snapshot().canGoForward).toBe(false);
    r.back();
    expect(r.current()).toEqual({ route: "errors" });
  });

  it("opening the shown location again adds no entry and tells no one", () => {
    const r = new Router({ route: "workstations" });
    const heard = vi.fn();
    r.subscribe(heard);
    const snap = r.snapshot();
    r.go({ route: "workstations" });
    expect(heard).not.toHaveBeenCalled();
    expect(r.snapshot()).toBe(snap);
    expect(r.snapshot().canGoBack).toBe(false);
  });

  it("skips entries whose route is switched off when stepping", () => {
    const r = new Router({ route: "workstations" });
    r.go({ route: "errors" });
    r.go({ route: "terminals", row: "t1", pane: "p2" });
    r.go({ route: "about" });
    const noTerminals = (l: Location) => l.route !== "terminals";
    r.back(noTerminals);
    expect(r.current()).toEqual({ route: "errors" });
    r.forward(noTerminals);
    expect(r.current()).toEqual({ route: "about" });
  });

  it("keeps a bounded history", () => {
    const r = new Router({ route: "workstations" });
    for (let i = 0; i < HISTORY_LIMIT + 20; i++) r.go({ route: "configs", config: `c${i}` });
    let steps = 0;
    while (r.back()) steps++;
    expect(steps).toBe(HISTORY_LIMIT - 1);
  });
});

describe("deep links", () => {
  it("a requested route opens once it may, and a shown route switched off falls back", () => {
    const r = new Router({ route: "workstations" });
    let terminalsOn = false;
    const allowed = (l: Location) => l.route !== "terminals" || terminalsOn;
    r.request({ route: "terminals" }, allowed);
    expect(r.current()).toEqual({ route: "workstations" });
    expect(r.pending()).toEqual({ route: "terminals" });
    r.settle(allowed);
    expect(r.current()).toEqual({ route: "workstations" });
    terminalsOn = true;
    r.settle(allowed);
    expect(r.current()).toEqual({ route: "terminals" });
    expect(r.pending()).toBeNull();
    terminalsOn = false;
    r.settle(allowed);
    expect(r.current()).toEqual({ route: "workstations" });
  });

  it("a later navigation replaces a waiting request", () => {
    const r = new Router({ route: "workstations" });
    r.request({ route: "terminals" }, () => false);
    r.go({ route: "about" });
    r.settle(all);
    expect(r.current()).toEqual({ route: "about" });
  });

  const rows = [
    { origin: "lab", namespace: "team", name: "dev" },
    { origin: "cloud", namespace: "team", name: "dev" },
  ];
  const cases: { name: string; arg: unknown; want: Location | null }[] = [
    { name: "a workstation, first row of that name", arg: { namespace: "team", name: "dev", session: "" }, want: details("lab") },
    { name: "as JSON text", arg: '{"namespace":"team","name":"dev"}', want: details("lab") },
    { name: "a row not read yet", arg: { namespace: "team", name: "new" }, want: details("", "new") },
    {
      name: "a session to join",
      arg: { namespace: "team", name: "dev", session: "s1" },
      want: { route: "terminals", join: { namespace: "team", name: "dev", session: "s1" } },
    },
    { name: "no name", arg: { namespace: "team" }, want: null },
    { name: "not an object", arg: 7, want: null },
    { name: "broken JSON", arg: "{", want: null },
  ];
  for (const c of cases) it(`share: ${c.name}`, () => expect(shareLocation(c.arg, rows)).toEqual(c.want));
});

describe("row identity", () => {
  it("the details route's key is the core's row key", () =>
    expect(workstationKey(ws("lab"))).toBe("lab|team/dev"));
});
