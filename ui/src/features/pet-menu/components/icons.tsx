// The menu's 16 px line icons.
const PATHS = {
  search: "M7 12.5a5.5 5.5 0 1 0 0-11 5.5 5.5 0 0 0 0 11Zm4-1.5 3.5 3.5",
  cog: "M8 10.5a2.5 2.5 0 1 0 0-5 2.5 2.5 0 0 0 0 5ZM8 1v2m0 10v2M1 8h2m10 0h2M3 3l1.5 1.5m7 7L13 13M3 13l1.5-1.5m7-7L13 3",
  play: "M5 3.5v9l7-4.5-7-4.5Z",
  chevron: "M6 3.5 10.5 8 6 12.5",
  ghost: "M3 14V7a5 5 0 0 1 10 0v7l-2-1.5L9.5 14 8 12.5 6.5 14 5 12.5 3 14Zm3-7.5h.01M10 6.5h.01",
  sparkles: "M8 1.5 9.3 6.7 14.5 8 9.3 9.3 8 14.5 6.7 9.3 1.5 8l5.2-1.3L8 1.5Z",
  scale: "M9.5 2.5h4v4m0-4L9 7M6.5 13.5h-4v-4m0 4L7 9",
  "eye-off":
    "M2 2l12 12M6.6 6.6a2 2 0 0 0 2.8 2.8M4.2 4.3C2.6 5.3 1.5 8 1.5 8s2.5 5 6.5 5c1.3 0 2.4-.4 3.4-1M7 3.1c.3 0 .7-.1 1-.1 4 0 6.5 5 6.5 5s-.5 1-1.4 2.1",
  camera: "M2 5h2.5L6 3h4l1.5 2H14v8H2V5Zm6 6a2 2 0 1 0 0-4 2 2 0 0 0 0 4Z",
  exit: "M6 2.5H3v11h3M10.5 5 13.5 8l-3 3M13.5 8H6",
} as const;

export type IconName = keyof typeof PATHS;

export function Icon({ name }: { name: IconName }) {
  return (
    <svg
      className="pet-menu-icon"
      width="16"
      height="16"
      viewBox="0 0 16 16"
      fill="none"
      stroke="currentColor"
      strokeWidth="1.4"
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d={PATHS[name]} />
    </svg>
  );
}
