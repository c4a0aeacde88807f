// Tells the shell where the page's navigation stripe and its buttons are, so
// that the window can be dragged by the stripe but not by its buttons.
//
//   const stop = watchChrome(window, () => ({ dragBand: !dialogOpen }));
//   ...
//   stop(); // posts null: the shell forgets the band
//
// Messages go to the "qmChrome" script message handler: `false` while the
// page wants no drag band, "clear" when the page shows no stripe, null when
// the stripe is missing or has no size, else
// {width, height, controls: [[left, top, right, bottom], ...]} in CSS pixels.

export type ChromeMessage =
  | false
  | "clear"
  | null
  | { width: number; height: number; controls: [number, number, number, number][] };

export interface ChromeMode {
  /** False while a modal surface covers the stripe. */
  dragBand: boolean;
  /** False when the current screen draws no stripe at all. */
  stripeShown: boolean;
}

interface RectLike {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface StripeLike {
  getBoundingClientRect(): RectLike;
  querySelectorAll(sel: string): ArrayLike<{ getBoundingClientRect(): RectLike }>;
}

export const STRIPE_SELECTOR = '[data-slot="navigation-stripe"]';
const CONTROL_SELECTOR = "button, [role=button], a[href], input, select, textarea";

const round = (n: number) => Math.round(n * 100) / 100;

export function chromeMessage(mode: ChromeMode, stripe: StripeLike | null, clientWidth: number): ChromeMessage {
  if (!mode.dragBand) return false;
  if (!mode.stripeShown) return "clear";
  if (!stripe) return null;
  const r = stripe.getBoundingClientRect();
  if (r.width <= 0 || r.height <= 0) return null;
  const controls: [number, number, number, number][] = [];
  const buttons = stripe.querySelectorAll(CONTROL_SELECTOR);
  for (let i = 0; i < buttons.length; i++) {
    const b = buttons[i].getBoundingClientRect();
    if (b.width <= 0 || b.height <= 0) continue;
    controls.push([round(b.left), round(b.top), round(b.right), round(b.bottom)]);
  }
  return { width: clientWidth, height: round(r.bottom), controls };
}

interface ChromeHost {
  webkit?: { messageHandlers?: Record<string, { postMessage(msg: unknown): void } | undefined> };
  document: Document;
  ResizeObserver?: typeof ResizeObserver;
  MutationObserver?: typeof MutationObserver;
  addEventListener(type: "resize", cb: () => void): void;
  removeEventListener(type: "resize", cb: () => void): void;
}

/** Starts watching; returns the function that ends the watch. */
export function watchChrome(host: ChromeHost, mode: () => ChromeMode): { update(): void; stop(): void } {
  const handler = host.webkit?.messageHandlers?.qmChrome;
  let last: string | undefined;
  const post = (msg: ChromeMessage) => {
    const text = JSON.stringify(msg);
    if (text === last) return;
    last = text;
    try {
      handler?.postMessage(msg);
    } catch {
      // The shell going away must not break the page.
    }
  };

  let observed = new Set<Element>();
  const resize = host.ResizeObserver ? new host.ResizeObserver(() => update()) : undefined;

  function observeStripe(stripe: Element | null) {
    if (!resize) return;
    const want = new Set<Element>();
    if (stripe) {
      want.add(stripe);
      stripe.querySelectorAll(CONTROL_SELECTOR).forEach((el) => want.add(el));
    }
    for (const el of observed) if (!want.has(el)) resize.unobserve(el);
    for (const el of want) if (!observed.has(el)) resize.observe(el);
    observed = want;
  }

  function update() {
    const stripe = host.document.querySelector(STRIPE_SELECTOR);
    observeStripe(stripe);
    post(chromeMessage(mode(), stripe, host.document.documentElement.clientWidth));
  }

  // Buttons come and go with the route; a mutation watch keeps the observed
  // set in step with them.
  const mutations = host.MutationObserver ? new host.MutationObserver(() => update()) : undefined;
  mutations?.observe(host.document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["hidden", "class", "data-slot"] });
  host.addEventListener("resize", update);
  update();

  return {
    update,
    stop() {
      mutations?.disconnect();
      resize?.disconnect();
      host.removeEventListener("resize", update);
      post(null);
    },
  };
}
