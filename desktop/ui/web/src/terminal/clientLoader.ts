// Loads the terminal client once: on the first terminal pane the page asks
// the core for it ("terminalClient"), turns the module from base64 into
// bytes, runs the glue script and hands it the module. The loaded client is
// kept; a failed load is forgotten, so the next pane tries again.
//
//   const load = clientLoader(call);
//   const client = await load();        // the same client for every pane
//   const m = client.mount(el, { paneId: 3 });
//
// Every place of the page that shows a pane takes the page's one loader,
// pageClientLoader, so the client is asked for once.

import type { WebPaneClient } from "./client/webPane";

export interface ClientReply {
  glue: string;
  module: string;
}

export interface LoaderHost {
  /** Runs the glue script, which defines `__qmWebPane` on the global object. */
  runGlue: (glue: string) => void;
  /** The client the glue defined, if it did. */
  loaded: () => WebPaneClient | undefined;
}

export function base64Bytes(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

const browserHost: LoaderHost = {
  // The page's policy lets inline scripts run and nothing be fetched, so the
  // glue goes in as an inline script element, which runs when added.
  runGlue(glue) {
    const s = document.createElement("script");
    s.textContent = glue;
    document.head.appendChild(s);
    s.remove();
  },
  loaded: () => (globalThis as unknown as { __qmWebPane?: WebPaneClient }).__qmWebPane,
};

export function clientLoader(
  call: (fn: "terminalClient") => Promise<unknown>,
  host: LoaderHost = browserHost,
): () => Promise<WebPaneClient> {
  let loading: Promise<WebPaneClient> | null = null;
  return () => {
    if (!loading) {
      loading = (async () => {
        const reply = (await call("terminalClient")) as ClientReply | null;
        if (!reply || typeof reply.glue !== "string" || typeof reply.module !== "string") {
          throw new Error("the terminal client the app sent is incomplete");
        }
        const module = base64Bytes(reply.module);
        host.runGlue(reply.glue);
        const client = host.loaded();
        if (!client || typeof client.mount !== "function") {
          throw new Error("the terminal client did not load");
        }
        client.init(module);
        return client;
      })();
      loading.catch(() => {
        loading = null;
      });
    }
    return loading;
  };
}

let pageLoader: (() => Promise<WebPaneClient>) | null = null;

/** The page's one loader, shared by the Terminals route and the sign-in drawer. */
export function pageClientLoader(call: (fn: "terminalClient") => Promise<unknown>): () => Promise<WebPaneClient> {
  if (!pageLoader) pageLoader = clientLoader(call);
  return pageLoader;
}
