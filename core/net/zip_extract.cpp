#include "core/net/zip_extract.h"

#include <system_error>

namespace hojinavi::net {

ZipExtractResult extract_zip(const std::filesystem::path& archive_path,
                             const std::filesystem::path& target_dir, const ZipReadOptions& options) {
  ZipExtractResult result;
  ZipReader reader;
  if (!reader.open(archive_path)) {
    result.error = reader.error();
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(target_dir, ec);
  if (ec) {
    result.error = "cannot create the folder \"" + target_dir.string() + "\": " + ec.message();
    return result;
  }
  std::uint64_t total = 0;
  for (const auto& member : reader.members()) total += member.size;
  std::uint64_t before = 0;  // bytes of the members already written
  ZipReadOptions member_options = options;
  if (options.progress) {
    member_options.progress = [&](std::uint64_t done, std::uint64_t) { options.progress(before + done, total); };
  }
  for (const auto& member : reader.members()) {
    const std::string clean = sanitize_member_name(member.name);
    if (clean.empty()) continue;
    const std::filesystem::path out_path = target_dir / clean;
    if (member.is_folder) {
      std::filesystem::create_directories(out_path, ec);
      if (ec) {
        result.error = "cannot create the folder \"" + out_path.string() + "\": " + ec.message();
        return result;
      }
      continue;
    }
    if (out_path.has_parent_path()) {
      std::filesystem::create_directories(out_path.parent_path(), ec);
      if (ec) {
        result.error = "cannot create the folder \"" + out_path.parent_path().string() + "\": " + ec.message();
        return result;
      }
    }
    const ZipResult written = reader.extract(member, out_path, member_options);
    if (written.stopped) {
      result.stopped = true;
      return result;
    }
    if (!written.ok) {
      result.error = written.error;
      return result;
    }
    before += written.bytes;
    result.written.push_back(out_path);
  }
  result.ok = true;
  return result;
}

}  // namespace hojinavi::net
