// The page's three font families. Barlow and Barlow Condensed come with their published
// faces. IBM Plex Mono's per-subset style sheets leave out the unicode ranges, so every
// face would claim every character and a Latin text would load several files: its 15
// faces (five subsets × three weights) are declared here with the published ranges,
// woff2 before woff. A face is fetched only when a character of its range is drawn.
import "@fontsource/barlow/400.css";
import "@fontsource/barlow/500.css";
import "@fontsource/barlow/600.css";
import "@fontsource/barlow-condensed/500.css";
import "@fontsource/barlow-condensed/600.css";
import "@fontsource/barlow-condensed/700.css";

export const MONO_RANGES = {
  "cyrillic-ext": "U+0460-052F,U+1C80-1C8A,U+20B4,U+2DE0-2DFF,U+A640-A69F,U+FE2E-FE2F",
  cyrillic: "U+0301,U+0400-045F,U+0490-0491,U+04B0-04B1,U+2116",
  vietnamese:
    "U+0102-0103,U+0110-0111,U+0128-0129,U+0168-0169,U+01A0-01A1,U+01AF-01B0,U+0300-0301,U+0303-0304,U+0308-0309,U+0323,U+0329,U+1EA0-1EF9,U+20AB",
  "latin-ext":
    "U+0100-02BA,U+02BD-02C5,U+02C7-02CC,U+02CE-02D7,U+02DD-02FF,U+0304,U+0308,U+0329,U+1D00-1DBF,U+1E00-1E9F,U+1EF2-1EFF,U+2020,U+20A0-20AB,U+20AD-20C4,U+2113,U+2C60-2C7F,U+A720-A7FF",
  latin:
    "U+0000-00FF,U+0131,U+0152-0153,U+02BB-02BC,U+02C6,U+02DA,U+02DC,U+0304,U+0308,U+0329,U+2000-206F,U+20AC,U+2122,U+2191,U+2193,U+2212,U+2215,U+FEFF,U+FFFD",
} as const;
export const MONO_WEIGHTS = ["400", "500", "600"] as const;

const files = import.meta.glob(
  "../node_modules/@fontsource/ibm-plex-mono/files/ibm-plex-mono-{cyrillic,cyrillic-ext,latin,latin-ext,vietnamese}-{400,500,600}-normal.{woff2,woff}",
  { query: "?url", import: "default", eager: true },
) as Record<string, string>;

function fileUrl(subset: string, weight: string, ext: "woff2" | "woff"): string {
  const path = `../node_modules/@fontsource/ibm-plex-mono/files/ibm-plex-mono-${subset}-${weight}-normal.${ext}`;
  const url = files[path];
  if (!url) throw new Error(`Schriftdatei fehlt: ${path}`);
  return url;
}

export function monoFaces(): FontFace[] {
  return Object.entries(MONO_RANGES).flatMap(([subset, unicodeRange]) =>
    MONO_WEIGHTS.map(
      (weight) =>
        new FontFace(
          "IBM Plex Mono",
          `url("${fileUrl(subset, weight, "woff2")}") format("woff2"), url("${fileUrl(subset, weight, "woff")}") format("woff")`,
          { style: "normal", weight, display: "swap", unicodeRange },
        ),
    ),
  );
}

for (const face of monoFaces()) document.fonts.add(face);
