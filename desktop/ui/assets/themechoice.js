// Applies the saved theme and palette before the sheets load, so the first
// paint is already in the chosen colours, and offers the page the switches
// its menu and Settings use:
//
//   setThemeChoice("dark");      // "light", "dark"; anything else is "system"
//   setPaletteChoice("green");   // a palette id; "blue" is the default
//   readThemeChoice();           // the choice in force
//
// The entry writes window.__qmThemeChoice and window.__qmPaletteChoice into
// the head only for accepted values; anything else means the defaults.
(function () {
  "use strict";
  var root = document.documentElement;
  var paletteId = /^[a-z][a-z0-9-]{0,31}$/;
  var darkQuery = window.matchMedia ? window.matchMedia("(prefers-color-scheme: dark)") : null;

  function themeWord(v) {
    return v === "light" || v === "dark" ? v : "system";
  }
  function paletteWord(v) {
    return typeof v === "string" && paletteId.test(v) ? v : "blue";
  }

  var themeChoice = themeWord(window.__qmThemeChoice);
  var paletteChoice = paletteWord(window.__qmPaletteChoice);

  function applyTheme() {
    var theme = themeChoice;
    if (theme === "system") theme = darkQuery && darkQuery.matches ? "dark" : "light";
    root.setAttribute("data-theme", theme);
    if (typeof window.recolorTerminalPane === "function") {
      try {
        window.recolorTerminalPane();
      } catch (e) {
        console.error(e);
      }
    }
  }
  function applyPalette() {
    if (paletteChoice === "blue") root.removeAttribute("data-palette");
    else root.setAttribute("data-palette", paletteChoice);
  }

  if (darkQuery) {
    var onSchemeChange = function () {
      if (themeChoice === "system") applyTheme();
    };
    if (darkQuery.addEventListener) darkQuery.addEventListener("change", onSchemeChange);
    else if (darkQuery.addListener) darkQuery.addListener(onSchemeChange);
  }

  // One queue per setting: each save starts after the previous one has been
  // answered, so the core stores the choices in the order they were made. A
  // failed save is dropped; the choice holds until the app quits.
  function saver(fn) {
    var last = Promise.resolve();
    return function (value) {
      last = last
        .then(function () {
          if (typeof window.call === "function") return window.call(fn, value);
        })
        .catch(function () {});
      return last;
    };
  }
  var saveTheme = saver("setThemeChoice");
  var savePalette = saver("setPaletteChoice");

  window.setThemeChoice = function (choice) {
    themeChoice = themeWord(choice);
    applyTheme();
    return saveTheme(themeChoice);
  };
  window.setPaletteChoice = function (id) {
    paletteChoice = paletteWord(id);
    applyPalette();
    return savePalette(paletteChoice);
  };
  window.readThemeChoice = function () {
    return themeChoice;
  };
  window.readPaletteChoice = function () {
    return paletteChoice;
  };

  applyTheme();
  applyPalette();
})();
