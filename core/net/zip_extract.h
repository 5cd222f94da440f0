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
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "core/net/zip_reader.h"

namespace hojinavi::net {

struct ZipExtractResult {
  bool ok = false;
  bool stopped = false;                        // the stop token ended the extraction
  std::string error;                           // message when !ok and !stopped
  std::vector<std::filesystem::path> written;  // files written, target-relative joined paths
};

// A member that the extraction also keeps in memory. Where the system allows,
// `bytes` is a mapping of the file itself, which is whole once the extraction
// returns; otherwise its file is still being written (with its final size from
// the start) while the caller reads `bytes`.
struct KeptMember {
  std::filesystem::path path;
  ZipBytes bytes;
  std::future<ZipResult> written;  // the file's write (ready at once for a mapping)
};

// Chooses the members to keep in memory, by the member and its cleaned name.
using KeepMember = std::function<bool(const ZipMember& member, const std::string& clean_name)>;

// Extracts every member of `archive` into `target_dir` (created when missing).
// `options.progress` hears (bytes unpacked, the sum of the members' declared sizes).
// With `kept` and `keep`, the chosen members are read into memory and appended
// to `kept` (inflated straight into their files' mappings where that can be
// done, else their files written on helper threads); the caller waits for those
// writes (`written`) before it relies on the files. `options.early_reader` is
// used when just one member is kept (and inflated into its file's mapping).
ZipExtractResult extract_zip(const std::filesystem::path& archive, const std::filesystem::path& target_dir,
                             const ZipReadOptions& options = {}, std::vector<KeptMember>* kept = nullptr,
                             const KeepMember& keep = {});

}  // namespace hojinavi::net
