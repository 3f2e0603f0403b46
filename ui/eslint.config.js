import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

export default tseslint.config(
  { ignores: ["dist", "node_modules"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ["src/**/*.{ts,tsx}"],
    languageOptions: { globals: globals.browser },
    plugins: { "react-hooks": reactHooks },
    rules: {
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "warn",
      // Only the bridge module touches the native bridge object.
      "no-restricted-properties": [
        "error",
        {
          object: "window",
          property: "__TOVALIN_IPC__",
          message: "Use src/bridge (invokeCommand, listenEvent, backend).",
        },
      ],
    },
  },
  {
    files: ["src/bridge/ipc.ts", "src/**/*.test.ts"],
    rules: { "no-restricted-properties": "off" },
  },
  {
    files: ["e2e/**/*.ts", "*.config.{ts,js}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
