import { describe, expect, it } from "vitest";
import { eventsOf, eventsPath, failureOf } from "../src/screens/eventsView";

describe("a workstation's events through the API relay", () => {
  it("reads them from the core group of the workstation's own domain", () => {
    expect(eventsPath("workstations.example.dev/v1", "team")).toBe("/apis/core.example.dev/v1/namespaces/team/events");
    expect(eventsPath("apps/v1", "team")).toBe("");
    expect(eventsPath(undefined, "team")).toBe("");
    expect(eventsPath("workstations.example.dev/v1", "")).toBe("");
  });

  it("keeps this workstation's events, newest first, undated last", () => {
    const ev = (name: string, about: Record<string, string>, at?: string, type = "Normal") => ({
      metadata: { name },
      involvedObject: about,
      type,
      reason: name,
      message: `m ${name}`,
      ...(at ? { lastTimestamp: at } : {}),
    });
    const doc = {
      items: [
        ev("old", { kind: "Workstation", name: "api" }, "2026-12-01T09:12:40Z"),
        ev("undated", { kind: "Workstation", name: "api" }),
        ev("new", { kind: "Workstation", name: "api" }, "2026-12-01T10:14:02+01:00", "Warning"),
        ev("other", { kind: "Workstation", name: "web" }, "2026-12-02T00:00:00Z"),
        ev("pod", { kind: "Pod", name: "api" }, "2026-12-02T00:00:00Z"),
        "not an object",
      ],
    };
    const got = eventsOf(doc, "api");
    expect(got.map((e) => [e.reason, e.warning])).toEqual([
      ["new", true],
      ["old", false],
      ["undated", false],
    ]);
    expect(eventsOf({ items: "x" }, "api")).toEqual([]);
    expect(eventsOf(null, "api")).toEqual([]);
  });

  it("words a failed read by the daemon's message, its first line or its status", () => {
    expect(failureOf(403, '{"kind":"Status","message":"The desktop app does not send this request to the daemon."}')).toBe(
      "The desktop app does not send this request to the daemon.",
    );
    expect(failureOf(500, "boom\ntrace")).toBe("boom");
    expect(failureOf(502, "")).toBe("The daemon answered 502.");
  });
});
