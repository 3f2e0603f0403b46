// Benchmark: one checkbox click in the tasks tab with 5,000 tasks (each with a due time), from
// the click to the row drawn done and laid out, in the control panel under the fake bridge.
// Run from ui/ after `npm run build`: npm run bench:tasks  (TASKS=n changes the list).
import { defaultPreferences } from "../src/stores/preferences/defaults";
import { FakeShell, READY_SNAPSHOT, runBenchmark } from "./harness";

runBenchmark(async (server, browser) => {
  const count = Number(process.env.TASKS ?? 5000);
  const due = Date.UTC(2026, 11, 24, 9, 0);
  const tasks = Array.from({ length: count }, (_, i) => ({
    id: `t${i}`,
    title: `Task ${i}`,
    note: "",
    dueAtMs: due,
    enabled: true,
    done: false,
    createdAtMs: count - i,
  }));
  const shell = new FakeShell()
    .reply("get_pet_library_snapshot", () => READY_SNAPSHOT)
    .reply("get_preferences", () => ({ ...defaultPreferences, locale: "en", tasks }))
    .reply("get_account_state", () => ({ status: "signedOut" }))
    .reply("replace_tasks", () => null);
  const page = await browser.context.newPage();
  await shell.attach(page, "control-panel");
  await page.goto(`${server.origin}/index.html#/tasks`);
  await page.locator(`[data-task=t${count - 1}]`).waitFor();

  // The list each click sends is answered inside the page, once the bridge has written it
  // out as the app's would: the figure is the page's work, not the test bridge's transport.
  await page.evaluate(() => {
    type Handler = { postMessage(text: string): Promise<string> };
    const handler = (window as unknown as { webkit: { messageHandlers: { tovalin: Handler } } }).webkit.messageHandlers
      .tovalin;
    const post = handler.postMessage.bind(handler);
    handler.postMessage = (text) =>
      text.slice(0, 80).includes('"replace_tasks"')
        ? Promise.resolve(JSON.stringify({ ok: true, value: null }))
        : post(text);
  });
  const times: number[] = [];
  for (let i = 0; i < 11; i++) {
    const id = `t${Math.floor(count / 2) + i}`;
    times.push(
      await page.evaluate(async (id) => {
        const box = document.querySelector<HTMLInputElement>(`[data-task=${id}] input[type=checkbox]`)!;
        const start = performance.now();
        box.click();
        while (!document.querySelector(`[data-task=${id}].is-done`)) await Promise.resolve();
        void document.body.offsetHeight; // the layout of the change
        return performance.now() - start;
      }, id),
    );
  }
  times.sort((a, b) => a - b);
  console.log(
    `tasks tab, ${count} tasks: checkbox click to the row drawn done, median ${times[5].toFixed(1)} ms ` +
      `(min ${times[0].toFixed(1)}, max ${times[10].toFixed(1)}) over 11 clicks`,
  );
});
