// The polars side of the narrowing benchmark: for each case, the per-row values
// of an extraction (written by bench_narrowing, read here untimed), the filter
// of all conditions and the three choice counts (distinct corporations per
// municipality, legal form and grade under the other conditions). Prints one
// JSON object: per case the best and median times (milliseconds) of filter and
// counts together, and the corporations that pass.
//
// usage: node polars_narrowing_peer.js SPEC_JSON REPEATS
const pl = require("nodejs-polars");
const fs = require("fs");

const [specPath, repeatsText] = process.argv.slice(2);
const repeats = Number(repeatsText || "5");
const spec = JSON.parse(fs.readFileSync(specPath, "utf8"));

const UNKNOWN_CITY = 65535;
const frames = {};
function frame(path) {
  if (!frames[path]) {
    frames[path] = pl.readCSV(path, {
      dtypes: { city: pl.Int32, kind: pl.Int32, capital: pl.Int64, employees: pl.Int64, grade: pl.Int32,
                year: pl.Int32, corp: pl.Int64, name: pl.Utf8 },
    });
  }
  return frames[path];
}

function range(column, min, max, unknownValue, unknown) {
  if (min === null && max === null) return null;
  let inRange = pl.lit(true);
  if (min !== null) inRange = inRange.and(pl.col(column).gtEq(min));
  if (max !== null) inRange = inRange.and(pl.col(column).ltEq(max));
  const isUnknown = pl.col(column).eq(unknownValue);
  return unknown ? isUnknown.or(inRange) : isUnknown.not().and(inRange);
}

// The conditions as expressions: city, kind, grade, and the rest.
function conditions(c) {
  const out = { city: null, kind: null, grade: null, rest: [] };
  if (c.cities.length > 0) {
    out.city = pl.col("city").isIn(c.cities);
    if (c.unknown) out.city = out.city.or(pl.col("city").eq(UNKNOWN_CITY));
  }
  if (c.kinds.length > 0) out.kind = pl.col("kind").isIn(c.kinds);
  if (c.grades.length > 0) {
    out.grade = pl.col("grade").isIn(c.grades);
    if (c.unknown) out.grade = out.grade.or(pl.col("grade").eq(0));
  }
  for (const e of [range("capital", c.capital_min, c.capital_max, -1, c.unknown),
                   range("employees", c.employees_min, c.employees_max, -1, c.unknown),
                   range("year", c.year_from, c.year_to, 0, c.unknown)]) {
    if (e !== null) out.rest.push(e);
  }
  if (c.name !== "") out.rest.push(pl.col("name").str.contains(c.name, true));
  return out;
}

function all(parts) {
  let e = pl.lit(true);
  for (const p of parts) if (p !== null) e = e.and(p);
  return e;
}

const out = {};
for (const k of spec.cases) {
  const df = frame(k.values);
  const c = conditions(k.condition);
  const times = [];
  let corporations = 0;
  for (let r = 0; r < repeats; r++) {
    const t0 = process.hrtime.bigint();
    const passing = df.filter(all([c.city, c.kind, c.grade, ...c.rest]));
    corporations = passing.getColumn("corp").nUnique();
    for (const [facet, others] of [["city", [c.kind, c.grade, ...c.rest]],
                                   ["kind", [c.city, c.grade, ...c.rest]],
                                   ["grade", [c.city, c.kind, ...c.rest]]]) {
      df.filter(all(others)).groupBy(facet).agg(pl.col("corp").nUnique());
    }
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  out[k.key] = { best: times[0], median: times[Math.floor(times.length / 2)], corporations };
}
console.log(JSON.stringify(out));
