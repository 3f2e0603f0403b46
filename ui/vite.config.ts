import { readFile } from "node:fs/promises";
import { fileURLToPath } from "node:url";
import { defineConfig, type Plugin } from "vite";
import react from "@vitejs/plugin-react";

const logoSource = fileURLToPath(new URL("./src/brand/title-logo.svg", import.meta.url));
/** Pages import across folders as "@/…" (src/…); see eslint.config.js for which way imports may go. */
export const srcDir = fileURLToPath(new URL("./src", import.meta.url));

// The title logo is drawn as SVG (src/brand/title-logo.svg) and rasterised here to the fixed path
// /brand/title-logo.webp: 2172 × 724, lossy colour with a separate lossless alpha plane.
async function renderTitleLogo(): Promise<Buffer> {
  const sharp = (await import("sharp")).default;
  return sharp(await readFile(logoSource))
    .resize(2172, 724)
    .ensureAlpha()
    .webp({ quality: 90, alphaQuality: 100 })
    .toBuffer();
}

// The default window icon is the logo's mascot alone (the square around it), 32 × 32 RGBA PNG
// at /brand/window-icon.png; the native side compiles it in with the pages.
async function renderWindowIcon(): Promise<Buffer> {
  const sharp = (await import("sharp")).default;
  return sharp(await readFile(logoSource))
    .extract({ left: 60, top: 75, width: 560, height: 560 })
    .resize(32, 32)
    .ensureAlpha()
    .png()
    .toBuffer();
}

function titleLogo(): Plugin {
  return {
    name: "tovalin-title-logo",
    async generateBundle() {
      this.emitFile({ type: "asset", fileName: "brand/title-logo.webp", source: await renderTitleLogo() });
      this.emitFile({ type: "asset", fileName: "brand/window-icon.png", source: await renderWindowIcon() });
    },
    configureServer(server) {
      server.middlewares.use("/brand/title-logo.webp", (_req, res, next) => {
        renderTitleLogo().then((body) => {
          res.setHeader("Content-Type", "image/webp");
          res.end(body);
        }, next);
      });
    },
  };
}

export default defineConfig({
  plugins: [react(), titleLogo()],
  // Compile-time constants, so that a build without a DSN leaves the crash reporter out entirely.
  define: {
    __TOVALIN_SENTRY_DSN__: JSON.stringify((process.env.TOVALIN_SENTRY_DSN ?? "").trim()),
    __TOVALIN_WEB_ORIGIN__: JSON.stringify(process.env.TOVALIN_WEB_ORIGIN || "https://tovalin.app"),
    __TOVALIN_FREE_PET_ID__: JSON.stringify((process.env.TOVALIN_FREE_PET_ID ?? "").trim()),
  },
  resolve: { alias: { "@": srcDir } },
  base: "/",
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsInlineLimit: 0,
    target: "es2021",
  },
  // The message tables live in ../locales, shared with the back end.
  server: { host: "127.0.0.1", port: 1420, strictPort: true, fs: { allow: [".."] } },
});
