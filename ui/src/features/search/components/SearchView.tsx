// Test view reached only by setting "#/search" by hand: a web search through the back end.
import { useState, type FormEvent } from "react";
import { t } from "@/lib/i18n";
import { usePreferences } from "@/stores/preferences/store";
import { searchApi } from "@/features/search/api";

export function SearchView() {
  const engine = usePreferences((s) => s.prefs.searchEngine);
  const [query, setQuery] = useState("");

  const submit = (e: FormEvent) => {
    e.preventDefault();
    searchApi.searchWeb(query, engine).catch((err: unknown) => console.error("[tovalin] search failed", err));
  };

  return (
    <main className="test-view">
      <h1>{t("search_page_title")}</h1>
      <form onSubmit={submit}>
        <input
          className="test-view__input"
          value={query}
          placeholder={t("search_page_placeholder")}
          onChange={(e) => setQuery(e.target.value)}
        />
        <button type="submit">{t("search_page_go", { engine })}</button>
      </form>
      <a href="#/pet">{t("nav_back_pet")}</a>
    </main>
  );
}
