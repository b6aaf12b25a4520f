import { germanDate, readGermanDate, readTime } from "./dateInput";
import { describe, expect, it } from "vitest";
import { formatDateTime, formatMoney, formatSequence, formatTime, parseDbTime } from ".";

// One table for every display function; the same rows are seeded and read in the real window.
// Times are read in Europe/Berlin: a UTC zone would let a time misread as local pass.
describe("display functions", () => {
  it("run in Central European time", () => {
    expect(new Date("2025-01-15T12:00:00Z").getTimezoneOffset()).toBe(-60);
    expect(new Date("2025-07-15T12:00:00Z").getTimezoneOffset()).toBe(-120);
  });

  it.each([
    [null, undefined, "–"],
    [undefined, undefined, "–"],
    ["", undefined, "–"],
    ["abc", undefined, "abc"],
    ["12,50", undefined, "12,50"],
    ["0", undefined, "0,00\u00a0€"],
    ["12.5", undefined, "12,50\u00a0€"],
    ["1234.5", "EUR", "1.234,50\u00a0€"],
    ["-3.10", "EUR", "-3,10\u00a0€"],
    [1234567.891, "EUR", "1.234.567,89\u00a0€"],
    [12.5, "USD", "12.50 USD"],
    ["1234.5", "GBP", "1234.50 GBP"],
    ["7", null, "7,00\u00a0€"],
  ])("formatMoney(%j, %j) is %j", (value, currency, shown) => {
    expect(formatMoney(value, currency)).toBe(shown);
  });

  it.each([
    ["2025-01-15 14:07:00", "15:07", "15.01.25, 15:07"], // winter: UTC+1
    ["2025-07-15 14:07:00", "16:07", "15.07.25, 16:07"], // summer: UTC+2
    ["2025-03-05T13:07:00Z", "14:07", "05.03.25, 14:07"],
    ["2025-03-05T14:07:00+01:00", "14:07", "05.03.25, 14:07"],
    ["2025-03-30 00:59:59", "01:59", "30.03.25, 01:59"], // the last second of winter time
    ["2025-03-30 01:00:00", "03:00", "30.03.25, 03:00"], // the clock jumps
    ["2025-10-26 00:30:00", "02:30", "26.10.25, 02:30"], // first 02:30 (summer time)
    ["2025-10-26 01:30:00", "02:30", "26.10.25, 02:30"], // second 02:30 (winter time)
    ["2024-12-31 23:30:00", "00:30", "01.01.25, 00:30"],
    ["", "–", "–"],
    [null, "–", "–"],
    ["kein Datum", "–", "–"],
  ])("%j shows as %j and %j", (text, time, dateTime) => {
    expect(formatTime(text)).toBe(time);
    expect(formatDateTime(text)).toBe(dateTime);
  });

  it("reads the database form as UTC and RFC 3339 as given", () => {
    expect(parseDbTime("2025-01-15 14:07:00").toISOString()).toBe("2025-01-15T14:07:00.000Z");
    expect(parseDbTime("2025-01-15T14:07:00").toISOString()).toBe("2025-01-15T14:07:00.000Z");
    expect(parseDbTime("2025-01-15T14:07:00z").toISOString()).toBe("2025-01-15T14:07:00.000Z");
    expect(parseDbTime("2025-01-15T14:07:00-05:00").toISOString()).toBe("2025-01-15T19:07:00.000Z");
  });

  it.each([
    [0, "#000"],
    [7, "#007"],
    [42, "#042"],
    [999, "#999"],
    [1234, "#1234"],
    [null, "#–––"],
    [undefined, "#–––"],
  ])("formatSequence(%j) is %j", (no, shown) => {
    expect(formatSequence(no)).toBe(shown);
  });
});

describe("German date and time fields", () => {
  it.each([
    ["18.12.2026", "2026-12-18"],
    ["1.2.27", "2027-02-01"],
    [" 29.02.2028 ", "2028-02-29"],
    ["29.02.2027", null],
    ["31.04.2026", null],
    ["2026-12-18", null],
    ["12/18/2026", null],
    ["", null],
  ])("reads the day %j as %j", (text, iso) => {
    expect(readGermanDate(text)).toBe(iso);
  });

  it.each([
    ["09:00", "09:00"],
    ["9", "09:00"],
    ["17.30", "17:30"],
    ["1730", "17:30"],
    ["17 Uhr", "17:00"],
    ["05:00 PM", null],
    ["24:00", null],
    ["12:60", null],
  ])("reads the time %j as %j", (text, time) => {
    expect(readTime(text)).toBe(time);
  });

  it("writes the core's day in German form", () => {
    expect(germanDate("2026-12-18")).toBe("18.12.2026");
  });
});
