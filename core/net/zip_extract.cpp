#include "core/net/zip_extract.h"

#include "core/common/file_io.h"

#include <chrono>
#include <system_error>
#include <thread>

namespace hojinavi::net {
namespace {

// A future that already holds `result`.
std::future<ZipResult> ready_future(const ZipResult& result) {
  std::promise<ZipResult> done;
  done.set_value(result);
  return done.get_future();
}

}  // namespace

ZipExtractResult extract_zip(const std::filesystem::path& archive_path, const std::filesystem::path& target_dir,
                             const ZipReadOptions& options, std::vector<KeptMember>* kept, const KeepMember& keep) {
  ZipExtractResult result;
  ZipReader reader;
  if (!reader.open(archive_path)) {
    result.error = reader.error();
    return result;
  }
  std::error_code ec;
  std::filesystem::create_directories(target_dir, ec);
  if (ec) {
    result.error = "cannot create the folder \"" + path_to_utf8(target_dir) + "\": " + ec.message();
    return result;
  }
  std::uint64_t total = 0;
  for (const auto& member : reader.members()) total += member.size;
  std::uint64_t before = 0;  // bytes of the members already written
  ZipReadOptions member_options = options;
  // A reader while inflating is for the one member kept: with several, which
  // of them the caller reads is not known here.
  std::size_t kept_count = 0;
  if (kept != nullptr && keep && options.early_reader) {
    for (const auto& member : reader.members()) {
      const std::string clean = sanitize_member_name(member.name);
      if (!clean.empty() && !member.is_folder && keep(member, clean)) ++kept_count;
    }
  }
  if (kept_count != 1) member_options.early_reader = {};
  if (options.progress) {
    member_options.progress = [&](std::uint64_t done, std::uint64_t) { options.progress(before + done, total); };
  }
  // Whether a member's read or write ends the extraction (stopped, or failed with
  // its error); `result` then says so.
  auto ends = [&result](const ZipResult& step) {
    if (step.stopped) {
      result.stopped = true;
    } else if (!step.ok) {
      result.error = step.error;
    }
    return step.stopped || !step.ok;
  };
  for (const auto& member : reader.members()) {
    const std::string clean = sanitize_member_name(member.name);
    if (clean.empty()) continue;
    const std::filesystem::path out_path = target_dir / path_from_utf8(clean);
    if (member.is_folder) {
      std::filesystem::create_directories(out_path, ec);
      if (ec) {
        result.error = "cannot create the folder \"" + path_to_utf8(out_path) + "\": " + ec.message();
        return result;
      }
      continue;
    }
    if (out_path.has_parent_path()) {
      std::filesystem::create_directories(out_path.parent_path(), ec);
      if (ec) {
        result.error = "cannot create the folder \"" + path_to_utf8(out_path.parent_path()) + "\": " + ec.message();
        return result;
      }
    }
    if (kept != nullptr && keep && keep(member, clean)) {
      // (A file made ahead for the member has its space already.)
      if (!options.prepared || !options.prepared->is_for(out_path, member.size)) {
        result.error = free_space_error(member, target_dir, options);
        if (!result.error.empty()) return result;
      }
      KeptMember keeping;
      keeping.path = out_path;
      // Straight into a mapping of the file where that can be done: the file is
      // then whole once the read is.
      if (const auto mapped = reader.read_into_file(member, out_path, keeping.bytes, member_options)) {
        if (ends(*mapped)) return result;
        keeping.written = ready_future(*mapped);
        before += mapped->bytes;
        result.written.push_back(out_path);
        kept->push_back(std::move(keeping));
        continue;
      }
      const ZipResult read = reader.read(member, keeping.bytes, member_options);
      if (ends(read)) return result;
      const ZipBytes bytes = keeping.bytes;  // shared with the writer
      const StopToken stop = options.stop;
      auto write = [bytes, out_path, stop] { return write_bytes_to_file(bytes.view(), out_path, stop, {}, true); };
      try {
        keeping.written = std::async(std::launch::async, write);
      } catch (const std::system_error&) {
        // No thread to be had: write it here.
        keeping.written = ready_future(write());
      }
      // The file has its final size once the writer has opened it; wait for that
      // much, so that a listing of the folder sees it as it will be.
      while (keeping.written.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
        std::error_code size_error;
        if (std::filesystem::file_size(out_path, size_error) == bytes.size() && !size_error) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      before += read.bytes;
      result.written.push_back(out_path);
      kept->push_back(std::move(keeping));
      continue;
    }
    const ZipResult written = reader.extract(member, out_path, member_options);
    if (ends(written)) return result;
    before += written.bytes;
    result.written.push_back(out_path);
  }
  result.ok = true;
  return result;
}

}  // namespace hojinavi::net
