// The search view's command: a web search through the back end.
import { bridge, type Bridge } from "@/lib/bridge";

export function createSearchApi({ call }: Bridge = bridge) {
  return {
    searchWeb: (query: string, engine: string) => call<void>("search_web", { query, engine }),
  };
}

export type SearchApi = ReturnType<typeof createSearchApi>;
export const searchApi = createSearchApi();
