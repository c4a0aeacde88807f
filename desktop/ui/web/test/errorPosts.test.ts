import { describe, expect, it } from "vitest";
import { CallError, NO_CONNECTION } from "../src/bridge/bridge";
import { callFailurePost, postPageError, renderFailurePost } from "../src/app/errorPosts";

describe("the page's posts to the Errors page", () => {
  const cases: { name: string; err: unknown; want: { source: string; title: string; detail: string } | null }[] = [
    {
      name: "a refused call, under its own name",
      err: new CallError("missing workstation", "", "startWorkstation"),
      want: { source: "desktop.startWorkstation", title: "missing workstation", detail: "" },
    },
    {
      name: "the core's reason travels as the detail",
      err: new CallError("Couldn't reach the daemon", "Unavailable", "openFiles"),
      want: { source: "desktop.openFiles", title: "Couldn't reach the daemon", detail: "Unavailable" },
    },
    { name: "a plain error", err: new Error("boom"), want: { source: "desktop.pageCall", title: "boom", detail: "" } },
    { name: "no connection: nowhere to post", err: new CallError(NO_CONNECTION, "", "refresh"), want: null },
    { name: "a failed post is not posted again", err: new CallError("no log", "", "postError"), want: null },
    { name: "an empty message", err: new CallError("  ", "", "refresh"), want: null },
  ];
  for (const c of cases) {
    it(c.name, () => {
      const got = callFailurePost(c.err);
      if (c.want === null) expect(got).toBeNull();
      else expect(got).toEqual({ ...c.want, origin: "", subject: "" });
    });
  }

  it("a screen that threw: its message, its component stack cut to a bound", () => {
    const post = renderFailurePost(new TypeError("x is undefined"), `\n    at Details\n${"    at div\n".repeat(500)}`);
    expect(post.source).toBe("desktop.pageRender");
    expect(post.title).toBe("x is undefined");
    expect(post.detail.startsWith("at Details")).toBe(true);
    expect(post.detail.length).toBeLessThanOrEqual(2001);
    expect(renderFailurePost("", "").title).toBe("A screen failed to draw");
  });

  it("posts an entry and swallows a refused post", async () => {
    const sent: unknown[][] = [];
    const call = (fn: string, ...args: unknown[]) => {
      sent.push([fn, ...args]);
      return Promise.reject(new CallError("this app keeps no Errors page log", "", fn));
    };
    postPageError(call as never, callFailurePost(new CallError("m", "", "refresh")));
    postPageError(call as never, null);
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([["postError", "entry", { source: "desktop.refresh", title: "m", detail: "", origin: "", subject: "" }]]);
  });
});
