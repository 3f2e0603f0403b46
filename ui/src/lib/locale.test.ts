import { beforeEach, describe, expect, it, vi } from "vitest";
import { applyLocale, messageLocale, resetLocaleReloadGuard, resolveLocale, type LocaleEnv } from "./locale";
import { LOCALE_KEY, type StorageLike } from "./storage";

class MemoryStorage implements StorageLike {
  data = new Map<string, string>();
  getItem(key: string) {
    return this.data.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.data.set(key, value);
  }
  removeItem(key: string) {
    this.data.delete(key);
  }
}

/** Storage of a page that may not write (private mode, quota): reads work, writes throw. */
class RefusingStorage extends MemoryStorage {
  setItem(): void {
    throw new DOMException("refused", "QuotaExceededError");
  }
}

/** Storage that accepts writes but loses them (the value never reads back). */
class ForgetfulStorage extends MemoryStorage {
  setItem(): void {}
}

function env(storage: StorageLike | null, languages: string[] = []) {
  const e = { storage, languages, setDocumentLang: vi.fn(), reload: vi.fn() } satisfies LocaleEnv;
  return e;
}

describe("locale selection", () => {
  beforeEach(() => resetLocaleReloadGuard());

  it.each([
    ["pt-BR", [], "pt"],
    ["pt_PT", [], "pt"],
    ["DE", [], "de"],
    ["zh-Hant", [], "zh"],
    ["xx", ["fr-CA", "de"], "fr"],
    ["", ["nl-NL", "ja-JP"], "ja"],
    ["", ["nl"], "en"],
    ["english", [], "en"],
  ])("preference %j with browser %j gives %s", (pref, langs, code) => {
    expect(resolveLocale(pref, langs)).toBe(code);
  });

  it("writes the language tag and stores the code", () => {
    const storage = new MemoryStorage();
    storage.setItem(LOCALE_KEY, "pt");
    const e = env(storage);
    expect(applyLocale("pt-BR", e)).toBe("pt");
    expect(e.setDocumentLang).toHaveBeenCalledWith("pt-BR");
    expect(storage.getItem(LOCALE_KEY)).toBe("pt");
    expect(e.reload).not.toHaveBeenCalled();
  });

  it("reloads once when the code changes, and not again in the same page load", () => {
    const storage = new MemoryStorage();
    const first = env(storage, ["de-DE"]);
    applyLocale("", first);
    expect(first.reload).toHaveBeenCalledTimes(1);
    expect(storage.getItem(LOCALE_KEY)).toBe("de");

    // a later change in the same page load stores the code but does not reload a second time
    applyLocale("fr", first);
    expect(first.reload).toHaveBeenCalledTimes(1);
    expect(messageLocale(storage)).toBe("fr");

    // the reloaded page finds its code stored and stays
    resetLocaleReloadGuard();
    const reloaded = env(storage, ["de-DE"]);
    applyLocale("fr", reloaded);
    expect(reloaded.reload).not.toHaveBeenCalled();
  });

  it("a first start in English stores en without reloading", () => {
    const storage = new MemoryStorage();
    const e = env(storage, ["en-US"]);
    applyLocale("", e);
    expect(storage.getItem(LOCALE_KEY)).toBe("en");
    expect(e.reload).not.toHaveBeenCalled();
  });

  it.each([
    ["refuses writes", new RefusingStorage()],
    ["loses writes", new ForgetfulStorage()],
    ["is missing", null],
  ])("never reloads when storage %s", (_name, storage) => {
    // Every page load of such a page would otherwise see "en" stored and reload again.
    for (let load = 0; load < 3; load++) {
      resetLocaleReloadGuard();
      const e = env(storage, ["ja-JP"]);
      expect(applyLocale("", e)).toBe("ja");
      expect(e.setDocumentLang).toHaveBeenCalledWith("ja-JP");
      expect(e.reload).not.toHaveBeenCalled();
    }
  });

  it("message lookups follow the stored code, case-insensitively, English otherwise", () => {
    const storage = new MemoryStorage();
    expect(messageLocale(storage)).toBe("en");
    storage.setItem(LOCALE_KEY, "KO");
    expect(messageLocale(storage)).toBe("ko");
    storage.setItem(LOCALE_KEY, "klingon");
    expect(messageLocale(storage)).toBe("en");
  });
});
