import { describe, expect, it } from "vitest";
import type { RouteCall } from "../src/app/lifecycle";
import { RouteVisits } from "../src/app/lifecycle";
import type { RouteId } from "../src/app/routes";

function visits() {
  const sent: string[] = [];
  const v = new RouteVisits((...c: RouteCall) => sent.push(c.join(" ")));
  return { v, sent };
}

describe("route visits", () => {
  it("sends enter and leave calls once per visit", () => {
    const { v, sent } = visits();
    v.show("bindings");
    v.show("bindings");
    v.show("urls");
    v.show("workstations");
    expect(sent).toEqual([
      "routeShown bindings",
      "showBindings",
      "leaveBindings",
      "routeShown urls",
      "showURLOpens",
      "leaveURLOpens",
      "routeShown workstations",
    ]);
  });

  it("ends the visit when the window hides and starts a new one when it shows", () => {
    const { v, sent } = visits();
    v.show("terminals");
    v.show(null);
    v.show(null);
    v.show("terminals");
    expect(sent).toEqual(["routeShown terminals", "leaveTerminals", "routeShown terminals"]);
  });

  it("sends nothing while hidden, and nothing for a route that was never left", () => {
    const { v, sent } = visits();
    v.show(null);
    expect(sent).toEqual([]);
    const seq: (RouteId | null)[] = ["projects", "projects", null, "about"];
    for (const r of seq) v.show(r);
    expect(sent).toEqual(["routeShown projects", "leaveTerminals", "routeShown about"]);
  });
});
