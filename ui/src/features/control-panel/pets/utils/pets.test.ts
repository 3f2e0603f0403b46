import { describe, expect, it } from "vitest";
import { petItem as item } from "@/features/control-panel/testing/petItems";
import {
  dateFieldText,
  isDismissed,
  listedPages,
  pageCount,
  parseDateField,
  profileDraft,
  readDismissedIds,
  sleepMinutesText,
  sleepSecondsOf,
} from "./pets";

describe("grid pages", () => {
  it.each([
    [1, 20, [1, 2, 3, 4, 5, "…", 20]],
    [10, 20, [1, "…", 9, 10, 11, "…", 20]],
    [20, 20, [1, "…", 16, 17, 18, 19, 20]],
    [4, 7, [1, 2, 3, 4, 5, 6, 7]],
    [1, 1, [1]],
    [5, 8, [1, "…", 4, 5, 6, "…", 8]],
  ])("page %i of %i lists %j", (current, count, pages) => {
    expect(listedPages(current, count)).toEqual(pages);
  });

  it.each([
    [0, 1],
    [12, 1],
    [13, 2],
    [24, 2],
    [25, 3],
  ])("%i pets make %i pages", (pets, pages) => expect(pageCount(pets)).toBe(pages));
});

describe("sleep time", () => {
  it.each([
    ["2.5", 150],
    ["0", 5],
    ["1000", 18_000],
    [" 1.5 ", 90],
    ["-3", 5],
    ["abc", null],
    ["", null],
    ["   ", null],
    ["Infinity", null],
  ])("%j minutes store %s seconds", (text, seconds) => expect(sleepSecondsOf(text)).toBe(seconds));

  it.each([
    [90, "1.5"],
    [300, "5"],
    [5, "0.1"],
    [18_000, "300"],
  ])("%i seconds show %s", (seconds, text) => expect(sleepMinutesText(seconds)).toBe(text));
});

describe("profile dates", () => {
  it.each([
    ["2024-03-07", new Date(2024, 2, 7).getTime()],
    [
      "0999-12-31",
      (() => {
        const d = new Date(999, 11, 31);
        d.setFullYear(999);
        return d.getTime();
      })(),
    ],
    ["2024-3-07", null],
    ["2024-03-7", null],
    ["24-03-07", null],
    ["2024-02-30", null],
    ["2024-13-01", null],
    ["", null],
    ["2024-03-07T00:00", null],
  ])("%j reads %s", (text, ms) => expect(parseDateField(text)).toBe(ms));

  it("the field text of a time is its local day, and reads back as local midnight", () => {
    const ms = new Date(2023, 0, 5, 18, 30).getTime();
    expect(dateFieldText(ms)).toBe("2023-01-05");
    expect(parseDateField(dateFieldText(ms))).toBe(new Date(2023, 0, 5).getTime());
  });

  it("the draft: species dog or cat, sex only male or female, today when the pet has no creation time", () => {
    const today = new Date(2025, 5, 1, 9).getTime();
    expect(profileDraft(item({ species: "dog", sex: "female", breed: " corgi " }), today)).toEqual({
      name: "Mochi",
      species: "dog",
      breed: "corgi",
      sex: "female",
      since: "2025-06-01",
    });
    const created = new Date(2022, 1, 3).getTime();
    const d = profileDraft(
      item({ species: "rabbit", sex: "unknown", local: { petId: "p1", createdAtMs: created } }),
      today,
    );
    expect([d.species, d.sex, d.since]).toEqual(["cat", "", "2022-02-03"]);
  });
});

describe("dismissed announcements", () => {
  it.each([
    [null, []],
    ['["a","b"]', ["a", "b"]],
    ["not json", []],
    ['{"a":1}', []],
    ['["a",""]', []],
    ['["a",3]', []],
    ["[]", []],
  ])("%j reads %j", (stored, ids) => expect(readDismissedIds(stored)).toEqual(ids));

  it("a blank id counts as dismissed", () => {
    expect(isDismissed(" ", [])).toBe(true);
    expect(isDismissed("x", [])).toBe(false);
    expect(isDismissed("x", ["x"])).toBe(true);
  });
});
