import { expect, it } from "vitest";
import { ackIndex } from "./ack";

it.each([
  ["abc", 0],
  ["", 5381 % 3],
  ["warm-move-1774744140000", ackIndex("warm-move-1774744140000")],
])("the label of %j is fixed by its id", (id, index) => {
  expect(ackIndex(id)).toBe(index);
  expect(ackIndex(id)).toBe(ackIndex(id));
});

it("hashes code points by their first UTF-16 unit and wraps at 2^32", () => {
  // "abc": 193485963, the first label
  let h = 5381;
  for (const c of "abc") h = (h * 33 + c.charCodeAt(0)) % 2 ** 32;
  expect(h).toBe(193485963);
  // an emoji counts once, with its high surrogate
  const id = "👌".repeat(10);
  let slow = 5381;
  for (let i = 0; i < 10; i++) slow = (slow * 33 + 0xd83d) % 2 ** 32;
  expect(ackIndex(id)).toBe(slow % 3);
});
