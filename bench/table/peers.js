// The peers' side of the table benchmark: node peers.js polars|duckdb OP ARGS...
// Same operations and arguments as bench_table (see bench_table.cpp); prints
// {"seconds": S, "rss_mb": M, "rows": N} for the measured step. Each call is its
// own process, so the peak resident memory includes node itself.
'use strict';
const pl = require('nodejs-polars');
const { DuckDBInstance } = require('@duckdb/node-api');

const CSV_COLUMNS = [
  'CorporateNumber', 'CorporateName', 'Furigana', 'CorporateNameEn', 'PostalCode', 'Address',
  'Status', 'CloseDate', 'CloseReason', 'RepresentativeName', 'RepresentativeTitle', 'CapitalStock',
  'EmployeeCount', 'MaleEmployeeCount', 'FemaleEmployeeCount', 'BusinessItemList', 'BusinessSummary',
  'WebSite', 'IncorporationDate', 'YearFounded', 'LastUpdated', 'CertificationGrade'];
const LEFT = ['CorporateNumber', 'CorporateName', 'PrefCode', 'Address', 'PatentMainCategory', 'DesignMainCategory',
  'TrademarkClassificationCode', 'PostalCode', 'Status', 'LastUpdated'];
const RIGHT = ['CorporateNumber', 'Furigana', 'RepresentativeName', 'RepresentativeTitle', 'CapitalStock',
  'EmployeeCount', 'BusinessItemList', 'WebSite', 'IncorporationDate', 'YearFounded', 'CertificationGrade',
  'PrefCode_right'];
const DISTINCT = ['PrefCode', 'PatentMainCategory', 'DesignMainCategory', 'TrademarkClassificationCode', 'Status',
  'CapitalStock', 'YearFounded', 'RepresentativeTitle', 'CertificationGrade', 'EmployeeCount'];

function report(seconds, rows) {
  const rss = process.resourceUsage().maxRSS / 1024;
  console.log(JSON.stringify({ seconds: Number(seconds.toFixed(4)), rss_mb: Number(rss.toFixed(1)), rows: Number(rows) }));
}
function now() { return Number(process.hrtime.bigint()) / 1e9; }
function q(s) { return "'" + String(s).replace(/'/g, "''") + "'"; }
function ids(cols) { return cols.map((c) => `"${c}"`).join(', '); }

function polars(op, a, b) {
  let t0, rows;
  if (op === 'csv_read') {
    const schema = {};
    for (const c of CSV_COLUMNS) schema[c] = pl.Utf8;
    t0 = now();
    const df = pl.readCSV(a, { hasHeader: true, schema });
    rows = df.height;
  } else if (op === 'pq_read') {
    t0 = now();
    rows = pl.readParquet(a).height;
  } else if (op === 'cache_read') {
    t0 = now();
    rows = pl.readParquet(a + '/by_business_item.parquet').height + pl.readParquet(a + '/by_patent_info.parquet').height;
  } else {
    const df = pl.readParquet(a);
    t0 = now();
    if (op === 'pq_write') {
      df.writeParquet(b, { compression: 'zstd' });
      rows = df.height;
    } else if (op === 'csv_write') {
      df.writeCSV(b);
      rows = df.height;
    } else if (op === 'sort') {
      rows = df.sort(['PrefCode', 'Address', 'CorporateNumber']).height;
    } else if (op === 'distinct') {
      const s = df.select(...DISTINCT);
      t0 = now();
      rows = s.unique().height;
    } else if (op === 'join') {
      const left = df.select(...LEFT);
      const right = df.select(...RIGHT).gatherEvery(3);
      t0 = now();
      rows = left.join(right, { on: 'CorporateNumber', how: 'left', suffix: '_right' }).height;
    } else {
      throw new Error(`unknown operation ${op}`);
    }
  }
  report(now() - t0, rows);
}

async function duckdb(op, a, b) {
  const inst = await DuckDBInstance.create(':memory:');
  const conn = await inst.connect();
  const count = async (table) => (await conn.runAndReadAll(`SELECT count(*) FROM ${table}`)).getRows()[0][0];
  let t0, rows;
  if (op === 'csv_read') {
    const cols = '{' + CSV_COLUMNS.map((c) => `'${c}': 'VARCHAR'`).join(', ') + '}';
    t0 = now();
    await conn.run(`CREATE TABLE t AS SELECT * FROM read_csv(${q(a)}, header = true, columns = ${cols}, auto_detect = false, quote = '"', escape = '"', delim = ',')`);
    rows = await count('t');
  } else if (op === 'pq_read') {
    t0 = now();
    await conn.run(`CREATE TABLE t AS SELECT * FROM read_parquet(${q(a)})`);
    rows = await count('t');
  } else if (op === 'cache_read') {
    t0 = now();
    await conn.run(`CREATE TABLE b AS SELECT * FROM read_parquet(${q(a + '/by_business_item.parquet')})`);
    await conn.run(`CREATE TABLE t AS SELECT * FROM read_parquet(${q(a + '/by_patent_info.parquet')})`);
    rows = (await count('b')) + (await count('t'));
  } else {
    await conn.run(`CREATE TABLE t AS SELECT * FROM read_parquet(${q(a)})`);
    t0 = now();
    if (op === 'pq_write') {
      await conn.run(`COPY t TO ${q(b)} (FORMAT parquet, COMPRESSION zstd)`);
      rows = await count('t');
    } else if (op === 'csv_write') {
      await conn.run(`COPY t TO ${q(b)} (FORMAT csv, HEADER true)`);
      rows = await count('t');
    } else if (op === 'sort') {
      await conn.run('CREATE TABLE s AS SELECT * FROM t ORDER BY "PrefCode", "Address", "CorporateNumber"');
      rows = await count('s');
    } else if (op === 'distinct') {
      await conn.run(`CREATE TABLE s AS SELECT ${ids(DISTINCT)} FROM t`);
      t0 = now();
      await conn.run('CREATE TABLE d AS SELECT DISTINCT * FROM s');
      rows = await count('d');
    } else if (op === 'join') {
      await conn.run(`CREATE TABLE l AS SELECT ${ids(LEFT)} FROM t`);
      await conn.run(`CREATE TABLE r AS SELECT ${ids(RIGHT)} FROM (SELECT *, row_number() OVER () - 1 AS i FROM t) WHERE i % 3 = 0`);
      t0 = now();
      await conn.run('CREATE TABLE j AS SELECT l.*, r.* EXCLUDE ("CorporateNumber") FROM l LEFT JOIN r ON l."CorporateNumber" = r."CorporateNumber"');
      rows = await count('j');
    } else {
      throw new Error(`unknown operation ${op}`);
    }
  }
  report(now() - t0, rows);
}

(async () => {
  const [peer, op, a, b] = process.argv.slice(2);
  if (peer === 'polars') polars(op, a, b);
  else if (peer === 'duckdb') await duckdb(op, a, b);
  else throw new Error(`unknown peer ${peer}`);
})().catch((e) => { console.error(String(e && e.stack || e)); process.exit(1); });
