// The screenshot shortcut: its display form and how a key press becomes an accelerator. The
// stored words are Command, Control, Option and Shift; off a Mac they read Super, Control, Alt.

export const isMacPlatform = (platform: string) => platform.toLowerCase().includes("mac");

/** The accelerator as the user reads it on this platform. */
export function displayAccelerator(accelerator: string | null | undefined, mac: boolean): string {
  return (accelerator ?? "")
    .split("+")
    .map((part) => {
      switch (part) {
        case "CommandOrControl":
        case "CmdOrCtrl":
          return mac ? "Command" : "Control";
        case "Cmd":
        case "Super":
        case "Command":
        case "Meta":
          return mac ? "Command" : "Super";
        case "Ctrl":
          return "Control";
        case "Alt":
        case "Option":
          return mac ? "Option" : "Alt";
        default:
          return part;
      }
    })
    .join("+");
}

/** The needs-modifier hint in the platform's words. */
export function platformModifierText(text: string, mac: boolean): string {
  return mac ? text : text.replace("Command", "Super").replace("Option", "Alt");
}

export interface KeyLike {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export type RecordStep =
  { kind: "cancel" } | { kind: "ignore" } | { kind: "needsModifier" } | { kind: "done"; accelerator: string };

const MODIFIER_KEYS = new Set(["Meta", "OS", "Control", "Alt", "AltGraph", "Shift", "CapsLock", "Fn", "FnLock"]);

function keyName(code: string): string {
  const letter = /^Key([A-Z])$/.exec(code);
  if (letter) return letter[1];
  const digit = /^Digit([0-9])$/.exec(code);
  if (digit) return digit[1];
  return code;
}

/** What one key press does while the recorder listens. */
export function recordKey(e: KeyLike): RecordStep {
  if (e.key === "Escape") return { kind: "cancel" };
  if (MODIFIER_KEYS.has(e.key)) return { kind: "ignore" };
  if (!e.metaKey && !e.ctrlKey && !e.altKey) return { kind: "needsModifier" };
  const parts: string[] = [];
  if (e.metaKey) parts.push("Command");
  if (e.ctrlKey) parts.push("Control");
  if (e.altKey) parts.push("Option");
  if (e.shiftKey) parts.push("Shift");
  parts.push(keyName(e.code));
  return { kind: "done", accelerator: parts.join("+") };
}
