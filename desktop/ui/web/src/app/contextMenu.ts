// The web view's own right-click menu (Back, Reload, Inspect Element, Insert
// Emoji) is not this app's: a right-click opens it nowhere but in a plain
// text field, where cut, copy and paste are what a person wants. The
// terminal's hidden text area is no such field.

/** Whether a right-click on target keeps the web view's menu. */
export function keepsWebMenu(target: EventTarget | null): boolean {
  const el = target as (Element & { isContentEditable?: boolean }) | null;
  if (!el || typeof el.closest !== "function") return false;
  if (el.closest(".xterm")) return false;
  if (el.tagName === "TEXTAREA") return true;
  if (el.tagName === "INPUT") {
    const type = (el as HTMLInputElement).type;
    return ["text", "search", "url", "email", "password", "number", "tel", ""].includes(type);
  }
  return el.isContentEditable === true;
}

/** Stops the web view's menu outside text fields; returns the undo. */
export function suppressWebMenu(target: Pick<Window, "addEventListener" | "removeEventListener">): () => void {
  const onMenu = (e: Event) => {
    if (!keepsWebMenu(e.target)) e.preventDefault();
  };
  target.addEventListener("contextmenu", onMenu);
  return () => target.removeEventListener("contextmenu", onMenu);
}
