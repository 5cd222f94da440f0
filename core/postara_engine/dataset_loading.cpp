#include "core/postara_engine/dataset_loading.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/common/file_io.h"
#include "core/common/settings.h"
#include "core/net/https_client.h"
#include "core/net/zip_extract.h"
#include "core/postara_engine/address_util.h"
#include "core/postara_engine/download_progress.h"
#include "core/postara_engine/fallback_note.h"

namespace hojinavi::postara_engine {

namespace fs = std::filesystem;

namespace {

// Deletes everything in the folder except the file `keep` (which may be absent).
// Never throws: what cannot be deleted stays.
void remove_all_but(const std::string& dir_path, const std::string& keep) {
  std::error_code ec;
  const fs::path kept = path_from_utf8(keep).lexically_normal();
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(path_from_utf8(dir_path), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().lexically_normal() != kept) doomed.push_back(it->path());
  }
  for (const fs::path& path : doomed) fs::remove_all(path, ec);
}

}  // namespace

DatasetLoading::DatasetLoading(const JapanPostDataset& dataset, Logger* logger, DisplayStatus display_status)
    : _dataset(dataset), _report(logger, std::move(display_status)) {}

std::string DatasetLoading::text(std::string_view words) const {
  std::string out = _dataset.name;
  out += words;
  return out;
}

void DatasetLoading::_failure_lines(std::string_view words, std::string_view detail) const {
  _report.error(text(words));
  _report.error(detail);
}

void DatasetLoading::fail() const {
  _report.status(text(" をダウンロードできませんでした。") + _proxy_note);
  _report.info("-------- 検索を中断しました --------");
}

bool DatasetLoading::_rotate(const std::string& current, const std::string& previous, std::string_view words) const {
  try {
    create_directories(current, previous, _report.logger());
    return true;
  } catch (const std::exception& e) {
    _failure_lines(words, error_line(e));
    return false;
  }
}

bool DatasetLoading::download(const std::string& file_path) {
  const auto start = report_clock::now();
  _report.status(text(" をダウンロードしています..."));
  std::string failure;  // the second ERROR line
  try {
    net::HttpRequest request;
    request.url = japanpost_base_url() + _dataset.url_path;
    request.connect_timeout_seconds = DATASET_DOWNLOAD_TIMEOUT_SECONDS;
    request.idle_timeout_seconds = DATASET_DOWNLOAD_TIMEOUT_SECONDS;
    std::string body;
    const net::HttpResponse response =
        read_all_showing_megabytes(request, body, text(" をダウンロードしています..."),
                                   [this](const std::string& status) { _report.status(status); });
    if (const std::string proxy_text = net::proxy_failure_text(response); !proxy_text.empty())
      _proxy_note = "\n" + proxy_text;
    if (!response.ok) {
      failure = "ConnectionError : " + response.error + " (" + request.url + ")";
    } else if (response.status_code != 200) {
      failure = "HTTPError : HTTP status " + std::to_string(response.status_code) + " (" +
                (response.final_url.empty() ? request.url : response.final_url) + ")";
    } else {
      std::ofstream file(path_from_utf8(file_path), std::ios::binary | std::ios::trunc);
      if (file) file.write(body.data(), static_cast<std::streamsize>(body.size()));
      if (file) file.close();
      if (!file) failure = "OSError : cannot write the file \"" + file_path + "\"";
    }
  } catch (const std::exception& e) {  // for example no memory for the body
    failure = error_line(e);
  }
  if (!failure.empty()) {
    _failure_lines("をダウンロードできませんでした。", failure);
    return false;
  }
  _report.finished(text("のダウンロードが完了しました。").insert(0, "\u3000"), start);
  return true;
}

bool DatasetLoading::unzip(const std::string& file_path, const std::string& dir_path) {
  const auto start = report_clock::now();
  _report.status(text(" の書庫ファイルを展開しています..."));
  net::ZipExtractResult result;
  try {
    result = net::extract_zip(path_from_utf8(file_path), path_from_utf8(dir_path));
  } catch (const std::exception& e) {
    result.ok = false;
    result.error = e.what();
  }
  if (!result.ok) {
    // Whatever the broken archive left behind must not be taken for a good data
    // file by the next folder rotation: only the archive itself stays.
    remove_all_but(dir_path, file_path);
    _failure_lines("の書庫ファイルを展開できませんでした。", "BadZipFile : " + result.error);
    return false;
  }
  _report.finished(text("の書庫ファイルの展開が完了しました。").insert(0, "\u3000"), start);
  return true;
}

bool DatasetLoading::download_and_read(const std::string& dir_path, const ReadFile& read) {
  const auto start = report_clock::now();
  _report.info(text("の取得工程を開始しました。"));
  const std::string current = dir_path + _dataset.folder + "current/";
  const std::string previous = dir_path + _dataset.folder + "previous/";
  if (!_rotate(current, previous, "の保存先フォルダを準備できませんでした。")) {
    fail();
    return false;
  }
  const std::string archive = current + _dataset.archive_name;
  const bool fresh = download(archive) && unzip(archive, current);
  if (!fresh) _report.info(text("を読み込みます。").insert(0, "\u3000前回ダウンロードされた"));
  if (!read(get_csv_file_path(fresh ? current : previous))) {
    fail();
    // A freshly extracted file that cannot be read must not reach the previous
    // folder: the next rotation would put it in place of the last good file,
    // and a later failed download would have nothing to fall back on. The
    // archive itself stays until the next download overwrites it.
    if (fresh) remove_all_but(current, archive);
    return false;
  }
  if (!fresh) _fallback_note = fallback_text(_dataset.name, get_csv_file_path(previous));
  // The data is loaded; when the rotation fails, the file stays in the current
  // folder and the next rotation moves it.
  _rotate(current, previous, "の保存先フォルダを整理できませんでした。");
  _report.finished(text("の取得工程が完了しました。"), start);
  return true;
}

}  // namespace hojinavi::postara_engine
