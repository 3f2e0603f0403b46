// The pages' crash reporter. It is only loaded and started when the build compiled in a DSN;
// without one nothing is sent and the client is not even part of the bundle.
import { APP_RELEASE, SENTRY_DSN } from "@/config";

export async function startCrashReporting(): Promise<void> {
  if (!SENTRY_DSN) return;
  try {
    const Sentry = await import("@sentry/react");
    Sentry.init({
      dsn: SENTRY_DSN,
      environment: "production",
      release: APP_RELEASE,
      integrations: [Sentry.browserTracingIntegration(), Sentry.replayIntegration()],
      tracesSampleRate: 0.1,
      replaysSessionSampleRate: 0,
      replaysOnErrorSampleRate: 0.1,
      // personal data is not sent
      dataCollection: { userInfo: false, cookies: false, httpHeaders: false, httpBodies: [], urlQueryParams: false },
    });
  } catch (err) {
    console.error("[tovalin] crash reporting unavailable", err);
  }
}

export interface WarningReport {
  message: string;
  tags: Record<string, string>;
  context: Record<string, unknown>;
  /** Written to the console instead when the build has no crash-report address. */
  fallbackLine: string;
  /** The name of the context group (defaults to "details"). */
  contextName?: string;
}

/** Sends a warning to the crash-report service; without a DSN writes its console line instead. */
export async function reportWarning(report: WarningReport): Promise<void> {
  if (!SENTRY_DSN) {
    console.warn(report.fallbackLine);
    return;
  }
  try {
    const Sentry = await import("@sentry/react");
    Sentry.captureMessage(report.message, {
      level: "warning",
      tags: report.tags,
      contexts: { [report.contextName ?? "details"]: report.context },
    });
  } catch (err) {
    console.error("[tovalin] crash reporting unavailable", err);
  }
}
