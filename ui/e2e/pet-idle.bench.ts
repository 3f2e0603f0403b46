// Benchmark: the pet page's main-thread busy time per second while idle clips play (cursor on a
// transparent pixel, no input). Reads Chromium's performance metrics over a quiet window.
// Run from ui/ after `npm run build`: npm run bench:pet  (SECONDS=n changes the window).
import type { CDPSession } from "playwright-core";
import { runBenchmark } from "./harness";
import { attachPetShell, phaseOf, until } from "./petHarness";

async function metrics(cdp: CDPSession): Promise<Record<string, number>> {
  const { metrics } = (await cdp.send("Performance.getMetrics")) as { metrics: { name: string; value: number }[] };
  return Object.fromEntries(metrics.map((m) => [m.name, m.value]));
}

runBenchmark(async (server, browser) => {
  const seconds = Number(process.env.SECONDS_WINDOW ?? process.env.SECONDS ?? 10);
  const page = await browser.context.newPage();
  const pet = await attachPetShell(page);
  await page.goto(`${server.origin}/index.html#/pet`);
  await until(async () => (await phaseOf(page)) === "waitingBoot");
  await pet.startupReady();
  await until(async () => (await phaseOf(page)) === "visible");
  await until(() => pet.shell.calls("save_pet_position").length === 1);
  await new Promise((ok) => setTimeout(ok, 1500)); // let the entrance and first decodes settle

  const cdp = await browser.context.newCDPSession(page);
  await cdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const polls0 = pet.shell.calls("get_mouse_position").length;
  const a = await metrics(cdp);
  await new Promise((ok) => setTimeout(ok, seconds * 1000));
  const b = await metrics(cdp);
  const polls = pet.shell.calls("get_mouse_position").length - polls0;
  const per = (name: string) => ((b[name] - a[name]) * 1000) / seconds;
  const wall = b.Timestamp - a.Timestamp;
  console.log(`pet page idle, ${seconds} s window (${wall.toFixed(2)} s measured):`);
  console.log(`  main-thread busy (TaskDuration): ${per("TaskDuration").toFixed(1)} ms/s`);
  console.log(
    `    script ${per("ScriptDuration").toFixed(1)} ms/s, layout ${per("LayoutDuration").toFixed(2)} ms/s, style ${per("RecalcStyleDuration").toFixed(2)} ms/s`,
  );
  console.log(
    `  cursor polls: ${(polls / seconds).toFixed(1)}/s; layouts ${((b.LayoutCount - a.LayoutCount) / seconds).toFixed(2)}/s; style recalcs ${((b.RecalcStyleCount - a.RecalcStyleCount) / seconds).toFixed(2)}/s`,
  );

  // Reference: the same cursor poll, alone, from an empty document through the fake bridge.
  const blank = await browser.context.newPage();
  const shell = await attachPetShell(blank);
  await blank.route("**/__blank__", (r) =>
    r.fulfill({ status: 200, contentType: "text/html", body: "<!doctype html><title>blank</title>" }),
  );
  await blank.goto(`${server.origin}/__blank__`);
  await blank.evaluate(() => {
    const ipc = (window as unknown as { __TOVALIN_IPC__: { invoke(c: string): Promise<unknown> } }).__TOVALIN_IPC__;
    let inFlight = false;
    const frame = () => {
      if (!inFlight) {
        inFlight = true;
        void ipc.invoke("get_mouse_position").finally(() => (inFlight = false));
      }
      requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  });
  await new Promise((ok) => setTimeout(ok, 1000));
  const refCdp = await browser.context.newCDPSession(blank);
  await refCdp.send("Performance.enable", { timeDomain: "threadTicks" });
  const ra = await metrics(refCdp);
  await new Promise((ok) => setTimeout(ok, seconds * 1000));
  const rb = await metrics(refCdp);
  const refPolls = shell.shell.calls("get_mouse_position").length;
  console.log(
    `  reference, the poll loop alone in an empty document: ${(((rb.TaskDuration - ra.TaskDuration) * 1000) / seconds).toFixed(1)} ms/s ` +
      `(${(refPolls / (seconds + 1)).toFixed(1)} polls/s)`,
  );
});
