import { readdirSync } from "node:fs";
import js from "@eslint/js";
import globals from "globals";
import reactHooks from "eslint-plugin-react-hooks";
import tseslint from "typescript-eslint";

// Which way imports may go inside src/ (arrows point down only):
//   types, config  ←  lib  ←  stores  ←  features/<name>  ←  app (and main.tsx)
// A feature never imports another feature; shared test helpers (src/testing) never import a
// feature; only tests and test support import test helpers. Across folders, imports are written
// "@/…" (src/…); a relative import stays in its own folder ("./x", "./sub/x", never "../").
const FEATURES = readdirSync(new URL("./src/features", import.meta.url), { withFileTypes: true })
  .filter((d) => d.isDirectory())
  .map((d) => d.name);

const noParent = {
  regex: "(^|/)\\.\\.(/|$)",
  message: 'Import from another folder as "@/…"; relative imports stay in their own folder.',
};
const banned = (folders, why) => ({
  regex: `^@/(${folders.join("|")})(/|$)`,
  message: why,
});
const noTesting = {
  regex: "^@/(testing|features/[^/]+/testing)(/|$)",
  message: "Test helpers are for tests only.",
};

/** The rule for the files under `dirs`: their banned targets, plus test helpers outside tests. */
function zone(name, dirs, groups) {
  const rule = (patterns) => ["error", { patterns: [noParent, ...patterns] }];
  return [
    {
      name: `imports/${name}`,
      files: dirs.map((d) => `${d}/**/*.{ts,tsx}`),
      rules: { "no-restricted-imports": rule([...groups, noTesting]) },
    },
    {
      name: `imports/${name}/tests`,
      files: dirs.flatMap((d) => [`${d}/**/*.test.{ts,tsx}`, `${d}/**/testing/**/*.{ts,tsx}`]),
      rules: { "no-restricted-imports": rule(groups) },
    },
  ];
}

/** What a feature may not import: app/, or any other feature. */
const featureGroups = (feature) => [
  banned(["app"], "A feature is mounted by app/, never the other way round."),
  {
    regex: `^@/features/(?!${feature}(/|$))`,
    message: `A feature never imports another feature (${feature}); move what both need to stores/ or lib/.`,
  },
];

/** The control panel's tabs; those with a folder of their own get a zone. */
const ALL_TABS = ["pets", "actions", "care", "tasks", "general"];
const CONTROL_PANEL_TABS = ["pets", "actions"];

const layers = [
  ...zone("types", ["src/types"], [banned(["config", "lib", "stores", "features", "app"], "Types import no code.")]),
  ...zone("config", ["src/config"], [banned(["lib", "stores", "features", "app"], "Settings import no code.")]),
  ...zone("lib", ["src/lib"], [banned(["stores", "features", "app"], "lib sits below stores, features and app.")]),
  ...zone("stores", ["src/stores"], [banned(["features", "app"], "Stores sit below the features and app.")]),
  ...zone("testing", ["src/testing"], [banned(["features", "app"], "Shared test helpers know no feature.")]),
  ...FEATURES.flatMap((feature) => zone(`features/${feature}`, [`src/features/${feature}`], featureGroups(feature))),
  // the control panel's tabs in their own folders: a tab imports no other tab
  ...CONTROL_PANEL_TABS.flatMap((tab) =>
    zone(
      `features/control-panel/${tab}`,
      [`src/features/control-panel/${tab}`],
      [
        ...featureGroups("control-panel"),
        {
          regex: `^@/features/control-panel/(${ALL_TABS.filter((t) => t !== tab).join("|")})(/|$)`,
          message: `A tab never imports another tab (${tab}); move what both need to the control panel's shared folders.`,
        },
      ],
    ),
  ),
  ...zone("app", ["src/app"], []),
  {
    // the shared test helpers are test support themselves
    name: "imports/testing/helpers",
    files: ["src/testing/**/*.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        { patterns: [noParent, banned(["features", "app"], "Shared test helpers know no feature.")] },
      ],
    },
  },
  {
    name: "imports/main",
    files: ["src/*.{ts,tsx}"],
    rules: { "no-restricted-imports": ["error", { patterns: [noParent, noTesting] }] },
  },
];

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
          message: "Call the back end through the feature's api module (src/lib/bridge underneath).",
        },
      ],
    },
  },
  ...layers,
  {
    files: ["src/lib/bridge/ipc.ts", "src/**/*.test.ts", "src/testing/**"],
    rules: { "no-restricted-properties": "off" },
  },
  {
    files: ["e2e/**/*.ts", "tests/**/*.ts", "*.config.{ts,js}"],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
  },
);
