// The one ZIP reader over real archives written with libzip: listing, reading to
// memory (the whole-member inflate and the streaming read), extracting, and the
// bounds: the expansion limit whatever the header claims, the free-space check,
// the stop token per block, progress.
#include "core/net/zip_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#if !defined(_WIN32)
#include <sys/resource.h>
#endif

#include "core/common/file_io.h"
#include "core/common/platform.h"
#include "core/net/zip_extract.h"

#include "tests/support/test_files.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::net {
namespace {
namespace fs = std::filesystem;

void write_all(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Text that deflates well but not trivially.
std::string csv_text(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 64);
  for (std::size_t row = 0; text.size() < bytes; ++row) {
    text += std::to_string(1000000000000 + row * 7919) + ",株式会社テスト" + std::to_string(row % 977) +
            ",東京都千代田区" + std::to_string(row % 53) + "\n";
  }
  text.resize(bytes);
  return text;
}

// Rewrites the uncompressed size of every local and central header to `size`
// (32-bit fields), so that the header lies about what the member expands to.
std::string with_declared_size(std::string bytes, std::uint32_t size) {
  auto patch = [&](std::uint32_t signature, std::size_t offset) {
    for (std::size_t i = 0; i + offset + 4 <= bytes.size(); ++i) {
      std::uint32_t sig;
      std::memcpy(&sig, bytes.data() + i, 4);
      if (sig == signature) std::memcpy(bytes.data() + i + offset, &size, 4);
    }
  };
  patch(0x04034b50, 22);  // local file header
  patch(0x02014b50, 24);  // central directory entry
  return bytes;
}

// Rewrites the CRC of every local and central header, as a member whose data
// no longer matches its CRC.
std::string with_wrong_crc(std::string bytes) {
  for (const auto& [signature, offset] : {std::pair<std::uint32_t, std::size_t>{0x04034b50, 14}, {0x02014b50, 16}}) {
    for (std::size_t i = 0; i + offset + 4 <= bytes.size(); ++i) {
      std::uint32_t found;
      std::memcpy(&found, bytes.data() + i, 4);
      if (found == signature) bytes[i + offset] = static_cast<char>(bytes[i + offset] ^ 0x01);
    }
  }
  return bytes;
}

class ZipReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { base_ = test::make_temp_dir("hojinavi-zipreader-"); }
  void TearDown() override { fs::remove_all(base_); }
  fs::path base_;
};

TEST_F(ZipReaderTest, ListsReadsAndExtractsMembers) {
  const std::string small = "a,b\n1,2\n";
  const std::string large = csv_text(20u << 20);  // above the helper-thread threshold
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"dir/", ""}, {"dir/small.csv", small}, {"large.csv", large}}));
  ZipReader reader;
  ASSERT_TRUE(reader.open(base_ / "a.zip")) << reader.error();
  ASSERT_EQ(reader.members().size(), 3u);
  EXPECT_TRUE(reader.members()[0].is_folder);
  EXPECT_EQ(reader.members()[1].name, "dir/small.csv");
  EXPECT_EQ(reader.members()[1].size, small.size());
  EXPECT_EQ(reader.members()[2].size, large.size());

  std::string text;
  ASSERT_TRUE(reader.read(reader.members()[1], text).ok);
  EXPECT_EQ(text, small);
  ZipBytes bytes;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  ZipReadOptions options;
  options.progress = [&](std::uint64_t done, std::uint64_t total) { reports.emplace_back(done, total); };
  const ZipResult read = reader.read(reader.members()[2], bytes, options);
  ASSERT_TRUE(read.ok) << read.error;
  EXPECT_EQ(read.bytes, large.size());
  EXPECT_TRUE(bytes.view() == large);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().first, large.size());
  EXPECT_EQ(reports.back().second, large.size());

  reports.clear();
  const ZipResult extracted = reader.extract(reader.members()[2], base_ / "large.csv", options);
  ASSERT_TRUE(extracted.ok) << extracted.error;
  EXPECT_TRUE(test::read_file(base_ / "large.csv") == large);
  EXPECT_EQ(reports.size(), (large.size() + ZIP_BLOCK_BYTES - 1) / ZIP_BLOCK_BYTES);  // one per block
  EXPECT_EQ(reports.back().first, large.size());
}

TEST_F(ZipReaderTest, AMemberMayNotExpandBeyondTheLimit) {
  const std::string content = csv_text(3u << 20);
  ASSERT_TRUE(test::write_zip(base_ / "honest.zip", {{"big.csv", content}}));
  // The header tells the truth, or claims 1,000 bytes (a zip bomb's header).
  write_all(base_ / "lying.zip", with_declared_size(test::read_file(base_ / "honest.zip"), 1000));
  for (const char* name : {"honest.zip", "lying.zip"}) {
    ZipReader reader;
    ASSERT_TRUE(reader.open(base_ / name)) << name << ": " << reader.error();
    ZipReadOptions options;
    options.max_bytes = 1u << 20;
    ZipBytes bytes;
    const ZipResult read = reader.read(reader.members()[0], bytes, options);
    EXPECT_FALSE(read.ok) << name;
    EXPECT_FALSE(read.stopped) << name;
    EXPECT_LE(read.bytes, options.max_bytes) << name;
    EXPECT_FALSE(read.error.empty()) << name;
    const ZipResult extracted = reader.extract(reader.members()[0], base_ / "out.csv", options);
    EXPECT_FALSE(extracted.ok) << name;
    EXPECT_FALSE(fs::exists(base_ / "out.csv")) << name << ": the partial file is removed";
  }
  // Within the limit the honest archive reads whole.
  ZipReader reader;
  ASSERT_TRUE(reader.open(base_ / "honest.zip"));
  ZipReadOptions roomy;
  roomy.max_bytes = 4u << 20;
  EXPECT_TRUE(reader.extract(reader.members()[0], base_ / "out.csv", roomy).ok);
}

#if !defined(_WIN32)
// Runs `body` with files limited to `bytes`, as on a disk that is full beyond them.
void with_file_size_limit(rlim_t bytes, const std::function<void()>& body) {
  rlimit before{};
  ::getrlimit(RLIMIT_FSIZE, &before);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limit{bytes, before.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  body();
  ::setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, old_handler);
}

// A disk that cannot take the member is an error before anything is inflated
// into the file (never a fault while writing it), whether the member is read
// into a file alone or kept in memory by the extraction; nothing stays behind.
TEST_F(ZipReaderTest, AFullDiskFailsTheReadIntoAFileCleanly) {
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"big.csv", csv_text(20u << 20)}}));
  with_file_size_limit(4u << 20, [&] {
    ZipReader reader;
    ASSERT_TRUE(reader.open(base_ / "a.zip"));
    ZipBytes bytes;
    const auto read = reader.read_into_file(reader.members()[0], base_ / "big.csv", bytes);
    ASSERT_TRUE(read.has_value());
    EXPECT_FALSE(read->ok);
    EXPECT_FALSE(read->stopped);
    EXPECT_EQ(read->error, "cannot write the file \"" + (base_ / "big.csv").string() + "\"");
    EXPECT_FALSE(fs::exists(base_ / "big.csv"));

    std::vector<KeptMember> kept;
    const ZipExtractResult extracted = extract_zip(base_ / "a.zip", base_ / "out", {}, &kept,
                                                   [](const ZipMember&, const std::string&) { return true; });
    EXPECT_FALSE(extracted.ok);
    EXPECT_EQ(extracted.error, "cannot write the file \"" + (base_ / "out" / "big.csv").string() + "\"");
    EXPECT_TRUE(kept.empty());
    EXPECT_FALSE(fs::exists(base_ / "out" / "big.csv"));
  });
}
#endif

#if !defined(_WIN32)
std::uint64_t peak_rss_bytes() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}
#endif

// A member whose header declares 1 MiB but whose stream (CRC correct for the
// real data) inflates to 64 MiB is damaged: read into memory, extracted, or kept
// by the extraction, nothing beyond the declared size is kept or written (a file
// limit just above it is never reached), and the memory stays bounded.
TEST_F(ZipReaderTest, AMemberThatExpandsBeyondItsDeclaredSizeIsDamaged) {
  const std::string content = csv_text(64u << 20);
  ASSERT_TRUE(test::write_zip(base_ / "honest.zip", {{"big.csv", content}}));
  write_all(base_ / "lying.zip", with_declared_size(test::read_file(base_ / "honest.zip"), 1u << 20));
  const std::string verdict = "the member \"big.csv\" is damaged: it holds more than its declared 1048576 bytes";
#if !defined(_WIN32)
  const std::uint64_t peak_before = peak_rss_bytes();
#endif
  ZipReader reader;
  ASSERT_TRUE(reader.open(base_ / "lying.zip")) << reader.error();
  ZipBytes bytes;
  const ZipResult read = reader.read(reader.members()[0], bytes);
  EXPECT_FALSE(read.ok);
  EXPECT_EQ(read.error, verdict);
  EXPECT_LE(read.bytes, 1u << 20);
  EXPECT_EQ(bytes.size(), 0u);
#if !defined(_WIN32)
  EXPECT_LT(peak_rss_bytes() - peak_before, std::uint64_t{24} << 20)
      << "the read held far more than the member declares";
#endif
  auto extract_all = [&](bool keep) {
    std::vector<KeptMember> kept;
    const ZipExtractResult extracted = extract_zip(base_ / "lying.zip", base_ / "out", {}, keep ? &kept : nullptr,
                                                   [](const ZipMember&, const std::string&) { return true; });
    EXPECT_FALSE(extracted.ok) << keep;
    EXPECT_EQ(extracted.error, verdict) << keep;
    EXPECT_TRUE(kept.empty()) << keep;
    EXPECT_FALSE(fs::exists(base_ / "out" / "big.csv")) << keep;
  };
#if !defined(_WIN32)
  // Room for the declared size and a little more, not for the real content.
  with_file_size_limit(2u << 20, [&] {
    extract_all(false);
    extract_all(true);
  });
#else
  extract_all(false);
  extract_all(true);
#endif
}

TEST_F(ZipReaderTest, ExtractionChecksTheFreeSpaceFirst) {
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"big.csv", csv_text(100000)}}));
  ZipReader reader;
  ASSERT_TRUE(reader.open(base_ / "a.zip")) << reader.error();
  // Asked to keep all of today's free space free, the member no longer fits.
  ZipReadOptions options;
  options.keep_free_bytes = fs::space(base_).available;
  const ZipResult refused = reader.extract(reader.members()[0], base_ / "out.csv", options);
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("not enough free disk space"), std::string::npos) << refused.error;
  EXPECT_FALSE(fs::exists(base_ / "out.csv"));
  // With room to spare it is written.
  options.keep_free_bytes = 0;
  EXPECT_TRUE(reader.extract(reader.members()[0], base_ / "out.csv", options).ok);
}

TEST_F(ZipReaderTest, AStopEndsTheReadAfterTheCurrentBlock) {
  const std::string content = csv_text(24u << 20);
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"big.csv", content}}));
  ZipReader reader;
  ASSERT_TRUE(reader.open(base_ / "a.zip"));
  std::atomic<bool> flag{false};
  ZipReadOptions options;
  options.stop = StopToken(flag);
  std::uint64_t last = 0;
  options.progress = [&](std::uint64_t done, std::uint64_t) {
    last = done;
    if (done >= 3 * ZIP_BLOCK_BYTES) flag = true;
  };
  const ZipResult extracted = reader.extract(reader.members()[0], base_ / "out.csv", options);
  EXPECT_TRUE(extracted.stopped);
  EXPECT_FALSE(extracted.ok);
  EXPECT_EQ(last, 3 * ZIP_BLOCK_BYTES);
  EXPECT_FALSE(fs::exists(base_ / "out.csv"));
  // Reading to memory with the stop already requested gives nothing.
  flag = true;
  ZipBytes bytes;
  const ZipResult read = reader.read(reader.members()[0], bytes, options);
  EXPECT_TRUE(read.stopped);
  EXPECT_EQ(bytes.size(), 0u);
  // Writing bytes out stops per block, too.
  flag = false;
  last = 0;
  const ZipResult written = write_bytes_to_file(content, base_ / "copy.csv", StopToken(flag), options.progress);
  EXPECT_TRUE(written.stopped);
  EXPECT_EQ(last, 3 * ZIP_BLOCK_BYTES);
  EXPECT_FALSE(fs::exists(base_ / "copy.csv"));
}

TEST_F(ZipReaderTest, ADamagedMemberFailsInEveryPath) {
  const std::string content = csv_text(20u << 20);
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"big.csv", content}}));
  std::string bytes = test::read_file(base_ / "a.zip");
  for (std::size_t i = 5000; i < 5200; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  write_all(base_ / "a.zip", bytes);
  ZipReader reader;
  ASSERT_TRUE(reader.open(base_ / "a.zip"));
  ZipBytes data;
  EXPECT_FALSE(reader.read(reader.members()[0], data).ok);
  EXPECT_FALSE(reader.extract(reader.members()[0], base_ / "out.csv").ok);
  EXPECT_FALSE(reader.open(base_ / "missing.zip"));
  EXPECT_FALSE(reader.error().empty());
}

// Reading into the file: the file and the bytes are the member, for a member
// inflated on the helper thread and for a small one inflated in place; they stay
// valid after the reader is gone, and the file after the bytes are let go.
TEST_F(ZipReaderTest, ReadsAMemberIntoItsFileAndMemoryAtOnce) {
#ifdef _WIN32
  GTEST_SKIP() << "files are not written through mappings there (the extraction writes them itself)";
#endif
  const std::string large = csv_text(20u << 20);
  const std::string small = csv_text(100000);
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"large.csv", large}, {"small.csv", small}}));
  for (const auto& [index, content] : {std::pair<int, const std::string*>{0, &large}, {1, &small}}) {
    const fs::path path = base_ / ("out" + std::to_string(index) + ".csv");
    // A link at the path is replaced, not followed.
    write_all(base_ / "victim.txt", "keep");
    fs::create_symlink(base_ / "victim.txt", path);
    ZipBytes bytes;
    std::vector<std::uint64_t> reports;
    {
      ZipReader reader;
      ASSERT_TRUE(reader.open(base_ / "a.zip"));
      ZipReadOptions options;
      options.progress = [&](std::uint64_t done, std::uint64_t) { reports.push_back(done); };
      const auto read = reader.read_into_file(reader.members()[index], path, bytes, options);
      ASSERT_TRUE(read.has_value()) << index;
      ASSERT_TRUE(read->ok) << read->error;
      EXPECT_EQ(read->bytes, content->size());
    }
    EXPECT_TRUE(bytes.view() == *content) << index;
    EXPECT_EQ(reports.back(), content->size());
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(test::read_file(base_ / "victim.txt"), "keep");
    EXPECT_TRUE(test::read_file(path) == *content) << index;
    bytes.clear();
    EXPECT_TRUE(test::read_file(path) == *content) << index;
    fs::remove(path);
  }
}

// A large member read into its file never lies in the process's memory whole:
// what the inflate has written is let go behind it (it stays in the file), and
// so are the pages that a reader of the bytes is done with. The content is the
// member's, also where the text has runs of zero bytes at the ends of pages
// (which the read must not take for bytes not yet written).
TEST_F(ZipReaderTest, AMemberReadIntoItsFileIsLetGoAsItIsWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "files are not written through mappings there (the extraction writes them itself)";
#endif
  const std::size_t size = 32u << 20;
  std::string with_zeros = csv_text(size);
  for (std::size_t page = 0; page + 4096 <= size; page += 3 * 4096) {
    std::memset(&with_zeros[page + 4096 - 200], 0, 200);
  }
  const std::vector<std::pair<const char*, std::string>> cases = {{"text", csv_text(size)},
                                                                  {"zeros at page ends", with_zeros}};
  for (const auto& [what, content] : cases) {
    ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"big.csv", content}}));
    ZipBytes bytes;
    std::uint64_t before = 0, after = 0;
    {
      ZipReader reader;
      ASSERT_TRUE(reader.open(base_ / "a.zip"));
      before = platform::resident_bytes();
      const auto read = reader.read_into_file(reader.members()[0], base_ / "big.csv", bytes);
      after = platform::resident_bytes();
      ASSERT_TRUE(read.has_value()) << what;
      ASSERT_TRUE(read->ok) << what << ": " << read->error;
    }
    // (The system's resident counts are approximate by a few MB.)
    EXPECT_LT(after, before + size / 2) << what << ": resident " << before << " before, " << after << " after";
    EXPECT_TRUE(bytes.view() == content) << what;  // touches every page again
    const std::uint64_t touched = platform::resident_bytes();
    bytes.page_dropper()(0, bytes.size());
    EXPECT_LT(platform::resident_bytes() + size / 4, touched) << what;
    EXPECT_TRUE(bytes.view() == content) << what;
    EXPECT_TRUE(test::read_file(base_ / "big.csv") == content) << what;
    bytes.clear();
    fs::remove(base_ / "big.csv");
  }
  // Bytes in memory have nothing to let go.
  ZipBytes none;
  none.page_dropper()(0, 1u << 20);
}

// A member whose stream is not what its header says (a wrong size, a wrong CRC)
// is not read into a file this way; the extraction of the archive then gives
// the verdict as before, and neither a file nor kept bytes remain.
TEST_F(ZipReaderTest, AMemberNotAsItsHeaderSaysIsNotReadIntoAFile) {
  const std::string content = csv_text(20u << 20);
  ASSERT_TRUE(test::write_zip(base_ / "honest.zip", {{"big.csv", content}}));
  const std::string honest = test::read_file(base_ / "honest.zip");
  struct Case {
    const char* what;
    std::string archive;
    const char* verdict;  // in the extraction's error; null: the extraction succeeds
  };
  const std::vector<Case> cases = {
      {"wrong CRC", with_wrong_crc(honest), "CRC"},
      {"size claimed too small", with_declared_size(honest, 1u << 20), "more than its declared 1048576 bytes"},
  };
  for (const auto& c : cases) {
    write_all(base_ / "a.zip", c.archive);
    ZipReader reader;
    ASSERT_TRUE(reader.open(base_ / "a.zip")) << c.what << ": " << reader.error();
    ZipBytes bytes;
    EXPECT_FALSE(reader.read_into_file(reader.members()[0], base_ / "big.csv", bytes).has_value()) << c.what;
    EXPECT_FALSE(fs::exists(base_ / "big.csv")) << c.what;
    EXPECT_EQ(bytes.size(), 0u) << c.what;

    std::vector<KeptMember> kept;
    const ZipExtractResult extracted = extract_zip(base_ / "a.zip", base_ / "out", {}, &kept,
                                                   [](const ZipMember&, const std::string&) { return true; });
    if (c.verdict != nullptr) {
      EXPECT_FALSE(extracted.ok) << c.what;
      EXPECT_NE(extracted.error.find(c.verdict), std::string::npos) << c.what << ": " << extracted.error;
      EXPECT_TRUE(kept.empty()) << c.what;
      EXPECT_FALSE(fs::exists(base_ / "out" / "big.csv")) << c.what;
    } else {
      ASSERT_TRUE(extracted.ok) << c.what << ": " << extracted.error;
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_TRUE(kept[0].bytes.view() == content) << c.what;
      EXPECT_TRUE(kept[0].written.get().ok) << c.what;
      EXPECT_TRUE(test::read_file(base_ / "out" / "big.csv") == content) << c.what;
    }
    fs::remove_all(base_ / "out");
  }
}

// A reader of the bytes while they are inflated is shown only bytes that are
// final (checked against the member as they come), in order; the bytes keep it
// when the read succeeds. A member that fails its CRC keeps nothing of it, and
// an extraction that keeps two members gives it to neither.
TEST_F(ZipReaderTest, AnEarlyReaderIsShownOnlyFinalBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "files are not written through mappings there (the extraction writes them itself)";
#endif
  struct Checking : EarlyReader {
    const std::string* content = nullptr;
    std::size_t calls = 0, seen = 0;
    bool wrong = false;
    std::size_t read_on(std::string_view bytes, std::size_t final_bytes, const StopToken&) override {
      ++calls;
      if (bytes.size() != content->size() || final_bytes > bytes.size() || final_bytes < seen) {
        wrong = true;
        return 0;
      }
      if (std::memcmp(bytes.data() + seen, content->data() + seen, final_bytes - seen) != 0) wrong = true;
      seen = final_bytes;
      return final_bytes / 2;  // lagging behind
    }
  };
  const std::string content = csv_text(48u << 20);
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"big.csv", content}}));
  {
    auto checking = std::make_shared<Checking>();
    checking->content = &content;
    ZipReadOptions options;
    options.early_reader = [&](const ZipMember&) { return checking; };
    ZipReader reader;
    ASSERT_TRUE(reader.open(base_ / "a.zip"));
    ZipBytes bytes;
    const auto read = reader.read_into_file(reader.members()[0], base_ / "big.csv", bytes, options);
    ASSERT_TRUE(read.has_value() && read->ok);
    EXPECT_GE(checking->calls, 1u);
    EXPECT_GT(checking->seen, 0u);
    EXPECT_FALSE(checking->wrong);
    EXPECT_EQ(bytes.early_reader(), checking);
    EXPECT_TRUE(bytes.view() == content);
    bytes.clear();
    EXPECT_EQ(bytes.early_reader(), nullptr);
  }
  {
    write_all(base_ / "bad.zip", with_wrong_crc(test::read_file(base_ / "a.zip")));
    auto checking = std::make_shared<Checking>();
    checking->content = &content;
    ZipReadOptions options;
    options.early_reader = [&](const ZipMember&) { return checking; };
    ZipReader reader;
    ASSERT_TRUE(reader.open(base_ / "bad.zip"));
    ZipBytes bytes;
    EXPECT_FALSE(reader.read_into_file(reader.members()[0], base_ / "bad.csv", bytes, options).has_value());
    EXPECT_EQ(bytes.early_reader(), nullptr);
    EXPECT_FALSE(checking->wrong);
  }
  const std::string small = csv_text(1u << 20);
  ASSERT_TRUE(test::write_zip(base_ / "two.zip", {{"big.csv", small}, {"small.csv", csv_text(1000)}}));
  for (const bool both : {false, true}) {
    std::size_t asked = 0;
    ZipReadOptions options;
    options.early_reader = [&](const ZipMember&) {
      ++asked;
      auto checking = std::make_shared<Checking>();
      checking->content = &small;
      return checking;
    };
    std::vector<KeptMember> kept;
    const ZipExtractResult extracted =
        extract_zip(base_ / "two.zip", base_ / "out", options, &kept,
                    [&](const ZipMember& member, const std::string&) { return both || member.name == "big.csv"; });
    ASSERT_TRUE(extracted.ok) << extracted.error;
    ASSERT_EQ(kept.size(), both ? 2u : 1u);
    EXPECT_EQ(asked, both ? 0u : 1u);
    EXPECT_EQ(kept[0].bytes.early_reader() != nullptr, !both);
    for (auto& k : kept) EXPECT_TRUE(k.written.get().ok);
    fs::remove_all(base_ / "out");
  }
}

TEST_F(ZipReaderTest, AStopEndsTheReadIntoAFile) {
#ifdef _WIN32
  GTEST_SKIP() << "files are not written through mappings there (the extraction writes them itself)";
#endif
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"big.csv", csv_text(24u << 20)}}));
  ZipReader reader;
  ASSERT_TRUE(reader.open(base_ / "a.zip"));
  std::atomic<bool> flag{true};
  ZipReadOptions options;
  options.stop = StopToken(flag);
  ZipBytes bytes;
  const auto read = reader.read_into_file(reader.members()[0], base_ / "out.csv", bytes, options);
  ASSERT_TRUE(read.has_value());
  EXPECT_TRUE(read->stopped);
  EXPECT_FALSE(read->ok);
  EXPECT_EQ(bytes.size(), 0u);
  EXPECT_FALSE(fs::exists(base_ / "out.csv"));
}

// The first local header, as the first bytes of a download show it: the name
// and the sizes when the header holds them (ZIP64 ones too), nothing before the
// whole header has arrived or when the member cannot be read into a file ahead.
TEST_F(ZipReaderTest, TheFirstLocalHeaderTellsTheLeadingMember) {
  const std::string content = csv_text(300000);
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"法人/big.csv", content}, {"small.csv", "x"}}));
  const std::string archive = test::read_file(base_ / "a.zip");
  ZipReader reader;
  ASSERT_TRUE(reader.open(base_ / "a.zip"));
  const ZipMember& first = reader.members()[0];
  const auto leading = leading_member(archive.substr(0, 4096));
  ASSERT_TRUE(leading.has_value());
  EXPECT_EQ(leading->name, "法人/big.csv");
  EXPECT_EQ(leading->size, content.size());
  EXPECT_EQ(leading->size, first.size);
  EXPECT_EQ(leading->compressed_size, first.compressed_size);

  auto with_byte = [&](std::size_t at, char value) {
    std::string bytes = archive.substr(0, 4096);
    bytes[at] = value;
    return bytes;
  };
  const std::size_t header = 30 + std::string("法人/big.csv").size();
  const std::vector<std::pair<const char*, std::string>> nothing = {
      {"too short for the fixed part", archive.substr(0, 29)},
      {"name not whole yet", archive.substr(0, header - 1)},
      {"not a local header", with_byte(0, 'Q')},
      {"sizes in a descriptor after the data", with_byte(6, static_cast<char>(archive[6] | 0x08))},
      {"encrypted", with_byte(6, static_cast<char>(archive[6] | 0x01))},
      {"stored", with_byte(8, 0)},
  };
  for (const auto& [what, bytes] : nothing) EXPECT_FALSE(leading_member(bytes).has_value()) << what;
  EXPECT_TRUE(leading_member(archive.substr(0, header)).has_value());

  // ZIP64: both sizes in the extra field 0x0001 (uncompressed first).
  auto zip64 = [](std::string extra) {
    std::string h = {'P', 'K', 3, 4, 45, 0, 0, 0, 8, 0};
    h += std::string(8, '\0');                     // time, date, CRC
    h += std::string(8, static_cast<char>(0xff));  // both sizes
    h += {5, 0, static_cast<char>(extra.size()), 0};
    return h + "a.csv" + extra;
  };
  auto le = [](std::uint64_t v, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
    return out;
  };
  const std::uint64_t big = (std::uint64_t{5} << 32) + 7, packed = (std::uint64_t{1} << 32) + 3;
  const auto sized = leading_member(zip64(le(0x0001, 2) + le(16, 2) + le(big, 8) + le(packed, 8)));
  ASSERT_TRUE(sized.has_value());
  EXPECT_EQ(sized->name, "a.csv");
  EXPECT_EQ(sized->size, big);
  EXPECT_EQ(sized->compressed_size, packed);
  EXPECT_FALSE(leading_member(zip64(le(0x0001, 2) + le(8, 2) + le(big, 8))).has_value());  // one size missing
  EXPECT_FALSE(leading_member(zip64(le(0x5455, 2) + le(4, 2) + le(0, 4))).has_value());    // no ZIP64 field
}

// The entries of a folder, by name.
std::vector<std::string> entries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(path_to_utf8(entry.path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// A file made ahead for a member: its pages are faulted in beside, it is hidden
// meanwhile, and the read of that member into that path takes it (the file and
// the bytes are the member, an early reader sees only final bytes, nothing else
// is left in the folder). A file made for another path or size is not taken and
// goes with its object; a member that fails its CRC leaves neither file.
TEST_F(ZipReaderTest, AFileMadeAheadIsTakenByTheReadOfItsMember) {
#ifdef _WIN32
  GTEST_SKIP() << "files are not written through mappings there (the extraction writes them itself)";
#endif
  struct Checking : EarlyReader {
    const std::string* content = nullptr;
    std::size_t seen = 0;
    bool wrong = false;
    std::size_t read_on(std::string_view bytes, std::size_t final_bytes, const StopToken&) override {
      if (bytes.size() != content->size() || final_bytes > bytes.size() || final_bytes < seen ||
          std::memcmp(bytes.data() + seen, content->data() + seen, final_bytes - seen) != 0) {
        wrong = true;
      }
      seen = std::max(seen, final_bytes);
      return final_bytes;
    }
  };
  const std::string content = csv_text(40u << 20);
  ASSERT_TRUE(test::write_zip(base_ / "a.zip", {{"big.csv", content}}));
  write_all(base_ / "bad.zip", with_wrong_crc(test::read_file(base_ / "a.zip")));
  const fs::path path = base_ / "big.csv";
  {
    auto prepared = PreparedFile::start(path, content.size());
    ASSERT_NE(prepared, nullptr);
    for (int i = 0; i < 2000 && prepared->prepared_bytes() < content.size(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(prepared->prepared_bytes(), content.size());
    EXPECT_EQ(entries(base_).size(), 3u);  // the archives and the hidden file
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(prepared->is_for(base_ / "other.csv", content.size()));
    EXPECT_FALSE(prepared->is_for(path, content.size() + 1));
    EXPECT_TRUE(prepared->is_for(base_ / "." / "big.csv", content.size()));

    auto checking = std::make_shared<Checking>();
    checking->content = &content;
    ZipReadOptions options;
    options.prepared = prepared;
    options.early_reader = [&](const ZipMember&) { return checking; };
    ZipReader reader;
    ASSERT_TRUE(reader.open(base_ / "a.zip"));
    ZipBytes bytes;
    const auto read = reader.read_into_file(reader.members()[0], path, bytes, options);
    ASSERT_TRUE(read.has_value() && read->ok);
    EXPECT_EQ(entries(base_), (std::vector<std::string>{"a.zip", "bad.zip", "big.csv"}));
    EXPECT_EQ(prepared->take(path, content.size()), nullptr);  // taken once
    EXPECT_GT(checking->seen, 0u);
    EXPECT_FALSE(checking->wrong);
    EXPECT_TRUE(bytes.view() == content);
    bytes.clear();
  }
  EXPECT_TRUE(test::read_file(path) == content);
  fs::remove(path);

  for (const auto& [what, at, size] :
       {std::tuple<const char*, fs::path, std::size_t>{"other path", base_ / "x.csv", content.size()},
        {"other size", path, content.size() - 1}}) {
    {
      auto prepared = PreparedFile::start(at, size);
      ASSERT_NE(prepared, nullptr);
      ZipReadOptions options;
      options.prepared = prepared;
      ZipReader reader;
      ASSERT_TRUE(reader.open(base_ / "a.zip"));
      ZipBytes bytes;
      const auto read = reader.read_into_file(reader.members()[0], path, bytes, options);
      ASSERT_TRUE(read.has_value() && read->ok) << what;
      EXPECT_TRUE(bytes.view() == content) << what;
      EXPECT_EQ(entries(base_).size(), 4u) << what;  // the hidden file is still there
    }
    EXPECT_EQ(entries(base_), (std::vector<std::string>{"a.zip", "bad.zip", "big.csv"})) << what;
    EXPECT_TRUE(test::read_file(path) == content) << what;
    fs::remove(path);
  }

  {
    auto prepared = PreparedFile::start(path, content.size());
    ASSERT_NE(prepared, nullptr);
    ZipReadOptions options;
    options.prepared = prepared;
    ZipReader reader;
    ASSERT_TRUE(reader.open(base_ / "bad.zip"));
    ZipBytes bytes;
    EXPECT_FALSE(reader.read_into_file(reader.members()[0], path, bytes, options).has_value());
    EXPECT_EQ(entries(base_), (std::vector<std::string>{"a.zip", "bad.zip"}));
  }
  EXPECT_EQ(entries(base_), (std::vector<std::string>{"a.zip", "bad.zip"}));
}

}  // namespace
}  // namespace hojinavi::net
