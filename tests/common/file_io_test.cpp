/*
 * Exercises reading, mapping and replacing files against real files in a temporary folder that
 * each test gets for itself. Inputs are written directly with put, so a fault in the replacing
 * code cannot hide in the set-up of the mapping tests. The replacing tests pass a writer callback
 * and then look at three things: the reported step, the target's contents and the names left in
 * the folder. Some tests change permissions or the process's file-size limit, and they put these
 * back before later steps depend on them.
 */
#include "core/common/file_io.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "core/common/platform.h"
#include "tests/support/test_files.h"
#include "tests/support/test_processes.h"
#include "tests/support/test_https_server.h"

namespace {

namespace fs = std::filesystem;
using namespace hojinavi;
using hojinavi::test::read_file;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = test::make_temp_dir("hojinavi-file-io-"); }
  void TearDown() override {
    std::error_code ec;
    // A test that stops while the folder is read-only would otherwise leave files that cannot be
    // deleted. The error_code overloads keep a failed clean-up from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }
  // A failed ASSERT leaves only this helper: the failure is recorded, but the calling test goes
  // on.
  void put(const fs::path& path, const std::string& bytes) {
    std::FILE* f = open_file(path, "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> all;
    for (const auto& e : fs::directory_iterator(dir_)) all.push_back(e.path().filename().string());
    // Directory iteration has no set order, so the names are sorted to be comparable with a fixed
    // list.
    std::sort(all.begin(), all.end());
    return all;
  }
  // Turns the yes-or-no answer of write into the Status that a writer callback has to return.
  static Status write_text(OutputFile& out, const std::string& text) {
    return out.write(text) ? Status::success() : Status(make_error("write failed"));
  }
  fs::path dir_;
};

TEST_F(FileIoTest, MapsAFileAndReportsWhatCannotBeMapped) {
  std::string bytes(100000, 'x');
  // A zero as the first byte shows that the view goes by length, not by a terminator. The 'y' at
  // the end lies in a partly filled page, as 100000 is not a multiple of 4096.
  bytes[0] = '\0';
  bytes[99999] = 'y';
  put(dir_ / "data.bin", bytes);
  put(dir_ / "empty.bin", "");

  auto mapped = MappedFile::open(dir_ / "data.bin");
  ASSERT_TRUE(mapped.ok()) << mapped.error();
  EXPECT_TRUE(mapped->is_mapped());
  EXPECT_EQ(mapped->bytes(), bytes);
  // A moved file keeps its bytes.
  MappedFile moved = std::move(*mapped);
  EXPECT_EQ(moved.bytes(), bytes);
  // The object moved from must show no bytes, so that only one of the two still refers to the
  // mapping.
  EXPECT_TRUE(mapped->bytes().empty());

  // An empty file is a success of size 0, although POSIX mmap refuses a length of zero.
  auto empty = MappedFile::open(dir_ / "empty.bin", MapAccess::RANDOM);
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_EQ(empty->size(), 0u);

#ifdef _WIN32
  const std::string not_found = "";  // the reason in the system's own words, which vary by language
#else
  const std::string not_found = "No such file";
#endif
  struct Case {
    fs::path path;
    // Only the start is compared, because the rest of the system's reason is not fixed by this
    // test.
    std::string message_start;
  } cases[] = {
      {dir_ / "missing.bin", "cannot open \"" + (dir_ / "missing.bin").string() + "\": " + not_found},
      {dir_, "\"" + dir_.string() + "\" is not a regular file"},
  };
  for (const auto& c : cases) {
    auto failed = MappedFile::open(c.path);
    ASSERT_FALSE(failed.ok()) << c.path;
    EXPECT_EQ(failed.error().substr(0, c.message_start.size()), c.message_start);
    // Qualified, because the plain name read_file means the test helper here, which returns a
    // string. The function under test must report the same errors as the mapping.
    auto read = hojinavi::read_file(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().substr(0, c.message_start.size()), c.message_start);
    // A start that ends in a space stops just before the system's reason, so the check is that
    // some text comes after it.
    if (c.message_start.back() == ' ') {
      EXPECT_GT(read.error().size(), c.message_start.size()) << "a reason follows";
    }
  }
}

TEST_F(FileIoTest, DroppedPagesLeaveTheResidentSetAndReadBackUnchanged) {
  const std::size_t size = 64u << 20;
  std::string bytes(size, '\0');
  // Marks the start of every 4096-byte block with a letter that depends on its number: block 0
  // gets 'a', block 25 'z', block 26 'a' again and block 27 'b'. A block read back from the wrong
  // place would then usually differ.
  for (std::size_t i = 0; i < size; i += 4096) bytes[i] = static_cast<char>('a' + i / 4096 % 26);
  put(dir_ / "big.bin", bytes);
  auto mapped = MappedFile::open(dir_ / "big.bin");
  ASSERT_TRUE(mapped.ok()) << mapped.error();
  std::uint64_t sum = 0;
  // Reading one byte in each block faults the pages in, so that there is something to drop. The
  // sum is checked further down, which keeps the loop from being optimised away.
  for (std::size_t i = 0; i < size; i += 4096) sum += static_cast<unsigned char>(mapped->bytes()[i]);
  const auto touched = platform::resident_bytes();
  // Drop all but the first and last partial pages of an unaligned range.
  mapped->drop_pages(100, size - 100);
  const auto dropped = platform::resident_bytes();
  // Nearly all of the 64 MiB could go, but only 48 MiB is demanded, which leaves room for other
  // changes in the process's memory. The string bytes is resident in both readings and so cancels
  // out.
  EXPECT_LE(dropped + (48u << 20), touched) << "touched " << touched << ", after the drop " << dropped;
  EXPECT_EQ(mapped->bytes(), bytes);
  EXPECT_GT(sum, 0u);
  // A dropper made from the file does the same; a default one does nothing.
  const PageDropper dropper(*mapped), nothing;
  // The comparison above read the whole file and brought its pages back, so this drop has work to
  // do again.
  dropper(0, size);
  nothing(0, size);
  EXPECT_EQ(mapped->bytes(), bytes);
}

// A file written through its mapping: the file holds what was stored, while
// mapped and after; taking the page faults ahead changes no byte; a link at the
// path is replaced, not followed; a file that cannot get its space (the
// process's file-size limit, as a full disk) is an error with no file left.
TEST_F(FileIoTest, WritesAFileThroughItsMapping) {
  // 123 bytes past 8 MiB, so the last page is only partly used and the final byte is not at a
  // page's end.
  const std::size_t size = (8u << 20) + 123;
#ifdef _WIN32
  // Not offered there: the caller writes the file itself.
  std::error_code none;
  EXPECT_FALSE(WritableFileMapping::create(dir_ / "out.bin", size, none).is_open());
  EXPECT_EQ(none, std::errc::not_supported);
  EXPECT_FALSE(fs::exists(dir_ / "out.bin"));
#else
  put(dir_ / "victim.bin", "keep");
  fs::create_symlink(dir_ / "victim.bin", dir_ / "out.bin");
  std::error_code error;
  {
    WritableFileMapping file = WritableFileMapping::create(dir_ / "out.bin", size, error);
    ASSERT_FALSE(error) << error.message();
    ASSERT_TRUE(file.is_open());
    ASSERT_EQ(file.size(), size);
    EXPECT_EQ(fs::file_size(dir_ / "out.bin"), size);  // its final size from the start
    // Fills three 4096-byte blocks and ten bytes, 12298 in all: the last 'a' is at offset 12297,
    // and offset 12298 is still zero.
    std::memset(file.data(), 'a', 4096 * 3 + 10);
    // The range begins off a page boundary and covers both written and untouched pages; the two
    // checks below look at either side of the border between them.
    EXPECT_TRUE(file.prepare_for_writing(1, size));
    EXPECT_EQ(file.data()[4096 * 3 + 9], 'a');
    EXPECT_EQ(file.data()[4096 * 3 + 10], '\0');
    file.data()[size - 1] = 'z';
    // Read through the path while the mapping is still open: stores must be visible to other
    // readers without waiting for the mapping to close.
    const std::string seen = read_file(dir_ / "out.bin");
    EXPECT_EQ(seen.size(), size);
    EXPECT_EQ(seen.substr(0, 2), "aa");
    EXPECT_EQ(seen.back(), 'z');
    // The new owner ends with this block, so the reads below see the file after its mapping is
    // gone.
    WritableFileMapping moved = std::move(file);
    EXPECT_FALSE(file.is_open());
    EXPECT_TRUE(moved.is_open());
  }
  const std::string kept = read_file(dir_ / "out.bin");
  EXPECT_EQ(kept.size(), size);
  // Offsets 12296 and 12297 hold 'a' and 12298 holds zero. The expected string is given its length
  // 3, since a plain literal would end at the zero.
  EXPECT_EQ(kept.substr(4096 * 3 + 8, 3), std::string("aa\0", 3));
  EXPECT_EQ(kept.back(), 'z');
  EXPECT_FALSE(fs::is_symlink(dir_ / "out.bin"));
  EXPECT_EQ(read_file(dir_ / "victim.bin"), "keep");

  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  // By default SIGXFSZ ends the process when a file would pass the limit; ignored, it lets the
  // call fail with an error that can be checked.
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // The limit of 1 MiB is well below the 8 MiB asked for. Only the soft limit is lowered; with the
  // hard limit unchanged, the process may raise it again.
  const rlimit limit{1u << 20, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  WritableFileMapping full = WritableFileMapping::create(dir_ / "full.bin", size, error);
  ::setrlimit(RLIMIT_FSIZE, &before);
  // The limit and the handler are both restored before the checks, so that a failing check cannot
  // leave later tests with them.
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(error, std::errc::no_space_on_device) << error.message();
  EXPECT_FALSE(full.is_open());
  EXPECT_FALSE(fs::exists(dir_ / "full.bin"));
#endif
}

TEST_F(FileIoTest, ReadsAWholeFile) {
  std::string bytes = "a\0b\r\nc";
  bytes += std::string(200000, 'z');
  put(dir_ / "whole.bin", bytes);
  auto read = hojinavi::read_file(dir_ / "whole.bin");
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, bytes);
}

TEST_F(FileIoTest, ReplacesATargetOnlyWhenTheWriterSucceeds) {
  const fs::path target = dir_ / "cache.parquet";
  put(target, "old");

  auto done = write_file_replacing(target, [](OutputFile& out) {
    // The process id in the name lets a later save tell a leftover from the temporary of a save
    // still running; RemovesTemporariesOfEndedSavesOnly builds its names on the same pattern.
    EXPECT_EQ(out.path().filename().string(), "cache.parquet.saving-" + std::to_string(::getpid()) + ".tmp");
    EXPECT_TRUE(fs::exists(out.path()));
    return write_text(out, "new contents");
  });
  ASSERT_TRUE(done.ok()) << done.message;
  EXPECT_EQ(read_file(target), "new contents");
  EXPECT_EQ(names(), std::vector<std::string>{"cache.parquet"});

  // The writer's own failure: the old file stays, the temporary goes.
  auto refused = write_file_replacing(target, [](OutputFile& out) -> Status {
    (void)out.write("half");
    return make_error("cannot encode row 7");
  });
  // The step tells whose failure it was, and the writer's message comes through unchanged, with no
  // prefix added.
  EXPECT_EQ(refused.failed, ReplaceResult::Step::WRITE);
  EXPECT_EQ(refused.message, "cannot encode row 7");
  EXPECT_EQ(refused.status().error(), "cannot encode row 7");
  EXPECT_EQ(read_file(target), "new contents");
  EXPECT_EQ(names(), std::vector<std::string>{"cache.parquet"});

  // An exception from the writer: the same, and the exception reaches the caller.
  EXPECT_THROW(write_file_replacing(target,
                                    [](OutputFile& out) -> Status {
                                      (void)out.write("half");
                                      // Clean-up has to happen while the exception unwinds too,
                                      // not only when a Status is returned.
                                      throw std::runtime_error("out of memory");
                                    }),
               std::runtime_error);
  EXPECT_EQ(read_file(target), "new contents");
  EXPECT_EQ(names(), std::vector<std::string>{"cache.parquet"});

  // A new file in a folder of its own.
  const fs::path fresh = dir_ / "sub";
  fs::create_directory(fresh);
  ASSERT_TRUE(write_file_replacing(fresh / "a.csv", [](OutputFile& out) { return write_text(out, "x"); }).ok());
  EXPECT_EQ(read_file(fresh / "a.csv"), "x");
}

TEST_F(FileIoTest, ReportsEachStepThatFails) {
  // For targets that can be refused beforehand. Running the writer at all is a failure, even if
  // the right error is returned afterwards.
  auto never = [](OutputFile&) -> Status {
    ADD_FAILURE() << "the writer must not run";
    return Status::success();
  };
  fs::create_directory(dir_ / "folder.csv");
  auto folder = write_file_replacing(dir_ / "folder.csv", never);
  EXPECT_EQ(folder.failed, ReplaceResult::Step::TARGET_IS_FOLDER);
  EXPECT_EQ(folder.message, "\"" + (dir_ / "folder.csv").string() + "\" is a folder");

  auto no_folder = write_file_replacing(dir_ / "missing" / "a.csv", never);
  EXPECT_EQ(no_folder.failed, ReplaceResult::Step::CREATE);
  // 15 is the length of the fixed start, up to and including the opening quote; the path and the
  // reason after it are not compared.
  EXPECT_EQ(no_folder.message.substr(0, 15), "cannot create \"");
  EXPECT_FALSE(no_folder.status().ok());

#ifdef _WIN32
  // The rename: the earlier file is open in another program (as a CSV file open in Excel),
  // which Windows does not let anyone replace; the earlier file stays as it was.
  {
    const fs::path target = dir_ / "open.csv";
    put(target, "earlier");
    std::FILE* held = nullptr;
    auto rename_refused = write_file_replacing(target, [&](OutputFile& out) {
      // Opened inside the writer and held past its return, so the file is in use at the moment of
      // the rename.
      held = open_file(target, "rb");
      return write_text(out, "x");
    });
    ASSERT_NE(held, nullptr);
    // Closed before the checks, because an open file would also get in the way of the clean-up in
    // TearDown.
    std::fclose(held);
    EXPECT_EQ(rename_refused.failed, ReplaceResult::Step::REPLACE) << rename_refused.message;
    EXPECT_EQ(rename_refused.message.substr(0, 16), "cannot replace \"");
    EXPECT_EQ(read_file(target), "earlier");
  }
#else
  // The rename: the folder becomes read-only after the temporary was written.
  if (::geteuid() != 0) {
    // Root is left out, since permission bits do not stop it and the rename would succeed.
    const fs::path locked = dir_ / "locked";
    fs::create_directory(locked);
    auto rename_refused = write_file_replacing(locked / "a.csv", [&](OutputFile& out) {
      // Done inside the writer because the temporary must already exist: a folder locked earlier
      // would fail at CREATE instead of REPLACE.
      fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
      return write_text(out, "x");
    });
    // TearDown restores permissions on dir_ alone, not on folders below it, so this one has to be
    // unlocked here.
    fs::permissions(locked, fs::perms::owner_all);
    EXPECT_EQ(rename_refused.failed, ReplaceResult::Step::REPLACE) << rename_refused.message;
    EXPECT_EQ(rename_refused.message.substr(0, 16), "cannot replace \"");
    EXPECT_FALSE(fs::exists(locked / "a.csv"));
  }
#endif
}

TEST_F(FileIoTest, RemovesTemporariesOfEndedSavesOnly) {
  const fs::path target = dir_ / "by_business_item.parquet";
  const unsigned long ended = test::ended_process_id();
  ASSERT_NE(ended, 0u);
  // Lives to the end of the test, so its process id still belongs to a running process while the
  // save looks for leftovers.
  test::RunningProcess running;
  ASSERT_NE(running.id(), 0u);
  const std::string dead = std::to_string(ended), alive = std::to_string(running.id());
  // Both must go: the temporary itself and a file whose name continues after .tmp.
  const std::vector<std::string> stale = {
      "by_business_item.parquet.saving-" + dead + ".tmp",
      "by_business_item.parquet.saving-" + dead + ".tmp.part",
  };
  const std::vector<std::string> kept = {
      "by_business_item.parquet.saving-" + alive + ".tmp",  // a save still running
      "by_business_item.parquet.saving-x" + dead + ".tmp",  // not a process id
      "by_patent_info.parquet.saving-" + dead + ".tmp",     // another target
      "by_business_item.parquet",
  };
  for (const auto& name : stale) put(dir_ / name, "stale");
  for (const auto& name : kept) put(dir_ / name, "keep");

  ASSERT_TRUE(write_file_replacing(target, [](OutputFile& out) { return write_text(out, "fresh"); }).ok());
  // The target is already among the kept names and the save's own temporary is renamed onto it, so
  // the list must be exactly this one, with nothing added.
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names(), expected);
  EXPECT_EQ(read_file(target), "fresh");
}

TEST_F(FileIoTest, Utf8PathsAndPermissions) {
  // The full-width space and the circled digit are outside ASCII, so a conversion through a narrow
  // code page could lose them.
  const std::string name = "出力　ファイル①.csv";
  const fs::path path = dir_ / path_from_utf8(name);
  EXPECT_EQ(path_to_utf8(path.filename()), name);
  ASSERT_TRUE(write_file_replacing(path, [](OutputFile& out) { return write_text(out, "1"); }).ok());
  std::FILE* f = open_file(path, "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // The folder holds a single file at this point, so the first entry is the one just saved. Its
  // name is checked as the file system gives it back.
  EXPECT_EQ(path_to_utf8(fs::directory_iterator(dir_)->path().filename()), name);

  EXPECT_TRUE(may_replace_file(path));
  // A file that does not exist yet counts as replaceable if its folder takes new files.
  EXPECT_TRUE(may_replace_file(dir_ / "not_yet.csv"));
  EXPECT_FALSE(may_replace_file(dir_ / "no_folder" / "a.csv"));
  EXPECT_FALSE(may_replace_file(dir_));
  if (::geteuid() != 0) {
    fs::permissions(path, fs::perms::owner_read);
    EXPECT_FALSE(may_replace_file(path)) << "a read-only file";
    // Writable again, so that the next refusal can come only from the folder.
    fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
#ifndef _WIN32
    // Windows folders have no write permission of this kind (a read-only folder still takes files).
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    // Replacing writes a temporary and renames it, so write permission on the file alone is not
    // enough.
    EXPECT_FALSE(may_replace_file(path)) << "a writable file in a folder that takes no new files";
    fs::permissions(dir_, fs::perms::owner_all);
#endif
  }

  const auto space = free_disk_space(dir_);
  ASSERT_TRUE(space.has_value());
  EXPECT_GT(*space, 0u);
  // A path that cannot be queried gives no value, which stays distinct from a full disk with 0
  // bytes free.
  EXPECT_FALSE(free_disk_space(dir_ / "no_folder").has_value());
}

}  // namespace
