// The page carried when the full page bundle has not been built: it keeps
// the page's contract with the core (call, onState, STATE, __qmResolve,
// __qmPush, "getState" after the first render) and shows the pushed state
// as it stands, so a build without the bundle still runs and can be driven.
(function () {
  "use strict";
  var nextId = 1;
  var waiting = new Map();
  var listeners = [];
  window.STATE = null;

  function post(text) {
    var h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.qm;
    if (h && typeof h.postMessage === "function") return h.postMessage(text), true;
    if (typeof window.__qmPostToGo === "function") return window.__qmPostToGo(text), true;
    if (typeof window.__qmDevPost === "function") return window.__qmDevPost(text), true;
    return false;
  }

  window.call = function (fn) {
    var args = Array.prototype.slice.call(arguments, 1);
    var id = nextId++;
    return new Promise(function (resolve, reject) {
      waiting.set(id, { resolve: resolve, reject: reject });
      if (!post(JSON.stringify({ id: id, fn: fn, args: args }))) {
        waiting.delete(id);
        console.error("dropped call " + fn + ": no connection");
        reject(new Error("This window has no connection to Quarrymint."));
      }
    });
  };

  window.__qmResolve = function (id, ok, value) {
    var w = waiting.get(id);
    if (!w) return;
    waiting.delete(id);
    if (ok) return w.resolve(value);
    var err;
    if (value && typeof value === "object" && typeof value.message === "string") {
      err = new Error(value.message);
      err.reason = typeof value.reason === "string" ? value.reason : "";
    } else {
      err = new Error(String(value));
      err.reason = "";
    }
    w.reject(err);
  };

  function isDelivery(v) {
    return Number.isSafeInteger(v);
  }

  window.__qmPush = function (state) {
    var held = window.STATE;
    if (held && state && isDelivery(held.delivery) && isDelivery(state.delivery) &&
        state.delivery < held.delivery) {
      return;
    }
    window.STATE = state;
    listeners.slice().forEach(function (l) {
      try {
        l(state);
      } catch (e) {
        console.error(e);
      }
    });
  };

  window.onState = function (listener) {
    listeners.push(listener);
    if (window.STATE) listener(window.STATE);
  };

  window.__qmOpenTerminals = function () {};
  window.__qmCheckForUpdates = function () {};

  function render(state) {
    var app = document.getElementById("app");
    if (!app) return;
    app.textContent = "";
    var h = document.createElement("h1");
    h.textContent = "Quarrymint";
    var note = document.createElement("p");
    note.textContent = "This build carries the plain page; the state the app holds is below.";
    var pre = document.createElement("pre");
    pre.id = "state";
    pre.textContent = state ? JSON.stringify(state, null, 2) : "(waiting for the app)";
    app.append(h, note, pre);
  }

  var platform = window.__qmPlatform;
  if (typeof platform === "string") document.documentElement.setAttribute("data-platform", platform);
  render(null);
  window.onState(render);
  requestAnimationFrame(function () {
    requestAnimationFrame(function () {
      if (typeof window.__qmReady === "function") window.__qmReady();
      window.call("getState").then(window.__qmPush, function (e) {
        console.error(e);
      });
    });
  });
})();
