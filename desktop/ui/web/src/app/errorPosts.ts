// The page's own failures go to the Errors page as well as to the notice
// that shows them, so a failure the person missed is still there to read.
// Posts use source words of the page's own ("desktop." and the call's name,
// "desktop.pageRender"); the core refuses its reserved ones.
//
//   postPageError(call, callFailurePost(err));

import { CallError, NO_CONNECTION } from "../bridge/bridge";
import type { CallName } from "../bridge/calls";

/** What "postError" takes as its second argument. */
export interface PagePost {
  source: string;
  title: string;
  detail: string;
  origin: string;
  subject: string;
}

type Call = <T = unknown>(fn: CallName, ...args: unknown[]) => Promise<T>;

// The Errors page shows the detail in full; a component stack can run long.
const DETAIL_LIMIT = 2000;

function cut(text: string): string {
  return text.length > DETAIL_LIMIT ? `${text.slice(0, DETAIL_LIMIT)}…` : text;
}

/**
 * The post for a call the core refused, or null when there is nothing to
 * post: without a connection a post cannot reach the core either.
 */
export function callFailurePost(err: unknown): PagePost | null {
  const message = err instanceof Error ? err.message : String(err);
  if (message === NO_CONNECTION || message.trim() === "") return null;
  const fn = err instanceof CallError ? err.call : "";
  // A failed post is not posted again: that could only loop.
  if (fn === "postError") return null;
  const reason = err instanceof CallError ? err.reason : "";
  return {
    source: `desktop.${fn || "pageCall"}`,
    title: message,
    detail: cut(reason),
    origin: "",
    subject: "",
  };
}

/** The post for a screen that threw while drawing. */
export function renderFailurePost(err: unknown, componentStack: string): PagePost {
  const message = err instanceof Error ? err.message : String(err);
  return {
    source: "desktop.pageRender",
    title: message.trim() || "A screen failed to draw",
    detail: cut(componentStack.trim()),
    origin: "",
    subject: "",
  };
}

/** Posts an entry; a post that fails is dropped, since it has nowhere else to go. */
export function postPageError(call: Call, post: PagePost | null): void {
  if (!post) return;
  call("postError", "entry", post).catch(() => undefined);
}
