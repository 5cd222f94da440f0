#include "core/net/zip_extract.h"

#include <zip.h>

#include <cstdio>
#include <system_error>
#include <vector>

namespace hojinavi::net {
namespace {

std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string archive_error_text(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

}  // namespace

std::string sanitize_member_name(const std::string& name) {
  std::string text = name;
  for (char& c : text) {
    if (c == '\\') c = '/';
  }
  // A leading drive ("C:") goes; so does everything up to the last ':' of a first
  // step, which no ordinary member name has.
  if (text.size() >= 2 && text[1] == ':' &&
      ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z'))) {
    text.erase(0, 2);
  }
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    std::string part = text.substr(start, end - start);
    if (!part.empty() && part != "." && part != ".." && part.find('\0') == std::string::npos) {
      parts.push_back(std::move(part));
    }
    start = end + 1;
  }
  std::string result;
  for (const auto& part : parts) {
    if (!result.empty()) result.push_back('/');
    result += part;
  }
  return result;
}

ZipExtractResult extract_zip(const std::filesystem::path& archive_path,
                             const std::filesystem::path& target_dir) {
  ZipExtractResult result;
  int open_error = 0;
  zip_t* archive = zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error);
  if (archive == nullptr) {
    result.error = "cannot open the archive \"" + archive_path.string() + "\": " + zip_error_text(open_error);
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(target_dir, ec);
  if (ec) {
    result.error = "cannot create the folder \"" + target_dir.string() + "\": " + ec.message();
    zip_discard(archive);
    return result;
  }

  std::vector<char> buffer(1 << 20);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const char* raw_name = zip_get_name(archive, static_cast<zip_uint64_t>(index), ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) {
      result.error = "cannot read a member name: " + archive_error_text(archive);
      zip_discard(archive);
      return result;
    }
    const std::string raw(raw_name);
    const std::string clean = sanitize_member_name(raw);
    if (clean.empty()) continue;
    const std::filesystem::path out_path = target_dir / clean;
    const bool is_folder = raw.back() == '/' || raw.back() == '\\';
    if (is_folder) {
      std::filesystem::create_directories(out_path, ec);
      if (ec) {
        result.error = "cannot create the folder \"" + out_path.string() + "\": " + ec.message();
        zip_discard(archive);
        return result;
      }
      continue;
    }
    if (out_path.has_parent_path()) {
      std::filesystem::create_directories(out_path.parent_path(), ec);
      if (ec) {
        result.error = "cannot create the folder \"" + out_path.parent_path().string() + "\": " + ec.message();
        zip_discard(archive);
        return result;
      }
    }
    zip_file_t* member = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (member == nullptr) {
      result.error = "cannot open the member \"" + raw + "\": " + archive_error_text(archive);
      zip_discard(archive);
      return result;
    }
    // An existing link at the destination is replaced, never followed.
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(out_path, ec))) {
      std::filesystem::remove(out_path, ec);
    }
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    if (out == nullptr) {
      result.error = "cannot write the file \"" + out_path.string() + "\"";
      zip_fclose(member);
      zip_discard(archive);
      return result;
    }
    bool failed = false;
    for (;;) {
      const zip_int64_t got = zip_fread(member, buffer.data(), buffer.size());
      if (got < 0) {
        result.error = "cannot read the member \"" + raw + "\": " + zip_error_strerror(zip_file_get_error(member));
        failed = true;
        break;
      }
      if (got == 0) break;
      if (std::fwrite(buffer.data(), 1, static_cast<size_t>(got), out) != static_cast<size_t>(got)) {
        result.error = "cannot write the file \"" + out_path.string() + "\"";
        failed = true;
        break;
      }
    }
    const int member_close = zip_fclose(member);
    if (std::fclose(out) != 0 && !failed) {
      result.error = "cannot write the file \"" + out_path.string() + "\"";
      failed = true;
    }
    if (!failed && member_close != 0) {
      result.error = "the member \"" + raw + "\" is damaged: " + zip_error_text(member_close);
      failed = true;
    }
    if (failed) {
      zip_discard(archive);
      return result;
    }
    result.written.push_back(out_path);
  }
  zip_discard(archive);
  result.ok = true;
  return result;
}

}  // namespace hojinavi::net
