// Download of one dataset's archive into "__temp" and its extraction there.
#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

#include "core/common/file_io.h"
#include "core/acquisition/internal.h"
#include "core/acquisition/shaping_reader.h"
#include "core/acquisition/steps.h"
#include "core/common/parallel.h"
#include "core/common/platform.h"
#include "core/net/https_client.h"
#include "core/net/zip_extract.h"

namespace hojinavi::downloader::internal {
namespace fs = std::filesystem;

// ---- Download and extraction -----------------------------------------------------

namespace {

// Deletes `path` with everything below it as far as possible: an entry that cannot
// be deleted (a file held open elsewhere, a protected file) stays, and so do the
// folders above it, but every other entry still goes. (std::filesystem::remove_all
// stops at the first failure and would leave stale files behind, for instance an
// earlier CSV file that the next extraction could then take for its own.)
void remove_tree_best_effort(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  if (ec || !fs::exists(status)) return;
  if (fs::is_directory(status)) {
    std::vector<fs::path> children;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      children.push_back(it->path());
    }
    for (const auto& child : children) remove_tree_best_effort(child);
  }
  fs::remove(path, ec);
}

// The bytes of the CSV members that were shaped from memory, held from the end
// of their dataset until "__temp" is next emptied. A member inflated into a
// mapping of its file there lets go of the file only after its name is gone:
// the unmapping and the freeing of the file's pages then fall on the reader's
// helper thread, beside the next step, instead of on the emptying.
std::mutex retired_mutex;
std::vector<net::ZipBytes> retired_bytes;

void retire(net::ZipBytes bytes) {
  std::lock_guard<std::mutex> lock(retired_mutex);
  retired_bytes.push_back(std::move(bytes));
}

// The CSV file made ahead while its archive downloads, held from the end of
// the download to the extraction (which takes it, or lets it go with its file).
std::mutex prepared_mutex;
std::shared_ptr<net::PreparedFile> prepared_output;

void hold_prepared(std::shared_ptr<net::PreparedFile> prepared) {
  std::shared_ptr<net::PreparedFile> before;
  {
    std::lock_guard<std::mutex> lock(prepared_mutex);
    before = std::exchange(prepared_output, std::move(prepared));
  }
}

std::shared_ptr<net::PreparedFile> take_prepared() {
  std::lock_guard<std::mutex> lock(prepared_mutex);
  return std::exchange(prepared_output, nullptr);
}

// Members smaller than this are not worth a file made ahead.
constexpr std::uint64_t PREPARED_MIN_BYTES = std::uint64_t{64} << 20;
// How far into the body its first local header is looked for.
constexpr std::size_t LEADING_HEADER_BYTES = std::size_t{1} << 18;

}  // namespace

bool reinitialize_temp_dir(const fs::path& working_folder, Logger& logger) {
  const std::string temp = temp_dir(working_folder);
  hold_prepared(nullptr);
  const fs::path folder = path_from_utf8(temp);
  remove_tree_best_effort(folder);
  {
    std::vector<net::ZipBytes> done;
    {
      std::lock_guard<std::mutex> lock(retired_mutex);
      done.swap(retired_bytes);
    }
  }
  logger.info(quoted(temp) + " を削除しました。");
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec || !fs::is_directory(folder)) {
    logger.error(quoted(temp) +
                 " を作成できませんでした: " + (ec ? ec.message() : std::string("a file of that name is in the way")));
    return false;
  }
  logger.info(quoted(temp) + " を作成しました。");
  return true;
}

bool fetch_data_file(const fs::path& folder, DownloadData member, const TaskContext& context,
                     const AcquisitionLimits& limits) {
  Logger& logger = context.logger;
  const auto start = Clock::now();
  const std::string label = bracketed(member);
  logger.info(label + "データファイルのダウンロードを開始します。");

  net::HttpRequest request;
  request.url = url(member);
  request.method = net::HttpMethod::POST;
  request.connect_timeout_seconds = 10;
  request.idle_timeout_seconds = 10;
  request.total_timeout_seconds = 0;
  request.follow_redirects = true;
  request.max_body_bytes = limits.max_download_bytes;
  std::uint64_t content_length = 0;
  request.on_content_length = [&](std::uint64_t length) { content_length = length; };
  request.low_speed_limit_bytes = limits.low_speed_bytes_per_second;
  request.low_speed_time_seconds = limits.low_speed_seconds;
  // A stop request ends the request at once, whatever the server does: while the
  // connection (or the TLS handshake, or the wait for the answer) is pending, and
  // while the body streams, however slowly or not at all; the status text follows.
  bool abort_requested = false;
  // A server that sends nothing is shown as such, with the seconds it has been
  // silent (asked about while the transfer waits).
  std::uint64_t received = 0;
  auto last_bytes = Clock::now();
  long silent_shown = 0;
  const auto progress_text = [&] {
    return label + "データファイルをダウンロードしています...  " + megabytes(received, 1) + " MB";
  };
  request.should_abort = [&] {
    abort_requested = context.stop_requested();
    const long silent =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - last_bytes).count());
    if (!abort_requested && silent >= SILENCE_SHOWN_AFTER_SECONDS && silent != silent_shown) {
      silent_shown = silent;
      context.show(progress_text() + "\n" + waiting_for_server_text(silent));
    }
    return abort_requested;
  };

  const std::string path = downloaded_file_path(folder);
  std::FILE* file = nullptr;
  std::string buffer;
  std::uint64_t total = 0;
  bool aborted = false;
  std::string write_error;
  // The archive's first member, when its first local header tells its size: its
  // CSV file is made ahead while the rest downloads (see net::PreparedFile).
  std::shared_ptr<net::PreparedFile> prepared;
  bool leading_seen = false;
  auto look_at_leading_header = [&] {
    if (leading_seen || total != 0) return;
    const auto leading = net::leading_member(buffer);
    if (!leading) {
      leading_seen = buffer.size() >= LEADING_HEADER_BYTES;
      return;
    }
    leading_seen = true;
    const std::string clean = net::sanitize_member_name(leading->name);
    if (clean.empty() || !platform::has_csv_extension(clean) || leading->size < PREPARED_MIN_BYTES ||
        leading->size > limits.max_member_bytes || thread_count() > limits.prepared_max_cores) {
      return;
    }
    // The file's space is taken at once: only when the rest of the archive fits
    // beside it (else the download would fail where it did not before).
    const fs::path scratch = path_from_utf8(temp_dir(folder));
    std::error_code space_error;
    const fs::space_info space = fs::space(scratch, space_error);
    if (space_error || space.available < leading->size + content_length) return;
    prepared = net::PreparedFile::start(scratch / path_from_utf8(clean), leading->size);
  };

  // Appends one chunk, shows the running total and tests for an abort request.
  auto finish_chunk = [&]() -> bool {
    if (std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
      write_error = "cannot write \"" + path + "\"";
      return false;
    }
    total += buffer.size();
    buffer.clear();
    // A body sent with a Content-Encoding arrives longer than its Content-Length.
    context.report_progress(total, total <= content_length ? content_length : 0);
    context.show(label + "データファイルをダウンロードしています...  " + megabytes(total, 1) + " MB");
    if (context.stop_requested()) {
      context.show("ダウンロードを中断しています...");
      logger.info("ダウンロードを中断しました。");
      aborted = true;
      return false;
    }
    return true;
  };

  net::HttpResponse response;
  try {
    response = net::http_stream(
        request,
        [&](std::string_view piece) {
          received += piece.size();
          last_bytes = Clock::now();
          if (silent_shown != 0) {
            silent_shown = 0;  // data again: the waiting line goes
            context.show(progress_text());
          }
          while (!piece.empty()) {
            const std::size_t room = DOWNLOAD_CHUNK_SIZE - buffer.size();
            const std::size_t take = piece.size() < room ? piece.size() : room;
            buffer.append(piece.data(), take);
            piece.remove_prefix(take);
            look_at_leading_header();
            if (buffer.size() == DOWNLOAD_CHUNK_SIZE && !finish_chunk()) return false;
          }
          return true;
        },
        [&](long status_code, const std::string& final_url) {
          logger.info("response.url: " + final_url);
          if (status_code != 200) return false;
          file = open_file(path_from_utf8(path), "wb");
          if (file == nullptr) {
            write_error = "cannot open \"" + path + "\" for writing";
            return false;
          }
          buffer.reserve(DOWNLOAD_CHUNK_SIZE);
          // The download is shown at once, before its first chunk.
          last_bytes = Clock::now();
          context.show(progress_text());
          return true;
        });
    // The last, shorter chunk.
    if (response.ok && file != nullptr && write_error.empty() && !buffer.empty()) finish_chunk();
  } catch (const std::exception& e) {
    response.ok = false;
    response.error = e.what();
  }
  if (prepared) prepared->stop_preparing();
  bool close_failed = false;
  if (file != nullptr) close_failed = std::fclose(file) != 0;
  if (!aborted && abort_requested && response.aborted && write_error.empty()) {
    context.show("ダウンロードを中断しています...");
    logger.info("ダウンロードを中断しました。");
    aborted = true;
  }
  if (aborted) return false;
  if (!write_error.empty() || close_failed || !response.ok) {
    std::string error = !write_error.empty() ? write_error
                        : close_failed       ? "cannot write \"" + path + "\""
                                             : response.error;
    // A failed proxy is named on a line of its own (the log line has the details),
    // and a last line tells the likely cause and what to do.
    const bool disk = !write_error.empty() || close_failed;
    const std::string proxy_text = disk ? "" : net::proxy_failure_text(response);
    const std::string advice = disk                      ? DISK_ADVICE
                               : !proxy_text.empty()     ? PROXY_ADVICE
                               : response.too_large      ? SERVER_ADVICE
                               : response.body_bytes > 0 ? BROKEN_TRANSFER_ADVICE
                                                         : NETWORK_ADVICE;
    report_failure(context,
                   label + "データファイルのダウンロード中にエラーが発生しました。" +
                       (proxy_text.empty() ? "" : "\n" + proxy_text) + "\n" + advice,
                   label + "データファイルのダウンロード中にエラーが発生しました: " + error);
    return false;
  }
  if (response.status_code != 200) {
    const std::string text =
        label + "をダウンロードできません（ステータスコード: " + std::to_string(response.status_code) + "）";
    report_failure(context, text + "\n" + SERVER_ADVICE, text);
    return false;
  }
  hold_prepared(std::move(prepared));
  logger.info(finished_line(label + "データファイルのダウンロードが完了しました。", start));
  std::error_code ec;
  const auto size = fs::file_size(path_from_utf8(path), ec);
  logger.info("ダウンロードされたファイルのサイズ: " + megabytes(ec ? 0 : size, 1) + " MB");
  log_memory(logger);
  return true;
}

bool unzip_downloaded_file(const fs::path& folder, DownloadData member, const TaskContext& context,
                           const AcquisitionLimits& limits, std::vector<net::KeptMember>* kept) {
  Logger& logger = context.logger;
  const auto start = Clock::now();
  const std::string label = bracketed(member);
  context.show("ダウンロードされたファイルを展開しています...");
  logger.info(label + "データファイルの展開を開始します。");
  net::ZipExtractResult result;
  net::ZipReadOptions options;
  options.max_bytes = limits.max_member_bytes;
  options.stop = context.stop;
  options.progress = context.progress;
  // The CSV file's shaping begins while it is inflated (the shaping step goes on
  // from there, with the same options as its own).
  options.prepared = take_prepared();
  options.early_reader = [member](const net::ZipMember&) {
    ShapingReadOptions shaping;
    shaping.has_header = has_header(member);
    return member == DownloadData::KIHON_JOHO ? begin_kihon_reading(shaping) : begin_tokkyo_reading(shaping);
  };
  try {
    result = net::extract_zip(path_from_utf8(downloaded_file_path(folder)), path_from_utf8(temp_dir(folder)), options,
                              kept, [](const net::ZipMember&, const std::string& clean_name) {
                                // The members that the search for the extracted file takes.
                                return platform::has_csv_extension(clean_name);
                              });
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = e.what();
  }
  if (result.stopped || (result.ok && context.stop_requested())) {
    logger.info("ファイルの展開を中断しました。");
    return false;
  }
  if (!result.ok) {
    report_failure(context, label + "データファイルの展開中にエラーが発生しました。",
                   label + "データファイルの展開中にエラーが発生しました: " + result.error);
    return false;
  }
  logger.info(finished_line(label + "データファイルの展開が完了しました。", start));
  log_memory(logger);
  return true;
}

bool finish_kept_files(DownloadData member, const TaskContext& context, std::vector<net::KeptMember>& kept) {
  bool stopped = false;
  std::string error;
  for (auto& member_kept : kept) {
    if (!member_kept.written.valid()) continue;
    const net::ZipResult written = member_kept.written.get();
    if (written.stopped)
      stopped = true;
    else if (!written.ok && error.empty())
      error = written.error;
    retire(std::move(member_kept.bytes));
  }
  kept.clear();
  if (!error.empty()) {
    const std::string label = bracketed(member);
    report_failure(context, label + "データファイルの展開中にエラーが発生しました。",
                   label + "データファイルの展開中にエラーが発生しました: " + error);
    return false;
  }
  if (stopped) {
    context.logger.info("ファイルの展開を中断しました。");
    return false;
  }
  return true;
}

std::string get_extracted_file_path(const fs::path& folder) {
  std::vector<std::pair<std::string, std::uintmax_t>> found;
  std::error_code ec;
  fs::recursive_directory_iterator it(path_from_utf8(temp_dir(folder)), fs::directory_options::none, ec);
  if (ec) return {};
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string file_name = path_to_utf8(it->path().filename());
    if (!file_name.empty() && file_name[0] == '.') {
      // Hidden entries are not matched by the pattern (and hidden folders are not entered).
      if (it->is_directory(ec)) it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec)) continue;
    if (!platform::has_csv_extension(file_name)) continue;
    const std::u8string generic = it->path().generic_u8string();
    found.emplace_back(std::string(generic.begin(), generic.end()), it->file_size(ec));
  }
  if (found.empty()) return {};
  std::sort(found.begin(), found.end());
  std::size_t best = 0;
  for (std::size_t i = 1; i < found.size(); ++i) {
    if (found[i].second > found[best].second) best = i;
  }
  return found[best].first;
}

}  // namespace hojinavi::downloader::internal
