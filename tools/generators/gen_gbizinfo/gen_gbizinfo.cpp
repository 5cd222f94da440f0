// gen_gbizinfo: writes deterministic gBizINFO-like CSV files (and optionally ZIP
// archives holding them) for tests and benchmarks.
//
// usage: gen_gbizinfo [--out-dir DIR] [--seed N] [--kihon-rows N] [--tokkyo-rows N]
//                     [--scale real] [--only kihon|tokkyo] [--zip] [--crlf] [--distinct-patents]
//   --out-dir DIR     folder for the files (default: the current folder)
//   --seed N          seed (default 1); the same seed and sizes give the same bytes
//   --kihon-rows N    basic-information rows (default 10000)
//   --tokkyo-rows N   patent rows (default 6000)
//   --scale real      5,000,000 basic rows (about 1.2 GB) and 3,000,000 patent rows
//   --only WHICH      write only one of the two files
//   --zip             also write kihon_joho.zip / tokkyo_joho.zip, each holding its CSV file
//   --crlf            "\r\n" line ends
//   --distinct-patents  patent rows nearly all distinct in the shaped columns, as in
//                     the real file (default: about 30 % of them stay distinct)
// Files: DIR/kihon_joho.csv (22 columns) and DIR/tokkyo_joho.csv (16 columns),
// each with a header row.
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>

#include "core/common/file_io.h"
#include "tools/generators/gen_gbizinfo/gbizinfo_generator.h"

namespace {

using hojinavi::path_to_utf8;

bool zip_one(const std::filesystem::path& csv, const std::filesystem::path& archive_path) {
  int error = 0;
  zip_t* archive = zip_open(path_to_utf8(archive_path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  zip_source_t* source = zip_source_file(archive, path_to_utf8(csv).c_str(), 0, -1);
  if (source == nullptr ||
      zip_file_add(archive, path_to_utf8(csv.filename()).c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
    if (source != nullptr) zip_source_free(source);
    zip_discard(archive);
    return false;
  }
  return zip_close(archive) == 0;
}

int usage() {
  std::cerr << "usage: gen_gbizinfo [--out-dir DIR] [--seed N] [--kihon-rows N] [--tokkyo-rows N]\n"
               "                    [--scale real] [--only kihon|tokkyo] [--zip] [--crlf] [--distinct-patents]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  hojinavi::gen::GeneratorOptions options;
  std::filesystem::path out_dir = ".";
  std::string only;
  bool make_zip = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << "gen_gbizinfo: " << arg << " needs a value\n";
        std::exit(usage());
      }
      return argv[++i];
    };
    if (arg == "--out-dir")
      out_dir = value();
    else if (arg == "--seed")
      options.seed = std::stoull(value());
    else if (arg == "--kihon-rows")
      options.kihon_rows = std::stoull(value());
    else if (arg == "--tokkyo-rows")
      options.tokkyo_rows = std::stoull(value());
    else if (arg == "--scale") {
      if (value() != "real") return usage();
      options.kihon_rows = 5000000;
      options.tokkyo_rows = 3000000;
    } else if (arg == "--only") {
      only = value();
      if (only != "kihon" && only != "tokkyo") return usage();
    } else if (arg == "--zip")
      make_zip = true;
    else if (arg == "--crlf")
      options.crlf = true;
    else if (arg == "--distinct-patents")
      options.distinct_patents = true;
    else if (arg == "--help" || arg == "-h") {
      usage();
      return 0;
    } else {
      std::cerr << "gen_gbizinfo: unknown option " << arg << "\n";
      return usage();
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(out_dir, ec);
  std::string error;
  if (only != "tokkyo") {
    const auto csv = out_dir / "kihon_joho.csv";
    if (!hojinavi::gen::write_kihon_csv(csv, options, &error)) {
      std::cerr << "gen_gbizinfo: " << error << "\n";
      return 1;
    }
    if (make_zip && !zip_one(csv, out_dir / "kihon_joho.zip")) {
      std::cerr << "gen_gbizinfo: cannot write kihon_joho.zip\n";
      return 1;
    }
  }
  if (only != "kihon") {
    const auto csv = out_dir / "tokkyo_joho.csv";
    if (!hojinavi::gen::write_tokkyo_csv(csv, options, &error)) {
      std::cerr << "gen_gbizinfo: " << error << "\n";
      return 1;
    }
    if (make_zip && !zip_one(csv, out_dir / "tokkyo_joho.zip")) {
      std::cerr << "gen_gbizinfo: cannot write tokkyo_joho.zip\n";
      return 1;
    }
  }
  return 0;
}
