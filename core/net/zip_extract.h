#pragma once
// Extraction of a whole ZIP archive into a folder, on the one ZIP reader
// (zip_reader.h). Every member is written under the target folder and nowhere
// else: a leading drive ("C:"), leading "/" or "\" and every "." and ".." step are
// removed from member names before the path is built ("\" counts as a separator
// too). Folders of the archive are recreated; a member whose cleaned name is empty
// is skipped. Each member is bounded by `options.max_bytes` and the free space is
// checked before it is written; the stop token is asked per block written.
// Failures are values: nothing is thrown.
#include <filesystem>
#include <string>
#include <vector>

#include "core/net/zip_reader.h"

namespace hojinavi::net {

struct ZipExtractResult {
  bool ok = false;
  bool stopped = false;                           // the stop token ended the extraction
  std::string error;                              // message when !ok and !stopped
  std::vector<std::filesystem::path> written;     // files written, target-relative joined paths
};

// Extracts every member of `archive` into `target_dir` (created when missing).
// `options.progress` hears (bytes written, the sum of the members' declared sizes).
ZipExtractResult extract_zip(const std::filesystem::path& archive,
                             const std::filesystem::path& target_dir,
                             const ZipReadOptions& options = {});

}  // namespace hojinavi::net
