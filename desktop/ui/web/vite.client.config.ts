// Builds the terminal client into ../webpane/client as web_pane.js (a
// script that defines __qmWebPane) and web_pane.css (its module). It is
// its own bundle: the page loads it only when a terminal pane first shows,
// through the page call "terminalClient".
import { defineConfig } from "vite";

export default defineConfig({
  base: "./",
  build: {
    outDir: "../webpane/client",
    emptyOutDir: false,
    cssCodeSplit: false,
    assetsInlineLimit: 100_000_000,
    modulePreload: false,
    rollupOptions: {
      input: "src/terminal/client/webPane.ts",
      output: {
        format: "iife",
        entryFileNames: "web_pane.js",
        assetFileNames: (info) => (info.names?.some((n) => n.endsWith(".css")) ? "web_pane.css" : "[name][extname]"),
      },
    },
  },
});
