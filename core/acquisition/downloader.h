#pragma once
// Acquisition of the two corporate tables (the module "downloader"): the fetch of
// the window and of `hojinavi-cli fetch`, the shaping of two CSV files that
// `hojinavi-cli shape` runs, and the save of a pair as the cache files. The cache
// files' names, layouts and the one reader (load_cache) are in cache.h.
//
// Every function reports its failures itself (status text, ERROR log line) through
// the context and returns nothing / a result value; nothing is thrown to the
// caller. A `folder` is the working folder: the cache files and the scratch folder
// "__temp" lie in it. An empty folder is the current one, and the texts then name
// the files without a folder part.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/acquisition/cache.h"
#include "core/common/task_context.h"

namespace hojinavi::downloader {

// Where a save of the pair is: "write-first", "write-second" (before each new
// file is written), "switch" (before the switch file), "rename-first",
// "rename-second", "finish" (before the switch file is removed). A test stops or
// ends a save there.
using SaveStepHook = std::function<void(std::string_view step)>;
enum class SaveResult { SAVED, FAILED, STOPPED };

// The fetch: today's cache of `folder`, else a fresh download (saved as the new
// cache), else the cache of an earlier day. Nothing when none of these gave both
// tables; the status text then tells why. The context's stop is polled between
// units of work; its progress hears the running step's done and total units:
// downloaded bytes against the response's length, unpacked bytes against the
// member's size, shaped bytes against the file's size (total 0 when unknown).
// `save_step` (optional) hears each step of the cache save. A failed save of the
// new pair is a failed fetch: nothing is returned and the earlier pair stays the
// cache.
std::optional<CorporateData> get_corporate_data(const std::filesystem::path& folder, const TaskContext& context,
                                                const SaveStepHook& save_step = {});

// The two corporate tables from two gBizINFO CSV files (the basic information and
// the patent information), shaped and joined as the fetch does after its
// download; nothing (reported) when a file cannot be read or shaped.
std::optional<CorporateData> shape_files(const std::string& kihon_csv, const std::string& tokkyo_csv,
                                         const TaskContext& context);

// Replaces the cache pair of `folder` with `data` as the fetch does: new files
// beside the cache files, both with one new pair mark, written through, then the
// switch (cache.h). SAVED; FAILED (reported; the earlier pair stays, unless only
// the last rename failed, when the next reader completes the switch); STOPPED (a
// stop request before the switch; the earlier pair stays, logged at INFO).
SaveResult save_cache(const CorporateData& data, const std::filesystem::path& folder, const TaskContext& context,
                      const SaveStepHook& save_step = {});

}  // namespace hojinavi::downloader
