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
