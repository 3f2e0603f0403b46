// @vitest-environment node
// The lint step's import rules (eslint.config.js), checked on small sources placed as if they
// were files of the tree: a feature importing another feature fails the lint step.
import { resolve } from "node:path";
import { ESLint } from "eslint";
import { beforeAll, describe, expect, it } from "vitest";

const root = resolve(__dirname, "..");
const eslint = new ESLint({ cwd: root });

async function restrictedImports(file: string, from: string): Promise<string[]> {
  const source = `import * as m from "${from}";\nexport const used = m;\n`;
  const [result] = await eslint.lintText(source, { filePath: resolve(root, file) });
  return result.messages.filter((m) => m.ruleId === "no-restricted-imports").map((m) => m.message);
}

describe("import boundaries", () => {
  // the first lint loads the whole configuration (and its parsers); a busy machine takes its time
  beforeAll(() => restrictedImports("src/lib/trace.ts", "@/lib/time").then(() => undefined), 120_000);

  it.each([
    ["src/features/search/components/View.tsx", "@/features/pet/api", /never imports another feature/],
    ["src/features/pet/controller/unit.ts", "@/features/search/api", /never imports another feature/],
    ["src/features/pet/controller/unit.test.ts", "@/features/catalog/api", /never imports another feature/],
    ["src/features/pet/controller/unit.ts", "../../search/api", /relative imports stay in their own folder/],
    ["src/features/pet/utils/clips.ts", "@/app/routes", /mounted by app/],
    ["src/stores/preferences/store.ts", "@/features/pet/api", /below the features/],
    ["src/lib/trace.ts", "@/stores/preferences/store", /lib sits below/],
    ["src/types/index.ts", "@/lib/bridge", /import no code/],
    ["src/config/index.ts", "@/stores/preferences/defaults", /import no code/],
    ["src/testing/fakeTime.ts", "@/features/pet/api", /know no feature/],
    ["src/features/pet/components/PetView.tsx", "@/testing/fakeTime", /for tests only/],
    ["src/stores/startup/api.ts", "@/testing/async", /for tests only/],
    ["src/features/control-panel/actions/components/List.tsx", "@/features/control-panel/pets/utils/x", /another tab/],
    [
      "src/features/control-panel/pets/components/PetsTab.tsx",
      "@/features/control-panel/actions/utils/actions",
      /another tab/,
    ],
    [
      "src/features/control-panel/pets/utils/pets.test.ts",
      "@/features/control-panel/actions/stores/actions",
      /another tab/,
    ],
    ["src/features/control-panel/actions/utils/actions.ts", "@/features/pet/utils/clips", /another feature/],
  ])("%s may not import %s", async (file, from, why) => {
    const messages = await restrictedImports(file, from);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toMatch(why);
  });

  it.each([
    ["src/features/pet/controller/unit.ts", "@/features/pet/utils/clips"],
    ["src/features/pet/controller/unit.ts", "./clipPlayer"],
    ["src/features/search/components/View.tsx", "@/stores/preferences/store"],
    ["src/features/search/api/index.ts", "@/lib/bridge"],
    ["src/stores/preferences/store.ts", "@/lib/locale"],
    ["src/lib/windows.ts", "@/types"],
    ["src/app/views.tsx", "@/features/pet/components/PetView"],
    ["src/main.tsx", "./app/App"],
    ["src/features/pet/controller/unit.test.ts", "@/testing/fakeTime"],
    ["src/features/pet/testing/harness.ts", "@/testing/recorder"],
    ["src/testing/recorder.ts", "@/testing/async"],
    ["src/features/control-panel/pets/components/PetsTab.tsx", "@/features/control-panel/components/AdoptionBlock"],
    ["src/features/control-panel/actions/components/ActionsArea.tsx", "@/features/control-panel/utils/petItems"],
    ["src/features/control-panel/components/ControlPanelFrame.tsx", "@/features/control-panel/pets/components/PetsTab"],
  ])("%s may import %s", async (file, from) => {
    expect(await restrictedImports(file, from)).toEqual([]);
  });
});
