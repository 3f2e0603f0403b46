import { defineConfig } from "vitest/config";
import { srcDir } from "./vite.config";

// Pages in Debian's Chromium against the built ui/dist (run `npm run build` first).
export default defineConfig({
  resolve: { alias: { "@": srcDir } },
  test: {
    include: ["e2e/**/*.spec.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
