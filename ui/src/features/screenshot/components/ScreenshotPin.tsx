// The pinned selection (route "/screenshot-pin"): the picture in a small window that drags
// anywhere on it and closes with its button.
import { useEffect, useState, type PointerEvent as ReactPointerEvent } from "react";
import { t } from "@/lib/i18n";
import { isScreenshotPayload, screenshotApi, type ScreenshotPayload } from "@/features/screenshot/api";
import "./screenshot.css";

export function ScreenshotPin() {
  const api = screenshotApi;
  const [payload, setPayload] = useState<ScreenshotPayload | null>(null);

  useEffect(() => {
    let alive = true;
    api
      .getScreenshotPayload()
      .then((p) => {
        if (alive && isScreenshotPayload(p)) setPayload(p);
      })
      .catch(() => undefined);
    const off = api.onScreenshotPinPayload((p) => {
      if (isScreenshotPayload(p)) setPayload(p);
    });
    return () => {
      alive = false;
      off();
    };
  }, [api]);

  const onPointerDown = (e: ReactPointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    api.startDragging().catch(() => undefined);
  };

  return (
    <div className="screenshot-pin" onPointerDown={onPointerDown}>
      {payload && (
        <img
          className="screenshot-pin__image"
          src={payload.imageDataUrl}
          alt={t("screenshot_pin_alt")}
          draggable={false}
        />
      )}
      <span className="screenshot-pin__badge">{t("screenshot_pin_badge")}</span>
      <button
        type="button"
        className="screenshot-pin__close"
        aria-label={t("screenshot_pin_close_aria")}
        title={t("screenshot_pin_close_title")}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={() => {
          api.closePinnedScreenshot().catch(() => undefined);
        }}
      >
        <svg width="12" height="12" viewBox="0 0 12 12" stroke="currentColor" strokeWidth="1.8" aria-hidden="true">
          <path d="M2 2l8 8M10 2L2 10" strokeLinecap="round" />
        </svg>
      </button>
    </div>
  );
}
