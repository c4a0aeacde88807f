import { describe, expect, it } from "vitest";
import { canSend, feedbackNote, MESSAGE_LIMIT, messageLength, outcomeView } from "../src/screens/feedbackView";

describe("feedback note", () => {
  it("counts characters, not UTF-16 units, as the core does", () => {
    const emoji = "😀".repeat(MESSAGE_LIMIT);
    expect(messageLength(emoji)).toBe(MESSAGE_LIMIT);
    expect(canSend(emoji)).toBe(true);
    expect(canSend(emoji + "a")).toBe(false);
    expect(canSend("   \n")).toBe(false);
  });
  it("sends the e-mail only while the dialog asks for one, and the route as the screen", () => {
    const d = { type: "problem" as const, message: "m", email: "a@b.example", includeContext: false };
    expect(feedbackNote(d, true, "settings")).toEqual({ type: "problem", message: "m", email: "a@b.example", includeContext: false, screen: "/settings" });
    expect(feedbackNote(d, false, "about").email).toBe("");
  });
});

describe("feedback outcomes", () => {
  it.each([
    ["sent", true, { tone: "info", clear: true, emailInvalid: false }],
    ["invalid_email", true, { tone: "error", clear: false, emailInvalid: true }],
    ["invalid_email", false, { tone: "error", clear: false, emailInvalid: false }],
    ["rate_limited", true, { tone: "error", clear: false, emailInvalid: false }],
    ["invalid", true, { tone: "error", clear: false, emailInvalid: false }],
    ["failed", true, { tone: "error", clear: false, emailInvalid: false }],
    ["something new", true, { tone: "error", clear: false, emailInvalid: false }],
  ])("%s (asks e-mail %s)", (word, asks, want) => {
    const v = outcomeView(word, asks);
    expect(v).toMatchObject(want);
    expect(v.text).not.toBe("");
  });
  it("gives each outcome its own sentence", () => {
    const words = ["sent", "rate_limited", "invalid", "failed"];
    expect(new Set(words.map((w) => outcomeView(w, true).text)).size).toBe(words.length);
    expect(outcomeView("invalid_email", false).text).toContain("account");
  });
});
