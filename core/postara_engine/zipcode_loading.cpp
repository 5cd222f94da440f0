// The address searcher's loading: reading the data file (downloaded through
// dataset_loading.h, or a local CSV file or ZIP archive) and its failure texts.
#include "core/common/file_io.h"
#include "core/postara_engine/zipcode_searcher.h"
#include "core/postara_engine/download_progress.h"
#include "core/postara_engine/fallback_note.h"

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

#include "core/common/report.h"
#include "core/common/settings.h"
#include "core/net/zip_reader.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/dataset_loading.h"
#include "core/postara_engine/helper.h"
#include "core/postara_engine/zipcode_searcher_internal.h"

namespace hojinavi::postara_engine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace zipcode_internal;

namespace zipcode_internal {

// Reads the data file of a ZIP archive into memory: the member that extracting
// the archive and looking for the CSV file would find (the first "*.csv", then
// "*.CSV", at the top, else in the first folder, in name order).
bool read_csv_member(const std::string& archive, std::string& text, std::string& member, std::string& error) {
  // The member is chosen from the names alone, and only the chosen one is read into text. On
  // false, error holds the reason and member is left as it was.
  net::ZipReader reader;
  if (!reader.open(path_from_utf8(archive))) {
    error = reader.error();
    return false;
  }
  // (cleaned name, member) of the files at the top and of those in folders.
  std::vector<std::pair<std::string, const net::ZipMember*>> top, folders_entries;
  std::vector<std::string> folders;
  for (const net::ZipMember& entry : reader.members()) {
    if (entry.is_folder) continue;
    std::string name = entry.name;
    // Names written with backslashes are brought to the slash form first, so that the folder split
    // below works for both.
    std::replace(name.begin(), name.end(), '\\', '/');
    while (name.starts_with("/")) name.erase(0, 1);
    if (name.empty() || name.starts_with(".")) continue;
    const std::size_t slash = name.find('/');
    if (slash == std::string::npos) {
      top.emplace_back(name, &entry);
    } else {
      const std::string folder = name.substr(0, slash);
      if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(folder);
      folders_entries.emplace_back(name, &entry);
    }
  }
  using Entry = std::pair<std::string, const net::ZipMember*>;
  // Picks among the entries directly under prefix. With "data/", the entry "data/a.csv" qualifies,
  // while "data/sub/b.csv" does not, because its rest still holds a slash. A ".csv" name wins over
  // every ".CSV" name whatever their order; within one spelling the smallest name in byte order
  // wins, and of equal names the first listed.
  auto pick = [](const std::vector<Entry>& entries, const std::string& prefix) -> std::optional<Entry> {
    std::optional<Entry> lower, upper;
    for (const auto& e : entries) {
      if (!e.first.starts_with(prefix)) continue;
      const std::string rest = e.first.substr(prefix.size());
      if (rest.empty() || rest.find('/') != std::string::npos || rest.starts_with(".")) continue;
      if (rest.ends_with(".csv") && (!lower || e.first < lower->first))
        lower = e;
      else if (rest.ends_with(".CSV") && (!upper || e.first < upper->first))
        upper = e;
    }
    return lower ? lower : upper;
  };
  auto chosen = pick(top, "");
  // Folders count only when no file at the top qualified, and then just the first in byte order:
  // if that one has no CSV file directly inside, the later folders are not tried.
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

}  // namespace zipcode_internal

// ---------------------------------------------------------------------------
// Patterns and per-load search helpers

ZipcodeSearcher::ZipcodeSearcher()
    : _logger(nullptr), _replacement_map(shared_kanji_map()), _patterns(std::make_unique<Patterns>()) {}

// Only the address of the logger is kept, so the logger must outlive the searcher.
ZipcodeSearcher::ZipcodeSearcher(const TaskContext& context)
    : _logger(&context.logger),
      _display_status(context.status),
      _replacement_map(shared_kanji_map()),
      _patterns(std::make_unique<Patterns>()) {}

// Defaulted here, where Patterns is a complete type, because deleting it through its smart pointer
// needs the full definition.
ZipcodeSearcher::~ZipcodeSearcher() = default;

// ---------------------------------------------------------------------------
// Logging and status

void ZipcodeSearcher::_log_info(std::string_view msg) {
  if (_logger != nullptr) _logger->info(msg);
}

// Writes two ERROR lines: the message, then the kind and detail, as in "OSError : cannot open
// ...".
void ZipcodeSearcher::_log_error(std::string_view msg, std::string_view type, std::string_view what) {
  if (_logger == nullptr) return;
  _logger->error(msg);
  _logger->error(std::string(type) + " : " + std::string(what));
}

void ZipcodeSearcher::_log_error(std::string_view msg, const std::exception& error) {
  if (_logger == nullptr) return;
  _logger->error(msg);
  _logger->error(error_line(error));
}

void ZipcodeSearcher::_log_finish_message(std::string_view msg, Clock::time_point start_time) {
  if (_logger == nullptr) return;
  _logger->info(finished_line(msg, start_time));
}

void ZipcodeSearcher::_show(const std::string& text) {
  if (_display_status) _display_status(text);
}

// ---------------------------------------------------------------------------
// Loading

CsvLines ZipcodeSearcher::_read_zipcode_data(const std::string& file_path) {
  const auto start = Clock::now();
  _show(std::string(DATA_NAME) + " を読み込んでいます...");
  CsvLines lines;
  std::error_code ec;
  // The error_code overload makes a failing file check count as a missing file instead of
  // throwing. A folder or an empty path ends here too.
  if (file_path.empty() || !fs::is_regular_file(path_from_utf8(file_path), ec)) {
    _log_error(std::string(DATA_NAME) + "ファイルがありません。", "FileNotFoundError",
               "No such file: \"" + file_path + "\"");
    return lines;
  }
  const std::string unreadable = std::string(DATA_NAME) + "を読み込めませんでした。";
  {
    std::FILE* f = open_file(path_from_utf8(file_path), "rb");
    if (f == nullptr) {
      _log_error(unreadable, "OSError", "cannot open \"" + file_path + "\"");
      return lines;
    }
    char buf[1 << 16];
    std::size_t got = 0;
    std::error_code size_ec;
    const auto size = fs::file_size(path_from_utf8(file_path), size_ec);
    // The size is only a hint that spares regrowing the buffer; the loop below reads to the end of
    // the file whatever it says.
    if (!size_ec) lines.text.reserve(static_cast<std::size_t>(size));
    while ((got = std::fread(buf, 1, sizeof(buf), f)) > 0) lines.text.append(buf, got);
    // fread returns 0 both at the end of the file and on an error, so ferror has to tell them
    // apart, and it must be asked before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
      _log_error(unreadable, "OSError", "cannot read \"" + file_path + "\"");
      // A fresh object is returned so that the part already read is not taken for a complete file.
      return CsvLines{};
    }
  }
  return _split_zipcode_text(std::move(lines.text), file_path, start);
}

CsvLines ZipcodeSearcher::_split_zipcode_text(std::string text_in, const std::string& file_path,
                                              Clock::time_point start) {
  CsvLines lines;
  // The text moves into the result before any field is cut: the fields are views into this buffer,
  // so it must stay unchanged for as long as they are used.
  lines.text = std::move(text_in);
  const std::string_view text = lines.text;
  // Validate and split in chunks that end at line ends, on a few threads; the
  // chunks' lines are then joined in file order.
  const std::size_t chunks = chunk_count(text.size(), 1u << 17, LOAD_MAX_CHUNKS);
  std::vector<std::size_t> cuts{0};
  for (std::size_t c = 1; c < chunks; ++c) {
    // A long line can push the previous cut past this chunk's nominal start, and the max keeps the
    // cuts from going backwards. With 300 bytes, 3 chunks and line ends at 219 and 299, the cuts
    // become 0, 220, 300, 300, and the last chunk is simply empty.
    const std::size_t p = std::max(cuts.back(), text.size() * c / chunks);
    const std::size_t nl = text.find('\n', p);
    cuts.push_back(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  cuts.push_back(text.size());
  // Each task writes only its own Part, so no lock is needed. The starts count from the part's own
  // first field until the parts are joined.
  struct Part {
    bool ok = true;
    std::vector<std::string_view> fields;
    std::vector<std::uint32_t> starts;
  };
  std::vector<Part> parts(chunks);
  parallel_tasks(chunks, static_cast<unsigned>(chunks), [&](std::size_t c) {
    const std::string_view piece = text.substr(cuts[c], cuts[c + 1] - cuts[c]);
    Part& part = parts[c];
    // Checking piece by piece gives the same answer as checking the whole text, because a cut
    // follows a newline byte, which cannot lie inside a multi-byte UTF-8 character.
    if (!is_valid_utf8(piece)) {
      part.ok = false;
      return;
    }
    part.fields.reserve(piece.size() / 9);
    part.starts.reserve(piece.size() / 120);
    // Lines are found with memchr, the commas of a line in one loop over it.
    const char* p = piece.data();
    const std::size_t size = piece.size();
    std::size_t line_start = 0;
    // Cuts one line, the newline excluded, into fields; n commas give n + 1 fields, so "a,b,"
    // yields "a", "b" and an empty one. A trailing carriage return is dropped first so that it
    // does not stick to the last field. Quotes stay in the fields.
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
      const std::size_t end = nl == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nl) - p);
      end_line(end);
      // A last line without a newline ends at size, which puts line_start past it and stops the
      // loop.
      line_start = end + 1;
    }
  });
  // All parts are checked before any is joined, so one bad chunk rejects the whole file and is
  // reported once, from the calling thread.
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
  // Starts are stored as 32-bit indexes, and the closing entry holds the field count itself, so
  // the total has to fit as well.
  if (field_count >= 0xFFFFFFFFu) {
    _log_error(std::string(DATA_NAME) + "を読み込めませんでした。", "MemoryError",
               "\"" + file_path + "\" has too many fields");
    return CsvLines{};
  }
  lines.fields.reserve(field_count);
  lines.starts.reserve(line_count + 1);
  for (Part& part : parts) {
    // Shifts the part's starts to their place in the joined list: after a first part of 30 fields,
    // starts 0 and 15 of the second become 30 and 45.
    const auto base = static_cast<std::uint32_t>(lines.fields.size());
    for (std::uint32_t st : part.starts) lines.starts.push_back(base + st);
    lines.fields.insert(lines.fields.end(), part.fields.begin(), part.fields.end());
    // Frees each part as soon as it is copied, which keeps the memory peak down.
    part = Part{};
  }
  // The closing entry lets line i be read as the fields from starts[i] up to starts[i + 1], the
  // last line included: two lines of 15 fields give 0, 15, 30. Without any line, starts stays
  // empty.
  if (!lines.starts.empty()) lines.starts.push_back(static_cast<std::uint32_t>(lines.fields.size()));
  _log_finish_message(std::string("　") + DATA_NAME + "の読み込みが完了しました。", start);
  return lines;
}

bool ZipcodeSearcher::_load_csv(const std::string& csv_path, bool get_zipcode) {
  CsvLines lines;
  try {
    lines = _read_zipcode_data(csv_path);
  } catch (const std::exception& e) {  // for example no memory for a huge file
    _log_error(std::string(DATA_NAME) + "を読み込めませんでした。", e);
    // Reading failures have been logged by now, so empty lines are passed on and _load_lines turns
    // them into false.
    lines = CsvLines{};
  }
  return _load_lines(std::move(lines), get_zipcode);
}

// Builds the new table in a local pointer and installs it only when it has rows, so a failure here
// does not replace the table held before.
bool ZipcodeSearcher::_load_lines(CsvLines lines, bool get_zipcode) {
  std::unique_ptr<ZipcodeData> data;
  if (!lines.empty()) {
    try {
      data = _process_data(std::move(lines), get_zipcode);
    } catch (const std::exception& e) {
      _log_error(std::string(DATA_NAME) + "を正規化できませんでした。", e);
      data.reset();
    }
  }
  if (!data || data->table.size() == 0) return false;
  _zipcode_data = std::move(data);
  // The search helpers are reset from the table just installed, so this must follow the assignment
  // above; otherwise they would still belong to the previous table.
  _patterns->reset(*_zipcode_data);
  return true;
}

bool ZipcodeSearcher::download_data(bool get_zipcode, const std::string& dir_path) {
  DatasetLoading loading(ADDRESS_DATASET, _logger, _display_status);
  // Cleared before the load so that a note from an earlier download cannot linger; the new one is
  // copied afterwards, since the loading object ends with this call.
  _fallback_note.clear();
  const bool loaded =
      loading.download_and_read(dir_path, [&](const std::string& csv) { return _load_csv(csv, get_zipcode); });
  _fallback_note = loading.fallback_note();
  return loaded;
}

bool ZipcodeSearcher::load_data_file(const std::string& file_path, bool get_zipcode) {
  const auto start = Clock::now();
  _log_info(std::string(DATA_NAME) + "の取得工程を開始しました。");
  const DatasetLoading loading(ADDRESS_DATASET, _logger, _display_status);
  std::string lower = file_path;
  // The lowered copy serves only the extension test, and the file is opened under its original
  // name. The unsigned char parameter matters because tolower is undefined for negative values,
  // which UTF-8 bytes can give as plain char.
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
      _log_error(std::string(DATA_NAME) + "の書庫ファイルを展開できませんでした。", "BadZipFile", error);
      loading.fail();
      return false;
    }
    _log_finish_message(std::string("　") + DATA_NAME + "の書庫ファイルの展開が完了しました。", step);
    _show(std::string(DATA_NAME) + " を読み込んでいます...");
    CsvLines lines;
    try {
      // The joined "archive:member" name only labels error lines. The clock starts afresh because
      // extraction was timed as its own step. If splitting throws, lines stays empty and the load
      // fails through the common path below.
      lines = _split_zipcode_text(std::move(text), file_path + ":" + member, Clock::now());
    } catch (const std::exception& e) {
      _log_error(std::string(DATA_NAME) + "を読み込めませんでした。", e);
    }
    ok = _load_lines(std::move(lines), get_zipcode);
  } else {
    ok = _load_csv(file_path, get_zipcode);
  }
  if (ok) {
    _log_finish_message(std::string(DATA_NAME) + "の取得工程が完了しました。", start);
  } else {
    loading.fail();
  }
  return ok;
}

}  // namespace hojinavi::postara_engine
