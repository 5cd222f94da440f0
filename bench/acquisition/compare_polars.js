// Checks that two folders hold equal cache files as polars reads them: the same
// column names, types and rows (row order is not compared).
// usage: node compare_polars.js DIR_A DIR_B   (exit 0 when equal)
const pl = require("nodejs-polars");
const path = require("path");

const [a, b] = process.argv.slice(2);
let failed = false;
for (const file of ["by_business_item.parquet", "by_patent_info.parquet"]) {
  const x = pl.readParquet(path.join(a, file));
  const y = pl.readParquet(path.join(b, file));
  const types = (df) => df.columns.map((c) => `${c}:${df.getColumn(c).dtype}`).join(",");
  if (types(x) !== types(y)) {
    console.log(`${file}: columns differ\n  ${types(x)}\n  ${types(y)}`);
    failed = true;
    continue;
  }
  const sx = x.sort(x.columns);
  const sy = y.sort(y.columns);
  if (x.height !== y.height || !sx.frameEqual(sy, true)) {
    console.log(`${file}: rows differ (${x.height} and ${y.height} rows)`);
    failed = true;
    continue;
  }
  console.log(`${file}: equal, ${x.height} rows, ${types(x)}`);
}
process.exit(failed ? 1 : 0);
