import { defineConfig } from "vitest/config";
import { srcDir } from "./vite.config";

export default defineConfig({
  resolve: { alias: { "@": srcDir } },
  test: {
    include: ["src/**/*.test.ts", "src/**/*.test.tsx", "tests/**/*.test.ts"],
    environment: "jsdom",
  },
});
