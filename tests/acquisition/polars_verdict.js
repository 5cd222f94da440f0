// Whether nodejs-polars reads a CSV file under a fixed all-text schema, as the
// shaping comparison does (scanCSV with a header line).
// usage: node polars_verdict.js FILE NAME,NAME,...   prints "accepted N" or "refused: message"
const pl = require("nodejs-polars");
const [file, names] = process.argv.slice(2);
const schema = Object.fromEntries(names.split(",").map((n) => [n, pl.Utf8]));
try {
  const df = pl.scanCSV(file, { hasHeader: true, schema }).collectSync();
  console.log(`accepted ${df.height}`);
} catch (e) {
  console.log(`refused: ${String(e.message).split("\n")[0]}`);
}
