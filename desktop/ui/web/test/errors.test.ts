import { describe, expect, it } from "vitest";
import { errorPost, needsRead, subjectsKey, subjectsOf } from "../src/screens/errorsView";

describe("subjects", () => {
  it("keeps signed-in control planes with a subject only", () => {
    const s = subjectsOf({
      origins: [
        { name: "Lab", subject: "user:ada", loggedIn: true },
        { name: "Old", subject: "user:bob", loggedIn: false },
        { name: "Blank", subject: "", loggedIn: true },
      ],
    });
    expect(s).toEqual({ Lab: "user:ada" });
    expect(subjectsKey({ b: "2", a: "1" })).toBe(subjectsKey({ a: "1", b: "2" }));
  });
});

describe("needsRead", () => {
  const cases = [
    { name: "first read", last: null, rev: 0, ls: null, s: "[]", want: true },
    { name: "same revision", last: 3, rev: 3, ls: "[]", s: "[]", want: false },
    { name: "newer revision", last: 3, rev: 4, ls: "[]", s: "[]", want: true },
    { name: "older revision in a late push", last: 5, rev: 4, ls: "[]", s: "[]", want: false },
    { name: "subjects changed", last: 3, rev: 3, ls: "[]", s: '[["Lab","u"]]', want: true },
  ];
  for (const c of cases) it(c.name, () => expect(needsRead(c.last, c.rev, c.ls, c.s)).toBe(c.want));
});

describe("errorPost", () => {
  it("fills the subject for a control plane and none for self", () => {
    const subjects = { Lab: "user:ada" };
    expect(errorPost("workstation.start", "t", "d", "Lab", subjects).subject).toBe("user:ada");
    expect(errorPost("workstation.start", "t", "d", "self", subjects).subject).toBe("");
    expect(errorPost("workstation.start", "t", "d", "Gone", subjects).subject).toBe("");
  });
});
