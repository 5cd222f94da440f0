/*
 * Turns the postal-code CSV, whether downloaded, read from disk or taken out of a ZIP archive,
 * into an in-memory table with hash indexes for address lookup. Both public loaders end in
 * _load_lines, which replaces the held data only when processing produced rows. In address mode
 * the rows are normalised, split and duplicated in a fixed order before _append_columns derives
 * the lookup texts; the other mode stores the raw fields plus a joined address. CSV fields are
 * views into one buffer, table cells are offsets into arenas and index keys are views into those
 * arenas, so text must outlive whatever refers to it.
 */
#include "core/postara_engine/zipcode_searcher.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "core/common/settings.h"
#include "core/net/https_client.h"
#include "core/net/zip_extract.h"
#include "core/net/zip_reader.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/helper.h"
#include "core/postara_engine/zipcode_searcher_internal.h"

namespace hojinavi::postara_engine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zipcode_internal;

namespace {

// Reads the data file of a ZIP archive into memory: the member that extracting
// the archive and looking for the CSV file would find (the first "*.csv", then
// "*.CSV", at the top, else in the first folder, in name order).
bool read_csv_member(const std::string& archive, std::string& text, std::string& member,
                     std::string& error) {
  net::ZipReader reader;
  if (!reader.open(archive)) {
    error = reader.error();
    return false;
  }
  // (cleaned name, member) of the files at the top and of those in folders.
  std::vector<std::pair<std::string, const net::ZipMember*>> top, folders_entries;
  std::vector<std::string> folders;
  for (const net::ZipMember& entry : reader.members()) {
    if (entry.is_folder) continue;
    std::string name = entry.name;
    // Some archives store names with backslashes; the split into folder and file below looks for
    // "/" alone.
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.starts_with("/")) name.erase(0, 1);
    // The test sees the whole path, so a leading dot drops hidden files at the top as well as
    // everything inside a hidden top folder.
    if (name.empty() || name.starts_with(".")) continue;
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) {
      top.emplace_back(name, &entry);
    } else {
      const std::string folder = name.substr(0, slash);
      // Any file below a folder registers it, CSV or not. With a/readme.txt and b/data.csv the
      // first folder is a, so the search ends without a result instead of going on to b.
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
      folders_entries.emplace_back(name, &entry);
    }
  }
  using Entry = std::pair<std::string, const net::ZipMember*>;
  auto pick = [](const std::vector<Entry>& entries, const std::string& prefix) -> std::optional<Entry> {
    std::optional<Entry> lower, upper;
    for (const auto& e : entries) {
      if (!e.first.starts_with(prefix)) continue;
      const std::string rest = e.first.substr(prefix.size());
      // What is left after the prefix must be a direct child: a further slash means a deeper
      // folder, and a leading dot a hidden file.
      if (rest.empty() || rest.find('/') != std::string::npos || rest.starts_with(".")) continue;
      if (rest.ends_with(".csv") && (!lower || e.first < lower->first)) lower = e;
      else if (rest.ends_with(".CSV") && (!upper || e.first < upper->first)) upper = e;
    }
    // The lower-case suffix wins whatever the name order, so b.csv is taken before A.CSV. A mixed
    // form such as .Csv matches neither test.
    return lower ? lower : upper;
  };
  auto chosen = pick(top, "");
  if (!chosen && !folders.empty()) {
    std::sort(folders.begin(), folders.end());
    chosen = pick(folders_entries, folders.front() + "/");
  }
  if (!chosen) {
    error = "no CSV file in \"" + archive + "\"";
    return false;
  }
  const net::ZipResult read = reader.read(*chosen->second, text);
  if (!read.ok) {
    error = read.error;
    return false;
  }
  member = chosen->first;
  return true;
}

// Yields the label that _log_error prints before the message. Any type other than the two tested
// here is logged as a plain Error.
std::string error_type_name(const std::exception& e) {
  if (dynamic_cast<const fs::filesystem_error*>(&e)) return "FileSystemError";
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "MemoryError";
  return "Error";
}

}  // namespace

// ---------------------------------------------------------------------------
// Column names and the table

std::span<const char* const> zipcode_table_column_names() {
  // The order is that of the value array filled in _append_columns, followed by Length, which the
  // table keeps apart from the texts. A new text column has to be added at the same position in
  // both.
  static const char* const names[] = {
      "Zipcode",    "Pref",         "City",         "TownArea",
      "Koaza",      "Address",      "AddressWithoutPref", "PrefCity",
      "Address_N",  "AddressWithoutPref_N", "ToKoaza", "ToKoazaWithoutPref",
      "ToKoaza_N",  "ToKoazaWithoutPref_N", "TownArea_N", "Koaza_N",
      "ToTownArea", "Length"};
  return names;
}

// Gives each distinct key a group number through an open-addressing table, then lays the row
// numbers out group by group with a counting sort. Keys a, b, a give groups 0, 1, 0, counts 2 and
// 1, group_start_ 0, 2, 3 and rows_ 0, 2, 1. The keys are kept as views, so the text behind them
// must stay in place while the index is in use.
void TextIndex::build_from(std::vector<std::string_view> keys) {
  const std::size_t n = keys.size();
  // The capacity is a power of two, so that the mask can replace a modulo, and at least twice the
  // number of keys: 10 keys give 32 slots. At least half the slots therefore stay empty, which is
  // what ends the probing loops here and in find.
  std::size_t cap = 16;
  while (cap < n * 2) cap <<= 1;
  const std::size_t mask = cap - 1;
  slots_.assign(cap, Slot{});
  group_keys_.clear();
  std::vector<std::uint32_t> group_of(n);
  std::vector<std::uint32_t> counts;
  const std::hash<std::string_view> hasher;
  for (std::size_t i = 0; i < n; ++i) {
    // Neighbouring rows often share their key: no hashing then.
    if (i > 0 && keys[i] == keys[i - 1]) {
      group_of[i] = group_of[i - 1];
      ++counts[group_of[i]];
      continue;
    }
    const std::uint64_t h = hasher(keys[i]);
    std::size_t pos = h & mask;
    std::uint32_t g = 0;
    while (true) {
      Slot& slot = slots_[pos];
      // Group 0 marks an empty slot, so the stored number is one higher than the index into
      // group_keys_.
      if (slot.group == 0) {
        g = static_cast<std::uint32_t>(group_keys_.size());
        slot.group = g + 1;
        slot.hash = h;
        group_keys_.push_back(keys[i]);
        counts.push_back(0);
        break;
      }
      // The stored hash is compared first, which spares most text comparisons; the text still
      // decides, since different keys can share a hash.
      if (slot.hash == h && group_keys_[slot.group - 1] == keys[i]) {
        g = slot.group - 1;
        break;
      }
      pos = (pos + 1) & mask;
    }
    group_of[i] = g;
    ++counts[g];
  }
  // Running totals with one extra entry at the end, so that group g covers group_start_[g] up to
  // group_start_[g + 1] even for the last group.
  group_start_.assign(counts.size() + 1, 0);
  for (std::size_t g = 0; g < counts.size(); ++g) group_start_[g + 1] = group_start_[g] + counts[g];
  rows_.assign(n, 0);
  // Each group's next write position starts at its first place. Rows are visited in ascending
  // order, so the row numbers within a group ascend too.
  std::vector<std::uint32_t> cursor(group_start_.begin(), group_start_.end() - 1);
  for (std::size_t i = 0; i < n; ++i) rows_[cursor[group_of[i]]++] = static_cast<std::uint32_t>(i);
}

// Walks the same probe sequence as build_from and stops at the first empty slot, which proves the
// key absent. The result points into rows_ and is valid until the index is built again or
// destroyed.
std::span<const std::uint32_t> TextIndex::find(std::string_view key) const {
  // An index that was not built has no slots; without this test the mask would wrap and the loop
  // would read outside the vector.
  if (slots_.empty()) return {};
  const std::size_t mask = slots_.size() - 1;
  const std::uint64_t h = std::hash<std::string_view>{}(key);
  std::size_t pos = h & mask;
  while (slots_[pos].group != 0) {
    const Slot& slot = slots_[pos];
    const std::uint32_t g = slot.group - 1;
    if (slot.hash == h && group_keys_[g] == key) {
      return {rows_.data() + group_start_[g], rows_.data() + group_start_[g + 1]};
    }
    pos = (pos + 1) & mask;
  }
  return {};
}

void ZipcodeTable::reserve(std::size_t rows, std::size_t bytes) {
  refs_.reserve(rows);
  lengths_.reserve(rows);
  if (arenas_.empty()) arenas_.emplace_back();
  arenas_.back().reserve(bytes);
}

// Writes one row's texts as offset, length and arena number. Columns beyond the given values, and
// empty texts, keep a default Ref, so a caller may pass fewer values than there are columns.
void ZipcodeTable::store(std::array<Ref, ZIP_TEXT_COLUMNS>& refs, std::uint32_t arena_id,
                         const std::array<Ref, ZIP_TEXT_COLUMNS>* prev,
                         std::span<const std::string_view> values) {
  std::string& arena = arenas_[arena_id];
  for (std::size_t c = 0; c < ZIP_TEXT_COLUMNS; ++c) {
    const std::string_view v = c < values.size() ? values[c] : std::string_view();
    refs[c] = Ref{};
    if (v.empty()) continue;
    // Offsets are cast to 32 bits further down, so text ending past that limit would silently
    // point to the wrong place. The limit of 2^24 applies to a single text.
    if (v.size() >= (std::size_t{1} << 24) || arena.size() + v.size() > 0xFFFFFFFFu)
      throw std::length_error("text too long for the table");
    bool shared = false;
    // The same text as an earlier column of this row, or as this column of the
    // previous row, is stored once.
    for (std::size_t e = 0; e < c && !shared; ++e) {
      // Reading values[e] is in range: a non-empty v means that c is below values.size(), and e is
      // below c.
      if (values[e].size() == v.size() && values[e] == v) {
        refs[c] = refs[e];
        shared = true;
      }
    }
    if (!shared && prev != nullptr) {
      const Ref p = (*prev)[c];
      // The arena number is tested before the text is read. A previous row in another arena could
      // not be compared through this arena's data, and its offsets would mean nothing here.
      if (p.arena == arena_id && p.length == v.size() &&
          std::string_view(arena.data() + p.offset, p.length) == v) {
        refs[c] = p;
        shared = true;
      }
    }
    if (!shared) {
      // An offset, not a pointer, because appending may move the arena's buffer.
      refs[c].offset = static_cast<std::uint32_t>(arena.size());
      refs[c].length = static_cast<std::uint32_t>(v.size());
      refs[c].arena = arena_id;
      arena.append(v);
    }
  }
}

// Adds to the last arena, creating it for the first row. The indexes are not updated, so
// build_indexes has to run after the last row.
void ZipcodeTable::add_row(std::span<const std::string_view> values, std::uint32_t length) {
  if (arenas_.empty()) arenas_.emplace_back();
  std::array<Ref, ZIP_TEXT_COLUMNS> refs{};
  store(refs, static_cast<std::uint32_t>(arenas_.size() - 1), refs_.empty() ? nullptr : &refs_.back(),
        values);
  refs_.push_back(refs);
  lengths_.push_back(length);
}

// Discards the present rows and sizes the vectors for the new ones. After this, set_row touches
// only its own row and its own arena, so threads can fill different parts without a vector being
// reallocated under them.
void ZipcodeTable::prepare_parts(std::size_t rows, std::size_t parts) {
  if (parts == 0 || parts > 255) throw std::length_error("bad number of table parts");
  refs_.assign(rows, {});
  lengths_.assign(rows, 0);
  arenas_.assign(parts, std::string());
}

// Rows of a part are to be filled in ascending order, because each one may share text with the row
// before it. first_of_part stops that look back at a chunk's start, where the previous row belongs
// to another part and may be in the middle of being written by its thread.
void ZipcodeTable::set_row(std::size_t row, std::size_t part, bool first_of_part,
                           std::span<const std::string_view> values, std::uint32_t length) {
  store(refs_[row], static_cast<std::uint32_t>(part),
        first_of_part || row == 0 ? nullptr : &refs_[row - 1], values);
  lengths_[row] = length;
}

// Takes over the other table's arenas without copying their text through a common buffer, and
// leaves the other table empty. The indexes still describe the old rows, so they have to be
// rebuilt afterwards.
void ZipcodeTable::append(ZipcodeTable&& other) {
  const auto base = static_cast<std::uint32_t>(arenas_.size());
  if (base + other.arenas_.size() > 255) throw std::length_error("too many table parts");
  for (std::string& a : other.arenas_) arenas_.push_back(std::move(a));
  refs_.reserve(refs_.size() + other.refs_.size());
  for (auto refs : other.refs_) {
    // The moved arenas sit behind the existing ones. With two arenas already here, the other
    // table's arena 0 becomes arena 2.
    for (Ref& r : refs) r.arena += base;
    refs_.push_back(refs);
  }
  lengths_.insert(lengths_.end(), other.lengths_.begin(), other.lengths_.end());
  other = ZipcodeTable();
}

// Has to run after the last change to the rows, because the indexes hold row numbers and views
// into the arenas.
void ZipcodeTable::build_indexes() {
  const std::size_t n = size();
  auto build = [&](TextIndex& index, ZipColumn c) {
    index.build(n, [&](std::size_t r) { return get(r, c); });
  };
  std::pair<TextIndex*, ZipColumn> jobs[] = {
      {&by_zipcode_, ZipColumn::Zipcode},   {&by_city_, ZipColumn::City},
      {&by_koaza_, ZipColumn::Koaza},       {&by_pref_city_, ZipColumn::PrefCity},
      {&by_to_koaza_n_, ZipColumn::ToKoaza_N},
      {&by_to_koaza_without_pref_n_, ZipColumn::ToKoazaWithoutPref_N}};
  // The last two jobs cover columns that _append_columns fills in address mode alone, so their
  // place at the end of the list matters. An index left out here answers every find with an empty
  // span if it was not built before.
  const std::size_t count = address_mode ? 6 : 4;
  // One index per chunk: each of the indexes is built on its own thread.
  if (n >= 4096 && worker_count() > 1) {
    // Each job stands for 4096 items so that a chunk's start tells its job: with six jobs the
    // range is 24576 and the starts 0, 4096 up to 20480 divide back to 0 to 5. Each thread writes
    // a different index and just reads the shared rows.
    parallel_chunks(count * 4096, count, [&](std::size_t b, std::size_t, std::size_t) {
      build(*jobs[b / 4096].first, jobs[b / 4096].second);
    });
  } else {
    for (std::size_t j = 0; j < count; ++j) build(*jobs[j].first, jobs[j].second);
  }
}

// Columns without an index give an empty span, which a caller cannot tell from a key that does not
// occur.
std::span<const std::uint32_t> ZipcodeTable::find(ZipColumn column, std::string_view key) const {
  switch (column) {
    case ZipColumn::Zipcode: return by_zipcode_.find(key);
    case ZipColumn::City: return by_city_.find(key);
    case ZipColumn::Koaza: return by_koaza_.find(key);
    case ZipColumn::PrefCity: return by_pref_city_.find(key);
    case ZipColumn::ToKoaza_N: return by_to_koaza_n_.find(key);
    case ZipColumn::ToKoazaWithoutPref_N: return by_to_koaza_without_pref_n_.find(key);
    default: return {};
  }
}

// ---------------------------------------------------------------------------
// Patterns and per-load search helpers

ZipcodeSearcher::ZipcodeSearcher(Logger* logger, DisplayStatus display_status)
    : _logger(logger),
      _display_status(std::move(display_status)),
      _replacement_map(get_kanji_map()),
      _patterns(std::make_unique<Patterns>()) {}

// Deleting the unique_ptr's Patterns needs the complete type, which is visible here.
ZipcodeSearcher::~ZipcodeSearcher() = default;

// ---------------------------------------------------------------------------
// Logging and status

void ZipcodeSearcher::_log_info(std::string_view msg) {
  // A null logger is allowed and switches logging off; the other log helpers follow the same rule.
  if (_logger != nullptr) _logger->info(msg);
}

void ZipcodeSearcher::_log_error(std::string_view msg, std::string_view type,
                                 std::string_view what) {
  if (_logger == nullptr) return;
  _logger->error(msg);
  _logger->error(std::string(type) + " : " + std::string(what));
}

void ZipcodeSearcher::_log_finish_message(std::string_view msg, Clock::time_point start_time) {
  if (_logger == nullptr) return;
  _logger->info(std::string(msg) + "[" + timespan_to_string(Clock::now() - start_time) + "]");
}

void ZipcodeSearcher::_show(const std::string& text) {
  if (_display_status) _display_status(text);
}

// ---------------------------------------------------------------------------
// Loading

bool ZipcodeSearcher::_download_file(const std::string& file_path) {
  // An exception counts as a failed download, so download_data can go on with the file in the
  // previous folder.
  try {
    return _download_file_impl(file_path);
  } catch (const std::exception& e) {
    _log_error(std::string(DATA_NAME) + "をダウンロードできませんでした。", error_type_name(e), e.what());
    return false;
  }
}

bool ZipcodeSearcher::_download_file_impl(const std::string& file_path) {
  const auto start = Clock::now();
  _show(std::string(DATA_NAME) + " をダウンロードしています...");
  net::HttpRequest request;
  request.url = japanpost_base_url() + ARCHIVE_PATH;
  request.connect_timeout_seconds = 20;
  request.idle_timeout_seconds = 20;
  std::string body;
  const net::HttpResponse response = net::http_read_all(request, body);
  const std::string failed = std::string(DATA_NAME) + "をダウンロードできませんでした。";
  if (!response.ok) {
    _log_error(failed, "ConnectionError", response.error + " (" + request.url + ")");
    return false;
  }
  // A completed exchange can still carry an error page, for example with status 404. Its body must
  // not be written over the archive, so the file is opened only after this test.
  if (response.status_code != 200) {
    _log_error(failed, "HTTPError",
               "HTTP status " + std::to_string(response.status_code) + " (" + request.url + ")");
    return false;
  }
  {
    // The block closes the stream before the caller opens the same file for extraction.
    std::ofstream out(file_path, std::ios::binary | std::ios::trunc);
    if (out) out.write(body.data(), static_cast<std::streamsize>(body.size()));
    if (!out) {
      _log_error(failed, "OSError", "cannot write \"" + file_path + "\"");
      return false;
    }
  }
  // Swapping with an empty string gives the buffer back at once, where clear() would normally keep
  // the capacity.
  std::string().swap(body);
  _log_finish_message(std::string("　") + DATA_NAME + "のダウンロードが完了しました。", start);
  return true;
}

bool ZipcodeSearcher::_unzip_file(const std::string& file_path, const std::string& dir_path) {
  const auto start = Clock::now();
  _show(std::string(DATA_NAME) + " の書庫ファイルを展開しています...");
  net::ZipExtractResult result;
  try {
    result = net::extract_zip(file_path, dir_path);
  } catch (const std::exception& e) {
    // An exception is folded into the result, so both ways of failing share the log call below.
    result.ok = false;
    result.error = e.what();
  }
  if (!result.ok) {
    _log_error(std::string(DATA_NAME) + "の書庫ファイルを展開できませんでした。", "BadZipFile",
               result.error);
    return false;
  }
  _log_finish_message(std::string("　") + DATA_NAME + "の書庫ファイルの展開が完了しました。", start);
  return true;
}

// Reads the file as one block of bytes and leaves validation and splitting to _split_zipcode_text.
// A failure is logged and gives empty lines, which _load_lines turns into a failed load.
CsvLines ZipcodeSearcher::_read_zipcode_data(const std::string& file_path) {
  const auto start = Clock::now();
  _show(std::string(DATA_NAME) + " を読み込んでいます...");
  CsvLines lines;
  std::error_code ec;
  if (file_path.empty() || !fs::is_regular_file(file_path, ec)) {
    _log_error(std::string(DATA_NAME) + "ファイルがありません。", "FileNotFoundError",
               "No such file: \"" + file_path + "\"");
    return lines;
  }
  const std::string unreadable = std::string(DATA_NAME) + "を読み込めませんでした。";
  {
    std::FILE* f = std::fopen(file_path.c_str(), "rb");
    if (f == nullptr) {
      _log_error(unreadable, "OSError", "cannot open \"" + file_path + "\"");
      return lines;
    }
    char buf[1 << 16];
    std::size_t got = 0;
    std::error_code size_ec;
    const auto size = fs::file_size(file_path, size_ec);
    // The size serves only to reserve memory. Reading goes on until fread returns nothing, so an
    // unknown or outdated size does no harm.
    if (!size_ec) lines.text.reserve(static_cast<std::size_t>(size));
    while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) lines.text.append(buf, got);
    // fread returns 0 both at the end of the file and on an error. The stream has to be asked
    // which it was before it is closed, and a partly read text is then thrown away.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
      _log_error(unreadable, "OSError", "cannot read \"" + file_path + "\"");
      return CsvLines{};
    }
  }
  return _split_zipcode_text(std::move(lines.text), file_path, start);
}

// Every comma ends a field and quotes stay on the fields until _process_data strips them. The
// result lists the fields of all lines in one vector, with the position of each line's first field
// in starts. One invalid piece rejects the whole text.
CsvLines ZipcodeSearcher::_split_zipcode_text(std::string text_in, const std::string& file_path,
                                              Clock::time_point start) {
  CsvLines lines;
  // The text moves in before any view is taken, since the fields point into this very buffer.
  lines.text = std::move(text_in);
  const std::string_view text = lines.text;
  // Validate and split in chunks that end at line ends, on a few threads; the
  // chunks' lines are then joined in file order.
  const std::size_t chunks = text.size() < (1u << 20) ? 1 : worker_count();
  std::vector<std::size_t> cuts{0};
  for (std::size_t c = 1; c < chunks; ++c) {
    // A cut starts at its share of the text and moves just past the next line end: with 100 bytes,
    // two chunks and a line end at byte 57, the cut falls at 58. Taking the maximum keeps the cuts
    // ascending when one line spans several shares; the chunks left over are then empty. Cutting
    // after a line end also keeps multi-byte characters whole, which the separate UTF-8 check of
    // each piece depends on.
    const std::size_t p = std::max(cuts.back(), text.size() * c / chunks);
    const std::size_t nl = text.find('\n', p);
    cuts.push_back(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  cuts.push_back(text.size());
  struct Part {
    bool ok = true;
    std::vector<std::string_view> fields;
    std::vector<std::uint32_t> starts;
  };
  std::vector<Part> parts(chunks);
  parallel_chunks(chunks * 4096, chunks, [&](std::size_t b, std::size_t, std::size_t) {
    // As in build_indexes, a chunk's start divided by 4096 gives its number, and each thread
    // writes to its own Part.
    const std::size_t c = b / 4096;
    const std::string_view piece = text.substr(cuts[c], cuts[c + 1] - cuts[c]);
    Part& part = parts[c];
    if (!is_valid_utf8(piece)) {
      part.ok = false;
      return;
    }
    // Both divisors are rough sizes for a field and a line. A poor estimate costs memory or a
    // reallocation, not correctness.
    part.fields.reserve(piece.size() / 9);
    part.starts.reserve(piece.size() / 120);
    // Lines are found with memchr, the commas of a line in one loop over it.
    const char* p = piece.data();
    const std::size_t size = piece.size();
    std::size_t line_start = 0;
    // Ends the line at the given position, dropping a carriage return before it. A line with n
    // commas gives n + 1 fields, empty ones included: "a,,b" becomes a, an empty text and b. The
    // positions in starts count from this part's own first field.
    auto end_line = [&](std::size_t end) {
      std::size_t e = end;
      if (e > line_start && p[e - 1] == '\r') --e;
      if (e == line_start) return;  // a blank line carries no record
      part.starts.push_back(static_cast<std::uint32_t>(part.fields.size()));
      std::size_t f = line_start;
      for (std::size_t i = line_start; i < e; ++i) {
        if (p[i] == ',') {
          part.fields.emplace_back(p + f, i - f);
          f = i + 1;
        }
      }
      part.fields.emplace_back(p + f, e - f);
    };
    while (line_start < size) {
      const void* nl = std::memchr(p + line_start, '\n', size - line_start);
      // The last line may lack a line end. Then end is the size of the piece, and line_start moves
      // beyond it, which ends the loop.
      const std::size_t end = nl == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nl) - p);
      end_line(end);
      line_start = end + 1;
    }
  });
  // The threads just set a flag; logging waits until they are done, so one message appears however
  // many pieces are invalid.
  for (const Part& part : parts) {
    if (!part.ok) {
      _log_error(std::string(DATA_NAME) + "を読み込めませんでした。", "UnicodeDecodeError",
                 "\"" + file_path + "\" is not valid UTF-8 text");
      return CsvLines{};
    }
  }
  std::size_t field_count = 0, line_count = 0;
  for (const Part& part : parts) {
    field_count += part.fields.size();
    line_count += part.starts.size();
  }
  // Line starts are 32-bit field positions, and the closing entry equals the field count, so the
  // count has to fit before the parts are joined.
  if (field_count >= 0xFFFFFFFFu) {
    _log_error(std::string(DATA_NAME) + "を読み込めませんでした。", "MemoryError",
               "\"" + file_path + "\" has too many fields");
    return CsvLines{};
  }
  lines.fields.reserve(field_count);
  lines.starts.reserve(line_count + 1);
  for (Part& part : parts) {
    // Shifts a part's own positions to the joined list. If 30 fields are already there, the part's
    // starts 0 and 15 become 30 and 45.
    const auto base = static_cast<std::uint32_t>(lines.fields.size());
    for (std::uint32_t st : part.starts) lines.starts.push_back(base + st);
    lines.fields.insert(lines.fields.end(), part.fields.begin(), part.fields.end());
    part = Part{};
  }
  // The closing entry lets line i run from starts[i] to starts[i + 1], the last line included. A
  // text without records stays without it and so counts as empty.
  if (!lines.starts.empty()) lines.starts.push_back(static_cast<std::uint32_t>(lines.fields.size()));
  _log_finish_message(std::string("　") + DATA_NAME + "の読み込みが完了しました。", start);
  return lines;
}

// Builds a table from the split lines, without touching the data currently in use. Address mode
// runs the whole chain of steps, whose order matters since each works on the texts the previous
// one left. The other mode stores the fields as they are after their quotes are removed.
std::unique_ptr<ZipcodeData> ZipcodeSearcher::_process_data(CsvLines source, bool get_zipcode) {
  _show(std::string(DATA_NAME) + " を正規化しています...");
  // Lines with fewer than nine fields are not records of the data file.
  std::vector<std::uint32_t> records;
  records.reserve(source.size());
  for (std::size_t i = 0; i < source.size(); ++i)
    if (source.line(i).size() >= 9) records.push_back(static_cast<std::uint32_t>(i));
  WorkingRows rows;
  rows.reserve(records.size() + records.size() / 4);  // room for the rows added later
  rows.resize(records.size());
  parallel_chunks(records.size(), worker_count(), [&](std::size_t b, std::size_t e, std::size_t) {
    for (std::size_t i = b; i < e; ++i) {
      // Field 8 is the last one read, which is why records need at least nine fields. Each thread
      // assigns to rows that already exist, so the vector does not grow during the loop.
      const auto f = source.line(records[i]);
      rows[i] = {strip_quotes(f[2]), strip_quotes(f[6]), strip_quotes(f[7]), strip_quotes(f[8]),
                 std::string()};
    }
  });
  // The rows have their own strings by now, so the text of the file is released before the table
  // takes up memory.
  source = CsvLines{};
  auto data = std::make_unique<ZipcodeData>();
  if (get_zipcode) {
    rows = _normalize_city_and_town_area_name(std::move(rows));
    rows = _split_koaza(std::move(rows));
    rows = _split_range_of_chome(std::move(rows));
    {
      const auto start = Clock::now();
      _log_finish_message("　行リストからテーブルへの変換が完了しました。", start);
    }
    // Needs the koaza lists already split, since it judges a single koaza by its ending. It comes
    // before the copies without の, so that these start from the rearranged texts.
    _process_kyoto_city_address(rows);
    _append_rows_without_no(rows, get_zipcode);
    data->table.address_mode = true;
    _append_columns(rows, get_zipcode, data->table);
    // The table has copied the texts; freeing the rows first lowers the memory peak while the
    // indexes are built.
    WorkingRows().swap(rows);
    data->table.build_indexes();
    // Looks rows up through the Koaza index, so it cannot move ahead of build_indexes.
    _build_lists(*data);
  } else {
    data->table.address_mode = false;
    _append_columns(rows, false, data->table);
    data->table.build_indexes();
  }
  _show(std::string(DATA_NAME) + " の正規化が完了しました。");
  return data;
}

bool ZipcodeSearcher::_load_csv(const std::string& csv_path, bool get_zipcode) {
  CsvLines lines;
  try {
    lines = _read_zipcode_data(csv_path);
  } catch (const std::exception& e) {  // for example no memory for a huge file
    _log_error(std::string(DATA_NAME) + "を読み込めませんでした。", error_type_name(e), e.what());
    // Empty lines make _load_lines report the failure, which keeps the closing status and log
    // message in one place.
    lines = CsvLines{};
  }
  return _load_lines(std::move(lines), get_zipcode);
}

bool ZipcodeSearcher::_load_lines(CsvLines lines, bool get_zipcode) {
  std::unique_ptr<ZipcodeData> data;
  if (!lines.empty()) {
    try {
      data = _process_data(std::move(lines), get_zipcode);
    } catch (const std::exception& e) {
      _log_error(std::string(DATA_NAME) + "を正規化できませんでした。", error_type_name(e), e.what());
      data.reset();
    }
  }
  // A table without rows counts as a failure too. Data from an earlier load then stays in use, as
  // nothing has been assigned yet.
  if (!data || data->table.size() == 0) {
    _show(std::string(DATA_NAME) + " をダウンロードできませんでした。");
    _log_info("-------- 検索を中断しました --------");
    return false;
  }
  _zipcode_data = std::move(data);
  // The patterns are given the stored object, so the assignment has to come first; data is empty
  // by this point.
  _patterns->reset(*_zipcode_data);
  return true;
}

// Prepares the folders, then tries the network and falls back on the file in the previous folder.
// A fresh file that fails to load is removed and the call returns false, without a second attempt
// on the previous file. Once the table is loaded, trouble with the folders is logged but no longer
// fails the call.
bool ZipcodeSearcher::download_data(bool get_zipcode, const std::string& dir_path) {
  const auto start = Clock::now();
  _log_info(std::string(DATA_NAME) + "の取得工程を開始しました。");
  const std::string current = dir_path + "/zipcode/current/";
  const std::string previous = dir_path + "/zipcode/previous/";
  try {
    create_directories(current, previous, _logger);
  } catch (const std::exception& e) {
    _log_error(std::string(DATA_NAME) + "の保存先フォルダを準備できませんでした。",
               error_type_name(e), e.what());
    _show(std::string(DATA_NAME) + " をダウンロードできませんでした。");
    _log_info("-------- 検索を中断しました --------");
    return false;
  }
  const std::string archive = current + ARCHIVE_NAME;
  // Extraction runs only after a successful download, and a failure in either step selects the
  // previous folder.
  const bool fresh = _download_file(archive) && _unzip_file(archive, current);
  if (!fresh) _log_info(std::string("　前回ダウンロードされた") + DATA_NAME + "を読み込みます。");
  const std::string csv = get_csv_file_path(fresh ? current : previous);
  if (!_load_csv(csv, get_zipcode)) {
    // A freshly extracted file that cannot be read must not reach the previous
    // folder: the next rotation would put it in place of the last good file,
    // and a later failed download would have nothing to fall back on. The
    // archive itself stays until the next download overwrites it.
    if (fresh) {
      std::error_code ec;
      for (fs::directory_iterator it(current, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename() == ARCHIVE_NAME) continue;
        // A separate error code, so that one entry that cannot be removed does not end the loop,
        // which stops on ec.
        std::error_code rm;
        fs::remove_all(it->path(), rm);
      }
    }
    return false;
  }
  try {
    create_directories(current, previous, _logger);
  } catch (const std::exception& e) {
    // The table is loaded; the file stays in the current folder and the next
    // rotation moves it.
    _log_error(std::string(DATA_NAME) + "の保存先フォルダを整理できませんでした。",
               error_type_name(e), e.what());
  }
  _log_finish_message(std::string(DATA_NAME) + "の取得工程が完了しました。", start);
  return true;
}

// Loads a file of the caller's choice without using the current and previous folders. The suffix
// alone decides whether it is opened as an archive; any other name is read as CSV.
bool ZipcodeSearcher::load_data_file(const std::string& file_path, bool get_zipcode) {
  const auto start = Clock::now();
  _log_info(std::string(DATA_NAME) + "の取得工程を開始しました。");
  std::string lower = file_path;
  // The lower-case copy serves the suffix test, while the original path opens the file. The
  // unsigned char matters: bytes of a Japanese path can be negative as char, and std::tolower is
  // undefined for such values.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  bool ok = false;
  if (lower.ends_with(".zip")) {
    // The data file is read from the archive in memory; nothing is written.
    const auto step = Clock::now();
    _show(std::string(DATA_NAME) + " の書庫ファイルを展開しています...");
    std::string text, member, error;
    bool read = false;
    try {
      read = read_csv_member(file_path, text, member, error);
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (!read) {
      _log_error(std::string(DATA_NAME) + "の書庫ファイルを展開できませんでした。", "BadZipFile",
                 error);
      _show(std::string(DATA_NAME) + " をダウンロードできませんでした。");
      _log_info("-------- 検索を中断しました --------");
      return false;
    }
    _log_finish_message(std::string("　") + DATA_NAME + "の書庫ファイルの展開が完了しました。", step);
    _show(std::string(DATA_NAME) + " を読み込んでいます...");
    CsvLines lines;
    try {
      // The member name joins the path so that messages show which file of the archive they mean.
      // If this throws, lines stays empty and _load_lines reports the failure.
      lines = _split_zipcode_text(std::move(text), file_path + ":" + member, Clock::now());
    } catch (const std::exception& e) {
      _log_error(std::string(DATA_NAME) + "を読み込めませんでした。", error_type_name(e), e.what());
    }
    ok = _load_lines(std::move(lines), get_zipcode);
  } else {
    ok = _load_csv(file_path, get_zipcode);
  }
  if (ok) _log_finish_message(std::string(DATA_NAME) + "の取得工程が完了しました。", start);
  return ok;
}

// ---------------------------------------------------------------------------
// Names of municipalities and town areas

std::string ZipcodeSearcher::_get_town_name_followed_by_block_number(std::string_view name,
                                                                     std::string_view city) const {
  constexpr std::string_view MARK = "の次に番地がくる場合";
  // Cuts the marker out and keeps the text around it. 甲町の次に番地がくる場合 gives 甲町, but in the city 乙郡甲町
  // that name would repeat the end of the city, so "*" takes its place. _append_columns leaves the
  // star out when it joins addresses.
  const std::size_t pos = name.rfind(MARK);
  if (pos == std::string_view::npos) return std::string(name);
  std::string rest(name.substr(0, pos));
  rest.append(name.substr(pos + MARK.size()));
  if (contains(city, rest)) return "*";
  return rest;
}

std::string ZipcodeSearcher::_normalize_townarea_name(std::string_view name,
                                                      std::string_view city) const {
  std::string s = normalize_city_name(name, _replacement_map);
  // These entries name no town area of their own. An empty name makes the joined address stop at
  // the city.
  if (s == "以下に掲載がない場合" || s.ends_with("一円")) return {};
  s = _get_town_name_followed_by_block_number(s, city);
  s = replace_no_between_digits(s);
  s = replace_text_between_digits(s, "番地");
  s = delete_text_after_digit(s, "番地");
  s = replace_chinese_numerals_with_arabic(s, "丁目");
  s = replace_chinese_numerals_with_arabic(s, "条");
  s = replace_chinese_numerals_with_arabic(s, "区");
  // A searched address has its numerals before 線 in digits (東一線 -> 東1線);
  // the town-area name must be written the same way to be found at all.
  s = replace_chinese_numerals_with_arabic(s, "線");
  return s;
}

namespace {
// Byte offset of the "(" that opens a final non-empty parenthesised part
// without inner parentheses, or npos.
std::size_t final_bracket(std::string_view text) {
  // Works on half-width brackets: 甲(乙) gives the offset of its bracket, while 甲() and 甲(乙)丙 give
  // npos. In (a(b)) the last "(" is followed by "b)", so nested brackets are refused as well.
  if (text.empty() || text.back() != ')') return std::string_view::npos;
  const std::size_t open = text.rfind('(');
  if (open == std::string_view::npos) return std::string_view::npos;
  const std::string_view inner = text.substr(open + 1, text.size() - open - 2);
  if (inner.empty() || inner.find_first_of("()") != std::string_view::npos)
    return std::string_view::npos;
  return open;
}
}  // namespace

std::string ZipcodeSearcher::_get_inside_brackets(std::string_view text) {
  const std::size_t open = final_bracket(text);
  if (open == std::string_view::npos) return {};
  return std::string(text.substr(open + 1, text.size() - open - 2));
}

std::string ZipcodeSearcher::_remove_brackets_and_contents(std::string_view text) {
  if (!contains(text, "(") || !contains(text, ")")) return std::string(text);
  const std::size_t open = final_bracket(text);
  std::string_view kept = text;
  // A text that is bracketed as a whole has nothing in front of it, so it keeps its contents and
  // loses just the brackets: (甲) becomes 甲, while 甲(乙) is cut to 甲. Brackets elsewhere are dropped
  // one by one, so 甲(乙)丙 becomes 甲乙丙.
  if (open != std::string_view::npos && open > 0) kept = text.substr(0, open);
  std::string out;
  out.reserve(kept.size());
  for (char c : kept)
    if (c != '(' && c != ')') out.push_back(c);
  return out;
}

std::string ZipcodeSearcher::_normalize_koaza_name(std::string_view koaza) const {
  if (koaza.empty()) return {};
  std::string s = normalize_city_name(koaza, _replacement_map);
  // These words give no place within the town area, so the koaza becomes empty and the row stands
  // for the town area itself.
  if (s == "その他" || s == "番地のみ" || s == "番地" || contains(s, "私書箱")) return {};
  s = replace_all(s, "－", "-");
  // Brings the wave signs to the one form that find_chome_range searches for; a range written with
  // another sign would not be split.
  s = replace_all(s, "~", "～");
  s = replace_all(s, "〜", "～");
  s = replace_no_between_digits(s);
  s = replace_text_between_digits(s, "番地");
  s = delete_text_after_digit(s, "番地");
  s = replace_characters(s, _replacement_map);
  s = replace_chinese_numerals_with_arabic(s, "条");
  return s;
}

WorkingRows ZipcodeSearcher::_normalize_city_and_town_area_name(WorkingRows rows) {
  const auto start = Clock::now();
  // Rows are independent: chunks of the list are normalised on a few threads.
  parallel_chunks(rows.size(), worker_count(), [&](std::size_t b, std::size_t e, std::size_t) {
    // The same city occurs in many rows, so its normalised form is kept. Each chunk has a cache of
    // its own, which needs no lock.
    std::unordered_map<std::string, std::string> city_cache;
    for (std::size_t i = b; i < e; ++i) {
      WorkingRow& row = rows[i];
      auto it = city_cache.find(row.city);
      if (it == city_cache.end())
        it = city_cache.emplace(row.city, normalize_city_name(row.city, _replacement_map)).first;
      row.city = it->second;
      // The city goes in already normalised, because the block-number rule looks for normalised
      // town text inside it.
      const std::string name = _normalize_townarea_name(row.town_area, row.city);
      // Both columns come from the same normalised name: 甲町(1～3丁目) gives the koaza 1～3丁目 and the
      // town area 甲町.
      row.koaza = _normalize_koaza_name(_get_inside_brackets(name));
      row.town_area = _remove_brackets_and_contents(name);
    }
  });
  _log_finish_message("　「市区町村」と「町域」の表記の正規化が完了しました。", start);
  return rows;
}

// ---------------------------------------------------------------------------
// Splitting koaza lists and chome ranges

std::string ZipcodeSearcher::_replace_with_comma(std::string_view koaza) {
  // Turns the separating 、 into an ASCII comma, the mark at which _split_koaza cuts, and keeps
  // those within a quoted list: 甲「乙、丙」、丁 becomes 甲「乙、丙」,丁.
  constexpr std::string_view COMMA = "、";
  constexpr std::string_view OPEN = "「";
  constexpr std::string_view CLOSE = "」";
  if (!contains(koaza, COMMA)) return std::string(koaza);
  std::string out;
  out.reserve(koaza.size());
  std::size_t last_open = std::string_view::npos;  // last 「 with no 」 after it yet
  for (std::size_t i = 0; i < koaza.size();) {
    if (koaza.substr(i, OPEN.size()) == OPEN) {
      last_open = i;
      out.append(OPEN);
      i += OPEN.size();
    } else if (koaza.substr(i, CLOSE.size()) == CLOSE) {
      last_open = std::string_view::npos;
      out.append(CLOSE);
      i += CLOSE.size();
    } else if (koaza.substr(i, COMMA.size()) == COMMA) {
      // Inside 「…」 only when a 」 closes the open bracket later on.
      const bool inside = last_open != std::string_view::npos &&
                          koaza.find(CLOSE, i + COMMA.size()) != std::string_view::npos;
      out.append(inside ? COMMA : std::string_view(","));
      i += COMMA.size();
    } else {
      out.push_back(koaza[i]);
      // Moving one byte at a time is fine in UTF-8, since none of the three signs can match in the
      // middle of another character.
      ++i;
    }
  }
  return out;
}

// Replaces a row that lists several koaza by one row for each, with the other columns copied.
WorkingRows ZipcodeSearcher::_split_koaza(WorkingRows rows) {
  const auto start = Clock::now();
  // The rows that are not split keep their order (compacted in place); the
  // pieces of the split rows follow, row by row and piece by piece.
  WorkingRows pieces_rows;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    WorkingRow& row = rows[i];
    if (contains(row.koaza, "、")) row.koaza = _replace_with_comma(row.koaza);
    if (!contains(row.koaza, ",")) {
      // Skipped when the row is already in place, because moving a string onto itself may leave it
      // empty.
      if (kept != i) rows[kept] = std::move(row);
      ++kept;
      continue;
    }
    std::vector<std::string> pieces;
    std::string_view k = row.koaza;
    while (true) {
      // Without a further comma, substr takes the rest of the text. Two commas in a row or one at
      // the end give an empty piece, which still becomes a row for the town area.
      const std::size_t c = k.find(',');
      pieces.emplace_back(k.substr(0, c));
      if (c == std::string_view::npos) break;
      k.remove_prefix(c + 1);
    }
    // A list often writes the unit once, at its end. 1、3～5、7丁目 gives 1丁目, 3～5丁目 and 7丁目; the
    // middle piece gets its unit here so that _split_range_of_chome can recognise and expand it
    // afterwards.
    const bool chome = contains(pieces.back(), "丁目");
    for (std::string& p : pieces) {
      if (chome && !p.empty() && is_digit(p.back())) p += "丁目";
      if (p == "番地") p.clear();
      pieces_rows.push_back({row.zipcode, row.pref, row.city, row.town_area, std::move(p)});
    }
  }
  rows.resize(kept);
  rows.reserve(kept + pieces_rows.size());
  for (WorkingRow& r : pieces_rows) rows.push_back(std::move(r));
  _log_finish_message("　併記されている複数の「小字・地番」の分割が完了しました。", start);
  return rows;
}

namespace {
// The first "digits～digits丁目" of a text: the two numbers, or false. Every
// "～" is a possible middle, so in 1～2～3丁目 the range is 2～3.
bool find_chome_range(std::string_view s, std::string_view& a, std::string_view& b) {
  constexpr std::string_view TILDE = "～";
  constexpr std::string_view CHOME = "丁目";
  for (std::size_t t = s.find(TILDE); t != std::string_view::npos; t = s.find(TILDE, t + 1)) {
    std::size_t from = t;
    while (from > 0 && is_digit(s[from - 1])) --from;
    const std::size_t b0 = t + TILDE.size();
    std::size_t e = b0;
    while (e < s.size() && is_digit(s[e])) ++e;
    if (from < t && e > b0 && s.substr(e, CHOME.size()) == CHOME) {
      // Both results are views into s, so the caller has to read the numbers before it changes the
      // row's text.
      a = s.substr(from, t - from);
      b = s.substr(b0, e - b0);
      return true;
    }
  }
  return false;
}
}  // namespace

// Replaces a row holding a range by one row per number: 3～5丁目 gives 3丁目, 4丁目 and 5丁目. The new
// koaza consists of the number and 丁目 alone. New rows follow the unchanged ones, as in
// _split_koaza.
WorkingRows ZipcodeSearcher::_split_range_of_chome(WorkingRows rows) {
  const auto start = Clock::now();
  constexpr std::uint64_t MAX_SPAN = 10000;  // a bound that real data never reaches
  WorkingRows added;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    WorkingRow& row = rows[i];
    std::string_view a, b;
    if (!contains(row.koaza, "丁目") || !find_chome_range(row.koaza, a, b)) {
      if (kept != i) rows[kept] = std::move(row);
      ++kept;
      continue;
    }
    const auto from = small_number(a);
    const auto to = small_number(b);
    // A row whose range is unreadable, runs backwards or is too wide is neither kept nor expanded,
    // so it leaves the list. Testing the order first keeps the subtraction from wrapping.
    if (!from || !to || *from > *to || *to - *from > MAX_SPAN) continue;
    for (std::uint64_t n = *from; n <= *to; ++n) {
      added.push_back({row.zipcode, row.pref, row.city, row.town_area, std::to_string(n) + "丁目"});
    }
  }
  _log_finish_message("　「丁目」の範囲の分割が完了しました。", start);
  rows.resize(kept);
  rows.reserve(kept + added.size());
  for (WorkingRow& r : added) rows.push_back(std::move(r));
  return rows;
}

// ---------------------------------------------------------------------------
// Kyoto rows, rows without の, reference columns, lists

void ZipcodeSearcher::_process_kyoto_city_address(WorkingRows& rows) const {
  // An ending that shows a koaza to be a street direction, which in Kyoto is written before the
  // town name. With the koaza 乙通上る and the town area 甲町, the town area becomes 乙通上る甲町 and the
  // koaza empty.
  struct Ending {
    std::string_view text;
    bool digit;  // the ending starts with a digit before `text`
  };
  static constexpr Ending endings[] = {{"る", false},   {"る西", false}, {"る東", false},
                                       {"入", false},   {"丁目", true},  {"筋目", true},
                                       {"筋目西", true}};
  for (WorkingRow& row : rows) {
    if (!row.city.starts_with("京都市")) continue;
    const std::string_view k = row.koaza;
    bool move_front = false;
    for (const Ending& e : endings) {
      if (!k.ends_with(e.text)) continue;
      std::size_t pos = k.size() - e.text.size();
      // Here the ending includes one digit, so 筋目 without a number in front does not count. The
      // position steps back over that digit before the tests below.
      if (e.digit) {
        if (pos == 0 || !is_digit(k[pos - 1])) continue;
        --pos;
      }
      // A koaza that consists of the ending alone names no street and is not moved to the front.
      if (pos == 0) continue;
      // An ending right after ～ is the far end of a range, as in 甲～3丁目, and does not count as a
      // direction.
      if (char_before(k, pos) == U'～') continue;
      move_front = true;
      break;
    }
    if (move_front) {
      row.town_area = row.koaza + row.town_area;
      row.koaza.clear();
    }
    // A koaza of one digit and 丁目, such as 3丁目, fails the test for text before the ending above.
    // It belongs behind the town name instead: 甲町 becomes 甲町3丁目.
    if (row.koaza.size() == 1 + std::string_view("丁目").size() && is_digit(row.koaza[0]) &&
        row.koaza.ends_with("丁目")) {
      row.town_area += row.koaza;
      row.koaza.clear();
    }
  }
}

// Adds copies so that an address written without の is found as well: 乙の丙 also gets a row 乙丙. Just
// the first の is removed, and both passes read the original rows, so a row with の in both columns
// gets two copies, each changed in one column.
void ZipcodeSearcher::_append_rows_without_no(WorkingRows& rows, bool get_zipcode) {
  if (!get_zipcode) return;
  const auto start = Clock::now();
  const std::size_t n = rows.size();
  WorkingRows copies;
  for (std::size_t i = 0; i < n; ++i) {
    if (contains(rows[i].town_area, "の")) {
      WorkingRow c = rows[i];
      c.town_area = remove_first(c.town_area, "の");
      copies.push_back(std::move(c));
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    if (contains(rows[i].koaza, "の")) {
      WorkingRow c = rows[i];
      c.koaza = remove_first(c.koaza, "の");
      copies.push_back(std::move(c));
    }
  }
  rows.reserve(n + copies.size());
  for (WorkingRow& c : copies) rows.push_back(std::move(c));
  _log_finish_message("　「TownArea」列と「Koaza」列の値から「の」を削除した新しい行の追加が完了しました。",
                      start);
}

// Derives the columns the searches compare with and fills the table in row order, one arena per
// chunk. In the mode without address search, the first four columns and Address are filled, and
// the rest stay empty.
void ZipcodeSearcher::_append_columns(const WorkingRows& rows, bool get_zipcode,
                                      ZipcodeTable& table) {
  const auto start = Clock::now();
  table.address_mode = get_zipcode;
  // Each row's columns depend on that row only: chunks of rows are computed on a
  // few threads into tables of their own, which are then joined in order.
  const std::size_t chunks = rows.size() < 4096 ? 1 : worker_count();
  table.prepare_parts(rows.size(), chunks);
  parallel_chunks(rows.size(), chunks, [&](std::size_t b, std::size_t e, std::size_t c) {
    // An estimate of the text this chunk will store, made to avoid repeated growth of its arena.
    // The factors allow for the joined columns; a low estimate just leads to a reallocation.
    std::size_t bytes = 0;
    for (std::size_t i = b; i < e; ++i)
      bytes += rows[i].pref.size() + rows[i].city.size() + rows[i].town_area.size() +
               rows[i].koaza.size() + 8;
    table.arena(c).reserve(get_zipcode ? bytes * 3 : bytes * 2);
    // The values are views into the row or into the scratch strings below. Each derived text needs
    // its own buffer, and none may change before set_row has copied the values.
    std::array<std::string_view, ZIP_TEXT_COLUMNS> v{};
    // Scratch texts, reused from row to row.
    std::string town_buf, awp, address, pref_city, address_n, awp_n, to_koaza_wp, to_koaza,
        to_koaza_n, to_koaza_wp_n, town_n, koaza_n, to_town, town_n_star;
    // remove_aza as a view: the text itself when it holds no 字.
    auto aza = [](std::string_view in, std::string& buf) -> std::string_view {
      if (in.find("字") == std::string_view::npos) return in;
      buf = remove_aza(in);
      return buf;
    };
    auto without_first = [](std::string_view in, std::string_view what,
                            std::string& buf) -> std::string_view {
      if (in.find(what) == std::string_view::npos) return in;
      buf = remove_first(in, what);
      return buf;
    };
    for (std::size_t i = b; i < e; ++i) {
      const WorkingRow& r = rows[i];
      // The star from the block-number rule must not show up in a joined address, yet the TownArea
      // column keeps it.
      const std::string_view town = without_first(r.town_area, "*", town_buf);
      if (!get_zipcode) {
        address.assign(r.pref).append(r.city).append(town);
        v = {};
        v[0] = r.zipcode;
        v[1] = r.pref;
        v[2] = r.city;
        v[3] = r.town_area;
        v[static_cast<std::size_t>(ZipColumn::Address)] = address;
        table.set_row(i, c, i == b, v, 0);
        continue;
      }
      // A koaza that is just 大字 adds nothing to an address, so it is left out of the joined texts
      // but kept in its own column.
      const std::string_view koaza_part =
          r.koaza == "大字" ? std::string_view() : std::string_view(r.koaza);
      awp.assign(r.city).append(town).append(koaza_part);
      address.assign(r.pref).append(awp);
      pref_city.assign(r.pref).append(r.city);
      const std::string_view address_nv = aza(address, address_n);
      const std::string_view awp_nv = aza(awp, awp_n);
      to_koaza_wp = _remove_number_from_address(awp, false);
      // The prefecture holds no number: unless the rest starts with a number
      // (or 第, 丁), the cut of the whole address is the prefecture followed by
      // the cut of the rest.
      const bool plain_start = !awp.empty() && !is_digit(awp[0]) && !awp.starts_with("第") &&
                               !awp.starts_with("丁");
      if (plain_start) to_koaza.assign(r.pref).append(to_koaza_wp);
      else to_koaza = _remove_number_from_address(address, false);
      const std::string_view to_koaza_nv = aza(to_koaza, to_koaza_n);
      const std::string_view to_koaza_wp_nv = aza(to_koaza_wp, to_koaza_wp_n);
      const std::string_view town_nv = aza(r.town_area, town_n);
      const std::string_view koaza_nv = aza(r.koaza, koaza_n);
      // Built from the town area without 字 and without the star, since it is compared as a plain
      // beginning of an address.
      to_town.assign(pref_city).append(without_first(town_nv, "*", town_n_star));
      v = {r.zipcode, r.pref,      r.city,      r.town_area,    r.koaza,  address,
           awp,       pref_city,   address_nv,  awp_nv,         to_koaza, to_koaza_wp,
           to_koaza_nv, to_koaza_wp_nv, town_nv, koaza_nv,      to_town};
      // The length counts characters, not bytes, of the text up to the town area. Values that
      // repeat an earlier column, such as an address without 字, take no extra space in the arena.
      table.set_row(i, c, i == b, v, static_cast<std::uint32_t>(char_count(to_town)));
    }
  });
  _log_finish_message("　参照用の列の追加が完了しました。", start);
}

// Collects the distinct names a search tries against the start of an address, and pairs the
// buildings with the area they stand in.
void ZipcodeSearcher::_build_lists(ZipcodeData& data) {
  const ZipcodeTable& t = data.table;
  auto distinct = [&](ZipColumn c) {
    std::unordered_set<std::string_view> seen;
    std::vector<std::string> out;
    for (std::size_t r = 0; r < t.size(); ++r) {
      const std::string_view v = t.get(r, c);
      if (seen.insert(v).second) out.emplace_back(v);
    }
    // Longest first: a search takes the longest name that begins an address.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
      // Lengths are compared in characters. Equal lengths fall back on byte order, which makes the
      // result independent of the row order.
      const std::size_t la = char_count(a), lb = char_count(b);
      return la != lb ? la > lb : a < b;
    });
    return out;
  };
  auto start = Clock::now();
  data.pref_names = distinct(ZipColumn::Pref);
  _log_finish_message("　都道府県名一覧の生成が完了しました。", start);
  start = Clock::now();
  data.city_names = distinct(ZipColumn::City);
  _log_finish_message("　市区郡町村名一覧の生成が完了しました。", start);
  start = Clock::now();
  data.pref_city_names = distinct(ZipColumn::PrefCity);
  _log_finish_message("　都道府県名と市区郡町村名一覧の生成が完了しました。", start);

  start = Clock::now();
  std::vector<std::string> bases;
  // Rows marked 次のビルを除く give the address of an area whose buildings have codes of their own, and
  // the 1階 rows give those buildings, once each. The area 甲市乙町 and the floor row 甲市乙町丙ビル1階 yield
  // the pair 甲市乙町 and 丙ビル.
  for (std::uint32_t r : t.find(ZipColumn::Koaza, "次のビルを除く"))
    bases.push_back(remove_first(t.get(r, ZipColumn::AddressWithoutPref), "次のビルを除く"));
  // This area is tried whatever the table contains; it adds nothing when no building address
  // begins with it.
  bases.emplace_back("名古屋市中村区名駅");
  std::vector<std::string> buildings;
  for (std::uint32_t r : t.find(ZipColumn::Koaza, "1階"))
    buildings.push_back(remove_first(t.get(r, ZipColumn::AddressWithoutPref), "1階"));
  data.buildings.clear();
  for (const std::string& base : bases) {
    for (const std::string& b : buildings) {
      if (!b.starts_with(base)) continue;
      std::string name = replace_all(b, base, "");
      // blanks at both ends
      const auto not_blank = [](unsigned char c) { return c != ' ' && c != '\t' && c != '\r' && c != '\n'; };
      auto first = std::find_if(name.begin(), name.end(), not_blank);
      auto last = std::find_if(name.rbegin(), name.rend(), not_blank).base();
      // If the name is all blanks, first is the end and last the beginning, so the comparison
      // gives an empty name instead of an invalid range.
      name = first < last ? std::string(first, last) : std::string();
      data.buildings.emplace_back(base, std::move(name));
    }
  }
  _log_finish_message("　建物の住所と名前一覧の生成が完了しました。", start);
}

// ---------------------------------------------------------------------------
// Number removal

std::string ZipcodeSearcher::_remove_number_from_address(std::string_view address,
                                                         bool leave_chome) const {
  // Looks at which numbered units the address holds, picks one pattern for that case and joins its
  // captured parts. The whole address has to match the pattern, otherwise it comes back unchanged.
  const Patterns& p = *_patterns;
  if (address.find_first_of("0123456789") == std::string_view::npos) {
    // Without a digit only the last rule can match, and only through 丁目.
    if (!contains(address, "丁目")) return std::string(address);
  }
  const bool ku = has_number_followed_by(address, "区");
  const bool jyo = has_number_followed_by(address, "条");
  const bool sen = has_number_followed_by(address, "線");
  const bool chome = contains(address, "丁目");
  re2::StringPiece g1, g2, g3;
  auto three = [&](const RE2& re) {
    // The groups are views into address; joining them makes a new string that no longer depends on
    // it.
    if (RE2::FullMatch(address, re, &g1, &g2, &g3))
      return sp(g1) + sp(g2) + sp(g3);
    return std::string(address);
  };
  auto two = [&](const RE2& re) {
    if (RE2::FullMatch(address, re, &g1, &g2)) return sp(g1) + sp(g2);
    return std::string(address);
  };
  // Combinations come before single units, because the test for 区 alone would also accept an
  // address with 区 and 条. The first rule that applies is final: if its pattern does not match, no
  // later one is tried. With leave_chome false the rules that keep 丁目 are passed over, so 区 with
  // 丁目 is handled by the rule for 区.
  if (ku && jyo) return three(p.rn1);
  if (ku && chome && leave_chome) return three(p.rn2);
  if (jyo && chome && leave_chome) return three(p.rn3);
  if (chome && leave_chome) return two(p.rn4);
  if (ku) return two(p.rn5);
  if (jyo) return two(p.rn6);
  if (sen) return two(p.rn7);
  if (RE2::FullMatch(address, p.rn8, &g1)) return sp(g1);
  return std::string(address);
}

std::string ZipcodeSearcher::_remove_number_from_kyoto_city_address(std::string_view address,
                                                                    bool leave_chome) const {
  const Patterns& p = *_patterns;
  const bool jyo = first_number_followed_by(address, "条");
  const bool chome = has_number_followed_by(address, "丁目");
  const bool sujime = has_number_followed_by(address, "筋目");
  const RE2* re = nullptr;
  // The same scheme with patterns for Kyoto, where 筋目 counts as a unit too. Pairs are tested
  // before single units, and the last branch makes sure that re is set before it is used.
  if (jyo && chome && leave_chome) re = &p.ky1;
  else if (jyo && chome) re = &p.ky2;
  else if (jyo && sujime) re = &p.ky3;
  else if (chome && sujime) re = &p.ky4;
  else if (jyo) re = &p.ky5;
  else if (chome && leave_chome) re = &p.ky6;
  else if (chome) re = &p.ky7;
  else if (sujime) re = &p.ky8;
  else re = &p.ky9;
  re2::StringPiece g1;
  if (RE2::FullMatch(address, *re, &g1)) return sp(g1);
  return std::string(address);
}

}  // namespace hojinavi::postara_engine
