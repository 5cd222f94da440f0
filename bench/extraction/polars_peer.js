// The polars side of the extraction benchmark: the same refilters and the same
// export as the C++ side, on the same cache files. Prints one JSON object with
// the best and median times (milliseconds) and the row counts, so the C++
// benchmark can check both sides computed the same extraction.
//
// usage: node polars_peer.js CACHE_DIR OUT_DIR REPEATS
const pl = require("nodejs-polars");
const path = require("path");
const fs = require("fs");

const [cacheDir, outDir, repeatsText] = process.argv.slice(2);
const repeats = Number(repeatsText || "5");

const business = pl.readParquet(path.join(cacheDir, "by_business_item.parquet"));
const tokkyo = pl.readParquet(path.join(cacheDir, "by_patent_info.parquet"));

const items = [];
for (let i = 101; i <= 129; i++) if (i !== 125 && i !== 126) items.push(String(i));
for (let i = 201; i <= 229; i++) if (i !== 225 && i !== 226) items.push(String(i));
for (let i = 301; i <= 315; i++) items.push(String(i));
items.push("401", "402");

function time(fn) {
  const times = [];
  let result;
  for (let r = 0; r < repeats; r++) {
    const t0 = process.hrtime.bigint();
    result = fn();
    const t1 = process.hrtime.bigint();
    times.push(Number(t1 - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  return { best: times[0], median: times[Math.floor(times.length / 2)], result };
}

const out = {};

const anyRe = items.join("|");
const allRe = items.join(".+");
let r = time(() => business.filter(pl.col("BusinessItemList").str.contains(anyRe)));
out.business_any = { best: r.best, median: r.median, rows: r.result.height };
const extractionAny = r.result;
r = time(() => business.filter(pl.col("BusinessItemList").str.contains(allRe)));
out.business_all = { best: r.best, median: r.median, rows: r.result.height };
r = time(() =>
  business.filter(pl.col("BusinessItemList").str.contains(anyRe).and(pl.col("Address").str.startsWith("東京都"))));
out.business_any_tokyo = { best: r.best, median: r.median, rows: r.result.height };

const classes = tokkyo.select("PatentMainCategory").unique().getColumn("PatentMainCategory").toArray()
  .filter((v) => v !== null && v !== "");
// The class filter also counts the distinct corporations for its status text.
r = time(() => {
  const df = tokkyo.filter(pl.col("PatentMainCategory").isIn(classes));
  return { df, corporations: df.getColumn("CorporateNumber").nUnique() };
});
out.patent_all = { best: r.best, median: r.median, rows: r.result.df.height, corporations: r.result.corporations };
r = time(() => {
  const df = tokkyo.filter(pl.col("PatentMainCategory").isIn(classes))
    .drop(["PatentMainCategory", "PatentClassificationCodeJP"]).unique();
  return { df, corporations: df.getColumn("CorporateNumber").nUnique() };
});
out.patent_corporate = { best: r.best, median: r.median, rows: r.result.df.height,
  corporations: r.result.corporations };

// Export of the whole business-items extraction: the same columns, sort and
// headers as the C++ export, then writeCSV.
const headers = ["法人番号", "法人名", "法人名ふりがな", "郵便番号", "本社所在地", "都道府県コード", "法人代表者名",
  "法人代表者役職", "資本金", "従業員数", "企業規模詳細(男性)", "企業規模詳細(女性)", "営業品目リスト",
  "企業ホームページ", "設立年月日", "創業年", "最終更新日", "資格等級"];
const columns = ["CorporateNumber", "CorporateName", "Furigana", "PostCode", "Address", "PrefCode",
  "RepresentativeName", "RepresentativeTitle", "CapitalStock", "EmployeeCount", "MaleEmployeeCount",
  "FemaleEmployeeCount", "BusinessItemList", "WebSite", "IncorporationDate", "YearFounded",
  "LastUpdated", "CertificationGrade"];
const withPost = extractionAny.withColumns(pl.lit("").alias("PostCode"));
const outPath = path.join(outDir, "polars_export.csv");
r = time(() => {
  const renames = {};
  columns.forEach((c, i) => { renames[c] = headers[i]; });
  const df = withPost.select(columns).sort(["PrefCode", "Address", "BusinessItemList"]).rename(renames);
  df.writeCSV(outPath);
  return df;
});
out.export = { best: r.best, median: r.median, rows: r.result.height, bytes: fs.statSync(outPath).size };

process.stdout.write(JSON.stringify(out) + "\n");
