// Fuzzes the ZIP reader: any bytes, as an archive file, must open or give an
// error, without a crash, a sanitizer report, a hang or memory beyond the
// limits, and for every member (up to a few):
//  - a read never yields more bytes than its limit allows, nor more than the
//    member declares;
//  - reading into memory (both forms), extracting to a file and the one-pass
//    read into a file agree: all succeed with the same bytes, or none does
//    (the one-pass read may decline);
//  - a member that was read has the CRC-32 its header declares (unless it is
//    encrypted, which the reader refuses);
//  - its sanitized name is relative and free of "." and ".." parts.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "core/net/zip_reader.h"

namespace {

using namespace hojinavi;
namespace fs = std::filesystem;

// A member may expand to 4 MiB here: enough for every seed, small enough that
// the sanitizers' memory stays far below the limit.
constexpr std::uint64_t MAX_BYTES = 4u << 20;
constexpr std::size_t MAX_MEMBERS = 8;

[[noreturn]] void finding(const char* what, const std::string& detail) {
  std::fprintf(stderr, "fuzz_zip_reader: %s: %s\n", what, detail.c_str());
  std::abort();
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct TempFolder {
  fs::path path = fs::temp_directory_path() / ("fuzz_zip_reader-" + std::to_string(::getpid()));
  TempFolder() { fs::create_directories(path); }
  ~TempFolder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

void check_name(const net::ZipMember& member) {
  const std::string clean = net::sanitize_member_name(member.name);
  if (clean.empty()) return;
  if (clean.front() == '/' || clean.find('\\') != std::string::npos) {
    finding("sanitized name is not relative", clean);
  }
  std::size_t from = 0;
  while (from <= clean.size()) {
    std::size_t end = clean.find('/', from);
    if (end == std::string::npos) end = clean.size();
    const std::string_view part(clean.data() + from, end - from);
    if (part.empty() || part == "." || part == "..") finding("sanitized name keeps a bad part", clean);
    from = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const TempFolder folder;
  const fs::path archive = folder.path / "in.zip";
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  net::ZipReader reader;
  if (!reader.open(archive)) {
    if (reader.error().empty()) finding("open failed without a message", "");
    return 0;
  }
  net::ZipReadOptions options;
  options.max_bytes = MAX_BYTES;
  options.check_free_space = false;
  std::size_t tried = 0;
  for (const net::ZipMember& member : reader.members()) {
    check_name(member);
    if (member.is_folder) continue;
    if (++tried > MAX_MEMBERS) break;

    std::string text;
    const net::ZipResult as_text = reader.read(member, text, options);
    if (!as_text.ok && !as_text.stopped && as_text.error.empty()) finding("read failed without a message", member.name);
    if (as_text.ok) {
      if (text.size() > MAX_BYTES) finding("read beyond the limit", std::to_string(text.size()));
      if (text.size() > member.size)
        finding("read beyond the declared size", std::to_string(text.size()) + " > " + std::to_string(member.size));
      if (as_text.bytes != text.size()) finding("byte count", std::to_string(as_text.bytes));
      if (!member.encrypted && net::crc32_of(text) != member.crc) finding("CRC differs from the header", member.name);
    }

    net::ZipBytes bytes;
    const net::ZipResult as_bytes = reader.read(member, bytes, options);
    if (as_bytes.ok != as_text.ok) finding("the two reads disagree", as_text.error + " / " + as_bytes.error);
    if (as_bytes.ok && bytes.view() != text) finding("the two reads differ", member.name);

    const fs::path target = folder.path / "member";
    const net::ZipResult extracted = reader.extract(member, target, options);
    if (extracted.ok != as_text.ok) finding("extraction and read disagree", as_text.error + " / " + extracted.error);
    if (extracted.ok && read_file(target) != text) finding("extracted file differs", member.name);
    if (!extracted.ok && fs::exists(target)) finding("failed extraction left a file", member.name);
    std::error_code ec;
    fs::remove(target, ec);

    net::ZipBytes mapped;
    const auto one_pass = reader.read_into_file(member, target, mapped, options);
    if (one_pass) {
      if (one_pass->ok != as_text.ok)
        finding("one-pass read and read disagree", as_text.error + " / " + one_pass->error);
      if (one_pass->ok && (mapped.view() != text || read_file(target) != text))
        finding("one-pass read differs", member.name);
      if (!one_pass->ok && fs::exists(target)) finding("failed one-pass read left a file", member.name);
    } else if (fs::exists(target)) {
      finding("declined one-pass read left a file", member.name);
    }
    mapped.clear();
    fs::remove(target, ec);
  }
  return 0;
}
