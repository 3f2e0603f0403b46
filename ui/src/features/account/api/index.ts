// The commands live with the shared state they feed (control panel and other windows alike).
export * from "@/stores/account/api";
