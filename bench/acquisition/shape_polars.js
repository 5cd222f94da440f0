// The shaping of the two gBizINFO files with nodejs-polars, as one lazy query per
// table: fixed all-text schema, filters, first-N characters, prefecture code,
// distinct rows and the left join; both results written as Parquet (zstd).
// usage: node shape_polars.js KIHON_CSV TOKKYO_CSV OUT_DIR
const pl = require("nodejs-polars");
const path = require("path");

const [kihonPath, tokkyoPath, outDir] = process.argv.slice(2);

const KIHON = ["CorporateNumber", "CorporateName", "Furigana", "Column_04", "Column_05", "Address", "Status",
  "Column_08", "Column_09", "RepresentativeName", "RepresentativeTitle", "CapitalStock", "EmployeeCount",
  "MaleEmployeeCount", "FemaleEmployeeCount", "BusinessItemList", "Column_16", "WebSite", "IncorporationDate",
  "YearFounded", "LastUpdated", "CertificationGrade"];
const TOKKYO = ["CorporateNumber", "CorporateName", "Address", "NameByTokkyoJoho", "AddressByTokkyoJoho", "Type",
  "ApplicationNumber", "FilingDate", "PatentClassificationCode", "PatentClassificationCodeJP", "ThemeCode",
  "DesignClassificationCode", "DesignClassificationCodeJP", "TrademarkClassificationCode",
  "TrademarkClassificationCodeJP", "Name"];
const PREFS = ["北海道", "青森県", "岩手県", "宮城県", "秋田県", "山形県", "福島県", "茨城県", "栃木県", "群馬県",
  "埼玉県", "千葉県", "東京都", "神奈川県", "新潟県", "富山県", "石川県", "福井県", "山梨県", "長野県", "岐阜県",
  "静岡県", "愛知県", "三重県", "滋賀県", "京都府", "大阪府", "兵庫県", "奈良県", "和歌山県", "鳥取県", "島根県",
  "岡山県", "広島県", "山口県", "徳島県", "香川県", "愛媛県", "高知県", "福岡県", "佐賀県", "長崎県", "熊本県",
  "大分県", "宮崎県", "鹿児島県", "沖縄県"];

const schemaOf = (names) => Object.fromEntries(names.map((n) => [n, pl.Utf8]));
const prefCode = (column) =>
  pl.col(column).str.extract(new RegExp("^(" + PREFS.join("|") + ")"), 1)
    .replaceStrict(PREFS, PREFS.map((_, i) => i + 1), pl.lit(0), pl.UInt8)
    .fillNull(0).cast(pl.UInt8);

const kihonKept = KIHON.filter((n) => !/^Column_..$/.test(n));
const kihon = pl.scanCSV(kihonPath, { hasHeader: true, schema: schemaOf(KIHON) })
  .select(kihonKept.map((n) => pl.col(n).fillNull("")))
  .filter(pl.col("BusinessItemList").neq(pl.lit("")).and(pl.col("Status").eq(pl.lit(""))).and(pl.col("Address").neq(pl.lit(""))))
  .withColumns(pl.col("LastUpdated").str.slice(0, 10))
  .withColumns(prefCode("Address").alias("PrefCode"));

const tokkyo = pl.scanCSV(tokkyoPath, { hasHeader: true, schema: schemaOf(TOKKYO) })
  .select(TOKKYO.map((n) => pl.col(n).fillNull("")))
  .filter(pl.col("Address").neq(pl.lit("")))
  .withColumns(
    pl.col("PatentClassificationCode").str.slice(0, 3).alias("PatentMainCategory"),
    pl.col("DesignClassificationCode").str.slice(0, 2).alias("DesignMainCategory"),
    prefCode("Address").alias("PrefCode"))
  .select("CorporateNumber", "CorporateName", "PrefCode", "Address", "PatentMainCategory",
    "PatentClassificationCodeJP", "DesignMainCategory", "DesignClassificationCodeJP",
    "TrademarkClassificationCode", "TrademarkClassificationCodeJP")
  .unique();

const t0 = process.hrtime.bigint();
const byBusinessItems = kihon.collectSync();
const byPatentInfo = tokkyo.join(byBusinessItems.lazy(), { on: "CorporateNumber", how: "left", suffix: "_right" })
  .withColumns(pl.col(pl.Utf8).fillNull(""))
  .collectSync();
const t1 = process.hrtime.bigint();
byBusinessItems.writeParquet(path.join(outDir, "by_business_item.parquet"), { compression: "zstd" });
byPatentInfo.writeParquet(path.join(outDir, "by_patent_info.parquet"), { compression: "zstd" });
const t2 = process.hrtime.bigint();
console.log(`polars rows ${byBusinessItems.height} ${byPatentInfo.height} shape_s ${Number(t1 - t0) / 1e9} write_s ${Number(t2 - t1) / 1e9}`);
