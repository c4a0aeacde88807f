import { describe, expect, it, vi } from "vitest";
import { SESSION_LINE_LIMIT, SessionStreams, sessionKey } from "../src/state/sessionStreams";

const msg = (delivery: number, uid = "u1", session = "s1") => ({
  namespace: "team",
  session,
  uid,
  delivery,
  line: { v: 1, kind: "text", n: delivery },
});
const key = sessionKey("team", "s1");
const numbers = (s: SessionStreams, k = key) => s.get(k).lines.map((l) => l.delivery);

describe("session stream store", () => {
  it("keeps lines in delivery order and drops repeats", () => {
    const s = new SessionStreams();
    for (const d of [1, 2, 4, 3, 2, 5]) s.push(msg(d));
    expect(numbers(s)).toEqual([1, 2, 3, 4, 5]);
    expect(s.get(key).delivery).toBe(5);
  });

  it("merges a catch-up answer into pushed lines", () => {
    const s = new SessionStreams();
    s.push(msg(5));
    s.add(key, "u1", [3, 4, 5, 6].map((d) => ({ delivery: d, line: d })));
    expect(numbers(s)).toEqual([3, 4, 5, 6]);
  });

  it("starts over when the session comes back under a new uid", () => {
    const s = new SessionStreams();
    s.push(msg(7));
    s.push(msg(8));
    s.push(msg(1, "u2"));
    expect(numbers(s)).toEqual([1]);
    expect(s.get(key).uid).toBe("u2");
    expect(s.get(key).delivery).toBe(1);
  });

  it("tells only the subscribers of the session that changed, and keeps snapshots stable", () => {
    const s = new SessionStreams();
    const mine = vi.fn();
    const other = vi.fn();
    s.subscriber(key)(mine);
    s.subscriber(sessionKey("team", "s2"))(other);
    s.push(msg(1));
    const snap = s.get(key);
    s.push(msg(1));
    expect(s.get(key)).toBe(snap);
    expect(mine).toHaveBeenCalledTimes(1);
    expect(other).not.toHaveBeenCalled();
  });

  it("ignores malformed messages", () => {
    const s = new SessionStreams();
    for (const m of [null, 3, { namespace: "team" }, { ...msg(1), delivery: "1" }, { ...msg(1), delivery: 2 ** 60 }]) s.push(m);
    expect(numbers(s)).toEqual([]);
  });

  it("bounds the lines it keeps", () => {
    const s = new SessionStreams();
    s.add(key, "u1", Array.from({ length: SESSION_LINE_LIMIT + 10 }, (_, i) => ({ delivery: i + 1, line: i })));
    expect(s.get(key).lines).toHaveLength(SESSION_LINE_LIMIT);
    expect(s.get(key).lines[0].delivery).toBe(11);
  });
});
