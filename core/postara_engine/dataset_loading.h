#pragma once
// The loading road that both searchers take for their Japan Post dataset:
// download the archive, extract it into the current folder, fall back on the
// file of the last good load in the previous folder, let the searcher read the
// chosen file, and keep one generation of it (create_directories).
//
// The two datasets differ only in what JapanPostDataset describes; every status
// and log text of the road is the dataset's name followed by the same words.
// Failures are values: the download, the extraction and the folder rotation
// catch what they meet and report it in the dataset's failure texts.
#include <functional>
#include <string>
#include <string_view>

#include "core/common/logger.h"
#include "core/common/report.h"
#include "core/common/status.h"

namespace hojinavi::postara_engine {

struct JapanPostDataset {
  const char* name;          // "「…データ」": every status and log text begins with it
  const char* url_path;      // the archive's path on the Japan Post server
  const char* folder;        // appended to dir_path; holds "current/" and "previous/"
  const char* archive_name;  // the archive's file name in the current folder
};

// 住所の郵便番号データ (UTF-8 edition) and 事業所の個別郵便番号データ.
inline constexpr JapanPostDataset ADDRESS_DATASET{"「住所の郵便番号データ」", "/zipcode/dl/utf/zip/utf_ken_all.zip",
                                                  "/zipcode/", "utf_ken_all.zip"};
inline constexpr JapanPostDataset OFFICE_DATASET{"「事業所の個別郵便番号データ」",
                                                 "/zipcode/dl/jigyosyo/zip/jigyosyo.zip", "/jigyosyo/", "jigyosyo.zip"};

// Connect and idle time-out of the archive download, in seconds.
inline constexpr long DATASET_DOWNLOAD_TIMEOUT_SECONDS = 20;

class DatasetLoading {
 public:
  DatasetLoading(const JapanPostDataset& dataset, Logger* logger, DisplayStatus display_status);

  // The dataset's name followed by `words`.
  std::string text(std::string_view words) const;
  const Report& report() const { return _report; }

  // Reads the data file at `csv_path` (the empty text when the chosen folder
  // holds none) into the searcher; false after its own error lines.
  using ReadFile = std::function<bool(const std::string& csv_path)>;

  // The whole road in the folders dir_path + folder + "current/" and
  // "previous/". True when `read` loaded the chosen file; false after fail().
  bool download_and_read(const std::string& dir_path, const ReadFile& read);

  // Fetches the archive into `file_path`; true on success (any answer but 200,
  // like every download of the system, is an HTTP error).
  bool download(const std::string& file_path);
  // Extracts every member of the archive into `dir_path`; on failure only the
  // archive itself stays there, so that no half-written data file is taken for a
  // good one.
  bool unzip(const std::string& file_path, const std::string& dir_path);

  // After a download_and_read that could not download and loaded the previous
  // file instead: the status line that says so with that file's date; empty
  // otherwise.
  const std::string& fallback_note() const { return _fallback_note; }

  // The end of a failed load: the status text that the data could not be had
  // (with the line that names the proxy when the download failed at one) and
  // the info line that the search stops.
  void fail() const;

 private:
  // The two ERROR lines of a failure: the dataset's text, then "kind : message".
  void _failure_lines(std::string_view words, std::string_view detail) const;
  // create_directories, its file-system failures reported with `words`.
  bool _rotate(const std::string& current, const std::string& previous, std::string_view words) const;

  const JapanPostDataset& _dataset;
  Report _report;
  std::string _proxy_note;  // a line break and net::proxy_failure_text, or empty
  std::string _fallback_note;
};

}  // namespace hojinavi::postara_engine
