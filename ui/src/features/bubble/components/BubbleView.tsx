// The bubble page (route "/bubble"): what the pet says, sized to its text, with a dismiss
// button. The window's size follows the bubble's layout box (not the entrance animation's
// scaled one) once the fonts are ready, and again whenever that box changes.
import { useEffect, useLayoutEffect, useRef, useState } from "react";
import { t } from "@/lib/i18n";
import { bubbleApi, type BubbleApi, type BubbleMessage } from "@/features/bubble/api";
import { ACK_KEYS, ackIndex } from "@/features/bubble/utils/ack";
import "./bubble.css";

/** Free frame around the bubble on every side, in logical pixels. */
export const BUBBLE_FRAME = 16;

export function BubbleView() {
  const api = bubbleApi;
  const [message, setMessage] = useState<BubbleMessage | null>(null);

  useEffect(() => {
    let heard = false;
    const off = api.onBubbleMessage((m) => {
      if (!m || typeof m.text !== "string") return;
      heard = true;
      setMessage({ id: m.id, text: m.text });
    });
    api
      .getPetBubbleMessage()
      .then((m) => {
        if (!heard && m && typeof m.text === "string") setMessage({ id: m.id, text: m.text });
      })
      .catch(() => undefined);
    return off;
  }, [api]);

  if (!message) return <div className="bubble-page" />;
  return (
    <div className="bubble-page">
      <Bubble key={String(message.id)} message={message} api={api} />
    </div>
  );
}

function Bubble({ message, api }: { message: BubbleMessage; api: BubbleApi }) {
  const ref = useRef<HTMLDivElement | null>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    let last = "";
    let live = true;
    const fit = () => {
      if (!live) return;
      // offsetWidth/Height: the layout box, untouched by the entrance's scale transform
      const width = Math.ceil(el.offsetWidth) + 2 * BUBBLE_FRAME;
      const height = Math.ceil(el.offsetHeight) + 2 * BUBBLE_FRAME;
      const key = `${width}x${height}`;
      if (key === last) return;
      last = key;
      api.fitPetBubble(width, height).catch(() => undefined);
    };
    const observer = new ResizeObserver(() => void document.fonts.ready.then(fit));
    void document.fonts.ready.then(() => {
      fit();
      observer.observe(el);
    });
    return () => {
      live = false;
      observer.disconnect();
    };
  }, [api, message]);

  const ack = t(ACK_KEYS[ackIndex(String(message.id))]);
  return (
    <div ref={ref} className="bubble" role="status" data-id={String(message.id)}>
      <div className="bubble-text">{message.text}</div>
      <button
        type="button"
        className="bubble-dismiss"
        aria-label={t("bubble_dismiss_aria")}
        title={t("bubble_dismiss_title")}
        onPointerDown={(e) => e.stopPropagation()}
        onClick={() => void api.hidePetBubble().catch(() => undefined)}
      >
        {ack}
      </button>
    </div>
  );
}

export default BubbleView;
