// Theme and palette choices as the page sees them.
//
// The document's head script (themechoice.js) applies the saved choice before
// the first paint and defines `setThemeChoice`, `setPaletteChoice`,
// `readThemeChoice` and `readPaletteChoice` on the window. The page uses those
// when they exist, and otherwise installs the same behaviour itself, so that
// a document without the head script still themes correctly:
//
//   const theme = themeControls(window, bridge.call);
//   theme.setTheme("dark");        // applies at once, then saves
//   theme.readTheme();             // "dark"
//
// Saves are chained: each waits for the previous answer, so that they land
// in the order the person chose. A failed save is ignored; the choice holds
// until the application quits.

import type { CallName } from "./calls";

export type ThemeChoice = "light" | "dark" | "system";

export const PALETTE_ID = /^[a-z][a-z0-9-]{0,31}$/;
export const DEFAULT_PALETTE = "blue";

/** The palettes the page offers; ids are what the core stores. */
export const PALETTES: { id: string; label: string; swatch: string }[] = [
  { id: "blue", label: "Blue", swatch: "#2563eb" },
  { id: "violet", label: "Violet", swatch: "#7c3aed" },
  { id: "teal", label: "Teal", swatch: "#0d9488" },
  { id: "green", label: "Green", swatch: "#16a34a" },
  { id: "amber", label: "Amber", swatch: "#d97706" },
  { id: "rose", label: "Rose", swatch: "#e11d48" },
  { id: "graphite", label: "Graphite", swatch: "#52525b" },
];

export interface ThemeHost {
  __qmThemeChoice?: unknown;
  __qmPaletteChoice?: unknown;
  setThemeChoice?: (choice: string) => void;
  setPaletteChoice?: (id: string) => void;
  readThemeChoice?: () => string;
  readPaletteChoice?: () => string;
  recolorTerminalPane?: () => void;
  matchMedia?: (q: string) => MediaQueryList;
  document?: { documentElement: HTMLElement };
}

export interface ThemeControls {
  setTheme(choice: ThemeChoice): void;
  setPalette(id: string): void;
  readTheme(): ThemeChoice;
  readPalette(): string;
}

type Call = (fn: CallName, ...args: unknown[]) => Promise<unknown>;

export function normalTheme(choice: unknown): ThemeChoice {
  return choice === "light" || choice === "dark" ? choice : "system";
}

export function normalPalette(id: unknown): string {
  return typeof id === "string" && PALETTE_ID.test(id) ? id : DEFAULT_PALETTE;
}

/** A queue that runs saves one after the other, ignoring failures. */
export function serialSaver(call: Call): (fn: CallName, arg: string) => Promise<void> {
  let last: Promise<void> = Promise.resolve();
  return (fn, arg) => {
    last = last.then(
      () => call(fn, arg).then(
        () => undefined,
        () => undefined,
      ),
    );
    return last;
  };
}

/**
 * Installs the head script's behaviour on `host` when the head script did
 * not run, and returns controls that go through the window functions.
 */
export function themeControls(host: ThemeHost, call: Call): ThemeControls {
  if (typeof host.setThemeChoice !== "function" || typeof host.readThemeChoice !== "function") {
    installFallback(host, call);
  }
  return {
    setTheme: (c) => host.setThemeChoice?.(c),
    setPalette: (id) => host.setPaletteChoice?.(id),
    readTheme: () => normalTheme(host.readThemeChoice?.()),
    readPalette: () => normalPalette(host.readPaletteChoice?.()),
  };
}

function installFallback(host: ThemeHost, call: Call): void {
  const root = host.document?.documentElement;
  const media = host.matchMedia?.("(prefers-color-scheme: dark)");
  const save = serialSaver(call);
  let theme = normalTheme(host.__qmThemeChoice);
  let palette = normalPalette(host.__qmPaletteChoice);

  const applyTheme = () => {
    const dark = theme === "dark" || (theme === "system" && media?.matches === true);
    root?.setAttribute("data-theme", dark ? "dark" : "light");
    if (typeof host.recolorTerminalPane === "function") host.recolorTerminalPane();
  };
  const applyPalette = () => {
    if (palette === DEFAULT_PALETTE) root?.removeAttribute("data-palette");
    else root?.setAttribute("data-palette", palette);
  };
  media?.addEventListener?.("change", () => {
    if (theme === "system") applyTheme();
  });

  host.setThemeChoice = (c) => {
    theme = normalTheme(c);
    applyTheme();
    void save("setThemeChoice", theme);
  };
  host.setPaletteChoice = (id) => {
    palette = normalPalette(id);
    applyPalette();
    void save("setPaletteChoice", palette);
  };
  host.readThemeChoice = () => theme;
  host.readPaletteChoice = () => palette;
  applyTheme();
  applyPalette();
}
