// Page-test harness: serves the built pages from a local static server and drives Debian's
// Chromium with playwright-core. Pages run either under the browser mock (no bridge) or under a
// fake native side: the shell's own bridge script installs `__TOVALIN_IPC__`, and its messages
// are answered by replies that each test scripts.
import { mkdtempSync, readFileSync, existsSync, rmSync, readdirSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize, resolve } from "node:path";
import type { AddressInfo } from "node:net";
import { chromium, type BrowserContext, type Page } from "playwright-core";

export const DIST = resolve(__dirname, "../dist");
const LOCALES_DIR = resolve(__dirname, "../../locales");
const BRIDGE_SCRIPT = resolve(__dirname, "../../src/platform/gtk/bridge_script.hpp");

/** The policy the app sends with its pages: no inline scripts. */
export const PAGE_CSP =
  "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; " +
  "img-src 'self' asset: data: blob: https:; font-src 'self' data:; connect-src 'self' asset: https: ipc:; " +
  "media-src 'self' asset: https: blob:; object-src 'none'; base-uri 'self'; frame-ancestors 'none'";

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
  ".webp": "image/webp",
};

export interface StaticServer {
  origin: string;
  close(): Promise<void>;
}

export async function startStaticServer(root = DIST): Promise<StaticServer> {
  if (!existsSync(join(root, "index.html"))) throw new Error(`no built pages in ${root}: run npm run build`);
  const server: Server = createServer((req, res) => {
    const path = normalize(decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname));
    if (path === "/favicon.ico") {
      // the browser asks on its own; the pages have none
      res.writeHead(204).end();
      return;
    }
    const file = join(root, path === "/" ? "index.html" : path);
    if (!file.startsWith(root) || !existsSync(file)) {
      res.writeHead(404).end();
      return;
    }
    const headers: Record<string, string> = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" };
    if (file.endsWith(".html")) headers["Content-Security-Policy"] = PAGE_CSP;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, "127.0.0.1", ok));
  const { port } = server.address() as AddressInfo;
  return {
    origin: `http://127.0.0.1:${port}`,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

export interface Browser {
  context: BrowserContext;
  close(): Promise<void>;
}

/** Debian's Chromium with a fresh profile; `locale` sets the browser's preferred language. */
export async function launchBrowser(locale = "en-US"): Promise<Browser> {
  const profile = mkdtempSync(join(tmpdir(), "tovalin-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TOVALIN_CHROMIUM ?? "/usr/bin/chromium",
    headless: true,
    locale,
    chromiumSandbox: false,
    args: [
      "--no-sandbox",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
    ],
  });
  return {
    context,
    close: async () => {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** Collects what a page reports as broken: script errors, console errors (CSP violations, 404s). */
/** A benchmark's run: the built pages served and a browser, both closed however it ends. */
export function runBenchmark(body: (server: StaticServer, browser: Browser) => Promise<void>): void {
  void (async () => {
    const server = await startStaticServer();
    const browser = await launchBrowser();
    try {
      await body(server, browser);
    } finally {
      await browser.close();
      await server.close();
    }
  })().catch((err: unknown) => {
    console.error(err);
    process.exit(1);
  });
}

/** The start-up snapshot of a finished start with no pets and nobody signed in. */
export const READY_SNAPSHOT = {
  ready: true,
  pets: [],
  sessionStatus: "signedOut",
  petListOk: false,
  petListError: null,
  networkTasks: [],
};

export function watchProblems(page: Page): string[] {
  const problems: string[] = [];
  page.on("pageerror", (e) => problems.push(`pageerror: ${e.message}`));
  page.on("console", (m) => {
    if (m.type() === "error") problems.push(`console: ${m.text()}`);
  });
  return problems;
}

/** Counts page loads in this tab (a reload keeps the tab's session storage). */
export async function countLoads(page: Page): Promise<void> {
  await page.addInitScript(() => {
    sessionStorage.setItem("test-loads", String(Number(sessionStorage.getItem("test-loads") ?? "0") + 1));
  });
}

export function loadsOf(page: Page): Promise<number> {
  return page.evaluate(() => Number(sessionStorage.getItem("test-loads") ?? "0"));
}

type Table = Record<string, string>;
const tables = new Map<string, Table>();
function table(code: string): Table {
  if (!tables.has(code)) {
    const file = join(LOCALES_DIR, `${code}.json`);
    tables.set(code, existsSync(file) ? (JSON.parse(readFileSync(file, "utf8")) as Table) : {});
  }
  return tables.get(code)!;
}

/** What the pages should show for a key: the locale's text, English, else the key itself. */
export function expectedMessage(code: string, key: string, params: Record<string, string> = {}): string {
  const text = table(code)[key] ?? table("en")[key];
  if (text === undefined) return key;
  return text.replace(/\{(\w+)\}/g, (whole, name: string) => params[name] ?? whole);
}

export function bundledLocaleCodes(): string[] {
  return existsSync(LOCALES_DIR)
    ? readdirSync(LOCALES_DIR)
        .filter((f) => f.endsWith(".json"))
        .map((f) => f.slice(0, 2))
    : [];
}

// ---- the fake native bridge ----

export interface Invocation {
  label: string;
  cmd: string;
  args: Record<string, unknown>;
}

type Reply = (args: Record<string, unknown>, label: string) => unknown;

/** Thrown by a scripted reply to make the command fail with exactly this value. */
export class CommandError {
  constructor(readonly value: unknown) {}
}

/**
 * The native side of the fake bridge: one per test, shared by every page attached to it (as the
 * back end is shared by every window). Replies are scripted per command name.
 */
export class FakeShell {
  readonly invocations: Invocation[] = [];
  private readonly replies = new Map<string, Reply>();
  private readonly pages = new Map<Page, string>();

  reply(cmd: string, fn: Reply): this {
    this.replies.set(cmd, fn);
    return this;
  }

  calls(cmd: string, label?: string): Invocation[] {
    return this.invocations.filter((i) => i.cmd === cmd && (label === undefined || i.label === label));
  }

  /** Installs the bridge into a page (before its first navigation) as the window `label`. */
  async attach(page: Page, label: string): Promise<void> {
    this.pages.set(page, label);
    await page.exposeBinding("__tovalinFakeInvoke", async (_source, cmd: string, args: Record<string, unknown>) => {
      this.invocations.push({ label, cmd, args });
      const fn = this.replies.get(cmd);
      try {
        return { ok: true, value: fn ? await fn(args, label) : null };
      } catch (err) {
        return { ok: false, value: err instanceof CommandError ? err.value : String(err) };
      }
    });
    await page.addInitScript(installFakeMessageHandler);
    await page.addInitScript({ content: shellBridgeScript(label) });
  }

  /** Sends an event the way the back end does: to every window, or to the one labelled. */
  async emit(event: string, payload: unknown, label?: string): Promise<void> {
    for (const [page, pageLabel] of this.pages) {
      if (label !== undefined && label !== pageLabel) continue;
      await page.evaluate(([e, p]) => window.__TOVALIN_IPC__?.dispatch(e as string, p), [event, payload] as const);
    }
  }
}

/**
 * The shell's own document-start script (the page side of the bridge), taken from the native
 * sources so that the tests run exactly the code the app injects. Only the message handler it
 * posts to is faked here.
 */
function shellBridgeScript(label: string): string {
  const source = readFileSync(BRIDGE_SCRIPT, "utf8");
  const match = /R"JS\(([\s\S]*?)\)JS"/.exec(source);
  if (!match) throw new Error(`no bridge script in ${BRIDGE_SCRIPT}`);
  return match[1].replace("__TOVALIN_LABEL__", JSON.stringify(label)).replace("__TOVALIN_SPRITES__", "false");
}

/** Runs in the page before the bridge script: the native message handler, backed by the test. */
function installFakeMessageHandler(): void {
  type Binding = (cmd: string, args: unknown) => Promise<{ ok: boolean; value: unknown }>;
  const send = (window as unknown as { __tovalinFakeInvoke: Binding }).__tovalinFakeInvoke;
  const tovalin = {
    postMessage(text: string): Promise<string> {
      const { cmd, args } = JSON.parse(text) as { cmd: string; args: unknown };
      return send(cmd, args).then((reply) => JSON.stringify(reply));
    },
  };
  Object.defineProperty(window, "webkit", { value: { messageHandlers: { tovalin } } });
}

declare global {
  interface Window {
    __TOVALIN_IPC__?: { dispatch(event: string, payload: unknown): void };
  }
}
