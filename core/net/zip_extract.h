#pragma once
// ZIP extraction on libzip. Every member is written under the target folder and
// nowhere else: a leading drive ("C:"), leading "/" or "\" and every "." and ".."
// step are removed from member names before the path is built ("\" counts as a
// separator too). Folders of the archive are recreated; a member whose cleaned name
// is empty is skipped. Failures are values: nothing is thrown.
#include <filesystem>
#include <string>
#include <vector>

namespace hojinavi::net {

struct ZipExtractResult {
  bool ok = false;
  std::string error;                              // message when !ok
  std::vector<std::filesystem::path> written;     // files written, target-relative joined paths
};

// Extracts every member of `archive` into `target_dir` (created when missing).
ZipExtractResult extract_zip(const std::filesystem::path& archive,
                             const std::filesystem::path& target_dir);

// The cleaned, relative form of a member name ("../../a/./b" -> "a/b",
// "C:\\x\\y" -> "x/y"); empty when nothing remains. Exposed for tests.
std::string sanitize_member_name(const std::string& name);

}  // namespace hojinavi::net
