// Writes the two cache files with polars, for the interoperability test of
// `hojinavi-cli extract`: a few corporations, every text column, PrefCode as
// an unsigned 8-bit column (and PrefCode_right with a missing value).
//
// usage: node polars_write_cache.js OUT_DIR
const pl = require("nodejs-polars");
const path = require("path");

const outDir = process.argv[2];
const businessColumns = ["CorporateNumber", "CorporateName", "Furigana", "Address", "Status", "RepresentativeName",
  "RepresentativeTitle", "CapitalStock", "EmployeeCount", "MaleEmployeeCount", "FemaleEmployeeCount",
  "BusinessItemList", "WebSite", "IncorporationDate", "YearFounded", "LastUpdated", "CertificationGrade"];

const business = [
  { CorporateNumber: "1000000000001", CorporateName: "株式会社①商事", Address: "東京都港区芝", BusinessItemList: "101,305",
    PrefCode: 13 },
  { CorporateNumber: "1000000000002", CorporateName: "大阪\"引用\",有限会社", Address: "大阪府大阪市北区",
    BusinessItemList: "305,101", PrefCode: 27 },
  { CorporateNumber: "1000000000003", CorporateName: "住所不明㈱", Address: "どこか", BusinessItemList: "402", PrefCode: 0 },
];
const columns = {};
for (const name of businessColumns) columns[name] = business.map((r) => r[name] ?? "");
let df = pl.DataFrame(columns).withColumns(pl.Series("PrefCode", business.map((r) => r.PrefCode), pl.UInt8));
df.writeParquet(path.join(outDir, "by_business_item.parquet"));

const patents = [
  { CorporateNumber: "1000000000001", CorporateName: "株式会社①商事", PrefCode: 13, Address: "東京都港区芝",
    PatentMainCategory: "A01", PatentClassificationCodeJP: "農業", right: 13 },
  { CorporateNumber: "1000000000001", CorporateName: "株式会社①商事", PrefCode: 13, Address: "東京都港区芝",
    PatentMainCategory: "G06", PatentClassificationCodeJP: "計算", right: 13 },
  { CorporateNumber: "9000000000009", CorporateName: "特許だけ", PrefCode: 1, Address: "北海道札幌市",
    TrademarkClassificationCode: "09", TrademarkClassificationCodeJP: "電気機械器具", right: null },
];
const patentText = ["CorporateNumber", "CorporateName"];
const afterPref = ["Address", "PatentMainCategory", "PatentClassificationCodeJP", "DesignMainCategory",
  "DesignClassificationCodeJP", "TrademarkClassificationCode", "TrademarkClassificationCodeJP", "CorporateName_right",
  "Furigana", "Address_right", "Status", "RepresentativeName", "RepresentativeTitle", "CapitalStock", "EmployeeCount",
  "MaleEmployeeCount", "FemaleEmployeeCount", "BusinessItemList", "WebSite", "IncorporationDate", "YearFounded",
  "LastUpdated", "CertificationGrade"];
const series = [];
for (const name of patentText) series.push(pl.Series(name, patents.map((r) => r[name] ?? ""), pl.Utf8));
series.push(pl.Series("PrefCode", patents.map((r) => r.PrefCode), pl.UInt8));
for (const name of afterPref) series.push(pl.Series(name, patents.map((r) => r[name] ?? ""), pl.Utf8));
series.push(pl.Series("PrefCode_right", patents.map((r) => r.right), pl.UInt8));
pl.DataFrame(series).writeParquet(path.join(outDir, "by_patent_info.parquet"));
