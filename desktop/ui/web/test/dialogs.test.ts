// @vitest-environment happy-dom
import { describe, expect, it } from "vitest";
import { referencesSentence } from "../src/screens/storesView";
import { submitsOnEnter } from "../src/ui/Modal";

describe("Enter in a dialog", () => {
  const key = (over: Partial<Parameters<typeof submitsOnEnter>[0]> & { tag?: string; type?: string }) => {
    const el = document.createElement(over.tag ?? "input");
    if (over.type) el.setAttribute("type", over.type);
    return { key: "Enter", shiftKey: false, altKey: false, ctrlKey: false, metaKey: false, target: el, ...over };
  };
  it.each([
    ["a plain Enter in a text field", key({}), true],
    ["in a mono name field", key({ type: "text" }), true],
    ["while an input method composes", key({ nativeEvent: { isComposing: true } }), false],
    ["with Shift", key({ shiftKey: true }), false],
    ["with Ctrl", key({ ctrlKey: true }), false],
    ["in a text area, where it is a new line", key({ tag: "textarea" }), false],
    ["on a check box", key({ type: "checkbox" }), false],
    ["on a button", key({ tag: "button" }), false],
    ["another key", key({ key: "a" }), false],
  ])("%s", (_, e, want) => {
    expect(submitsOnEnter(e)).toBe(want);
  });
});

describe("where a credential is used", () => {
  it.each([
    ["a failed read", { ok: false }, "The places that use this credential could not be read. Close this and try again."],
    ["nothing at all", { ok: true }, "Nothing uses this credential."],
    ["nothing listed while the index is built", { ok: true, indexIncomplete: true }, "Nothing is known to use it yet; the index of uses is still being built."],
    ["only places out of sight", { ok: true, hidden: 2 }, "Nothing you can see uses it; 2 places you cannot see do."],
    ["one place out of sight", { ok: true, hidden: 1 }, "Nothing you can see uses it; 1 place you cannot see does."],
    ["a list that speaks for itself", { ok: true, references: [{ kind: "WorkstationConfig", name: "base", variable: "TOKEN" }] }, ""],
    ["a cut list", { ok: true, truncated: true, references: [{ kind: "WorkstationConfig", name: "base", variable: "TOKEN" }] }, "More places may use it than are listed here."],
  ])("%s", (_, refs, want) => {
    expect(referencesSentence(refs)).toBe(want);
  });
});
