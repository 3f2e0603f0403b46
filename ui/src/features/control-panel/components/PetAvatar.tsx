// A pet's picture, or its first letter when it has none or the picture fails to load.
import { useState } from "react";
import { t } from "@/lib/i18n";
import { avatarLetter } from "@/features/control-panel/utils/petItems";

export function PetAvatar({ src, name, className }: { src: string | null; name: string; className?: string }) {
  const [failed, setFailed] = useState<string | null>(null);
  const cls = `control-panel-pet-avatar ${className ?? ""}`.trim();
  if (src === null || failed === src) {
    return (
      <span className={`${cls} is-letter`} role="img" aria-label={t("pets_avatar_aria", { name })}>
        {avatarLetter(name)}
      </span>
    );
  }
  return (
    <img
      className={cls}
      src={src}
      alt={t("pets_avatar_aria", { name })}
      draggable={false}
      onError={() => setFailed(src)}
    />
  );
}
