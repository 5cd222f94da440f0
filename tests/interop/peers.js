// Interop peers for the Parquet tests: nodejs-polars and DuckDB write and read
// the same deterministic table that interop_test.cpp builds (sample_table()).
//
//   node peers.js write DIR ROWS     writes the peers' files into DIR
//   node peers.js check FILE ROWS    both peers read FILE; it must equal the table
//   node peers.js polars-write FILE ROWS   polars writes FILE (default options)
//   node peers.js polars-same A B    polars reads both; they must be equal
//   node peers.js same A B           polars and DuckDB read both; they must be equal
//   node peers.js kv FILE            DuckDB prints FILE's key-value metadata, one "key=value" a line
//   node peers.js duckdb-kv-write FILE ROWS   DuckDB writes FILE with the pairs a=1, 名前=値
// Exit code 0 on success; on a mismatch the first difference is printed.
'use strict';
const pl = require('nodejs-polars');
const { DuckDBInstance } = require('@duckdb/node-api');

const ADDRESSES = ['東京都千代田区丸の内1-1', '大阪府大阪市', '①㈱～髙', '😀'];

// Must match sample_table() in interop_test.cpp.
function sample(rows) {
  const cols = {
    CorporateNumber: [], CorporateName: [], Address: [], Empty: [], Long: [], PrefCode: [], PrefCode_right: [],
  };
  for (let i = 0; i < rows; i++) {
    cols.CorporateNumber.push(String(1000000000000 + i * 7919));
    cols.CorporateName.push(i % 7 === 0 ? `株式会社${i},"q"\n改行` : `株式会社テスト${i % 1000}`);
    cols.Address.push(i % 5 === 0 ? null : ADDRESSES[i % 4]);
    cols.Empty.push(i % 3 === 0 ? '' : (i % 3 === 1 ? null : 'e'));
    cols.Long.push('長'.repeat(i % 50) + String(i));
    cols.PrefCode.push(i % 48);
    cols.PrefCode_right.push(i % 6 === 0 ? null : (i * 7) % 256);
  }
  return cols;
}
const TEXT = ['CorporateNumber', 'CorporateName', 'Address', 'Empty', 'Long'];
const UINT8 = ['PrefCode', 'PrefCode_right'];
const NAMES = [...TEXT, ...UINT8];

function frame(rows) {
  const s = sample(rows);
  return pl.DataFrame([
    ...TEXT.map((n) => pl.Series(n, s[n], pl.Utf8)),
    ...UINT8.map((n) => pl.Series(n, s[n], pl.UInt8)),
  ]);
}

function sqlString(s) { return "'" + String(s).replace(/'/g, "''") + "'"; }

function fail(msg) {
  console.error(msg);
  process.exit(1);
}

function compareColumn(who, name, got, want) {
  if (got.length !== want.length) fail(`${who}: column ${name} has ${got.length} values, expected ${want.length}`);
  for (let i = 0; i < want.length; i++) {
    let g = got[i];
    if (typeof g === 'bigint') g = Number(g);
    if (g === undefined) g = null;
    if (g !== want[i]) fail(`${who}: column ${name} row ${i}: got ${JSON.stringify(g)}, expected ${JSON.stringify(want[i])}`);
  }
}

async function duckdb() {
  const inst = await DuckDBInstance.create(':memory:');
  return inst.connect();
}

async function write(dir, rows) {
  const df = frame(rows);
  for (const compression of ['uncompressed', 'zstd', 'snappy']) {
    df.writeParquet(`${dir}/polars_${compression}.parquet`, { compression, rowGroupSize: 20000 });
  }
  const conn = await duckdb();
  const s = sample(rows);
  await conn.run('CREATE TABLE t (' + TEXT.map((n) => `"${n}" VARCHAR`).concat(UINT8.map((n) => `"${n}" UTINYINT`)).join(', ') + ')');
  const ap = await conn.createAppender('t');
  for (let i = 0; i < rows; i++) {
    for (const n of TEXT) { if (s[n][i] === null) ap.appendNull(); else ap.appendVarchar(s[n][i]); }
    for (const n of UINT8) { if (s[n][i] === null) ap.appendNull(); else ap.appendUTinyInt(s[n][i]); }
    ap.endRow();
  }
  ap.closeSync();
  const variants = {
    duckdb_snappy: 'COMPRESSION snappy',
    duckdb_zstd: 'COMPRESSION zstd',
    duckdb_uncompressed: 'COMPRESSION uncompressed',
    duckdb_v2: 'COMPRESSION zstd, PARQUET_VERSION v2',
  };
  for (const [name, opts] of Object.entries(variants)) {
    await conn.run(`COPY t TO ${sqlString(`${dir}/${name}.parquet`)} (FORMAT parquet, ROW_GROUP_SIZE 20000, ${opts})`);
  }
}

async function check(file, rows) {
  const s = sample(rows);
  const df = pl.readParquet(file);
  const cols = df.columns;
  if (JSON.stringify(cols) !== JSON.stringify(NAMES)) fail(`polars: columns ${JSON.stringify(cols)}`);
  const types = df.dtypes.map(String);
  NAMES.forEach((n, k) => {
    const want = TEXT.includes(n) ? 'DataType(String)' : 'DataType(UInt8)';
    if (types[k] !== want) fail(`polars: column ${n} has type ${types[k]}, expected ${want}`);
    compareColumn('polars', n, df.getColumn(n).toArray(), s[n]);
  });
  const conn = await duckdb();
  const reader = await conn.runAndReadAll(`SELECT * FROM read_parquet(${sqlString(file)})`);
  const dtypes = reader.columnTypes().map(String);
  const dnames = reader.columnNames();
  if (JSON.stringify(dnames) !== JSON.stringify(NAMES)) fail(`duckdb: columns ${JSON.stringify(dnames)}`);
  const drows = reader.getRows();
  NAMES.forEach((n, k) => {
    const want = TEXT.includes(n) ? 'VARCHAR' : 'UTINYINT';
    if (dtypes[k] !== want) fail(`duckdb: column ${n} has type ${dtypes[k]}, expected ${want}`);
    compareColumn('duckdb', n, drows.map((r) => r[k]), s[n]);
  });
}

async function kv(file) {
  const conn = await duckdb();
  const reader = await conn.runAndReadAll(
    `SELECT decode(key), decode(value) FROM parquet_kv_metadata(${sqlString(file)})`);
  for (const [k, v] of reader.getRows()) console.log(`${k}=${v}`);
}

async function duckdbKvWrite(file, rows) {
  const conn = await duckdb();
  await conn.run(`CREATE TABLE t AS SELECT range::VARCHAR AS "Text", (range % 48)::UTINYINT AS "PrefCode" FROM range(${rows})`);
  await conn.run(`COPY t TO ${sqlString(file)} (FORMAT parquet, KV_METADATA {a: '1', '名前': '値'})`);
}

function polarsSame(a, b) {
  const x = pl.readParquet(a);
  const y = pl.readParquet(b);
  if (JSON.stringify(x.columns) !== JSON.stringify(y.columns)) fail(`columns differ: ${x.columns} / ${y.columns}`);
  if (JSON.stringify(x.dtypes.map(String)) !== JSON.stringify(y.dtypes.map(String))) {
    fail(`types differ: ${x.dtypes.map(String)} / ${y.dtypes.map(String)}`);
  }
  for (const n of x.columns) compareColumn('polars', n, y.getColumn(n).toArray(), x.getColumn(n).toArray());
  if (!x.frameEqual(y, true)) fail('frames differ');
}

async function same(a, b) {
  polarsSame(a, b);
  const conn = await duckdb();
  for (const [x, y] of [[a, b], [b, a]]) {
    const r = await conn.runAndReadAll(`SELECT count(*) FROM (SELECT * FROM read_parquet(${sqlString(x)}) ` +
      `EXCEPT ALL SELECT * FROM read_parquet(${sqlString(y)}))`);
    const n = Number(r.getRows()[0][0]);
    if (n !== 0) fail(`duckdb: ${n} rows of ${x} are not in ${y}`);
  }
}

(async () => {
  const [cmd, a, b] = process.argv.slice(2);
  if (cmd === 'write') await write(a, Number(b));
  else if (cmd === 'check') await check(a, Number(b));
  else if (cmd === 'polars-write') frame(Number(b)).writeParquet(a);
  else if (cmd === 'polars-same') polarsSame(a, b);
  else if (cmd === 'same') await same(a, b);
  else if (cmd === 'kv') await kv(a);
  else if (cmd === 'duckdb-kv-write') await duckdbKvWrite(a, Number(b));
  else fail(`unknown command ${cmd}`);
})().catch((e) => fail(String(e && e.stack || e)));
