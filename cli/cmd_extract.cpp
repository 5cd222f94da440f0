// hojinavi-cli extract: the main screen's extraction, zip-code collection and
// export as one batch job over the two cache files.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "cli/command.h"
#include "core/common/file_io.h"
#include "core/acquisition/cache.h"
#include "core/common/constants.h"
#include "core/common/logger.h"
#include "core/common/memory.h"
#include "core/common/platform.h"
#include "core/common/stop_token.h"
#include "core/extraction/filtering.h"
#include "core/extraction/match_mode.h"
#include "core/extraction/narrowing.h"
#include "core/extraction/scene.h"
#include "core/output/export.h"
#include "core/output/file_type.h"
#include "core/collection/collection.h"
#include "core/collection/municipalities.h"
#include "core/collection/zipcode_collecter.h"

namespace hojinavi::cli {
namespace {

// Turns the command's options into a request, runs it over one cached table and writes the result.
// Data moves one way: the option texts are parsed and checked, the table of the chosen scene is
// loaded, category and mode filtering picks rows, the optional narrowing reduces them, the
// optional collection adds postal codes, and the export writes what remains. Each stage takes the
// table the previous one left, so the order decides both the result and the amount of work. Nearly
// all option checks come before the cache is read; category numbers wait for it, because they are
// checked against the categories listed for the scene. The same usage text serves the registration
// and the message for bad options.
constexpr const char* USAGE =
    "extract --cache-dir DIR --scene business|patent|design|trademark [--categories LIST|all]\n"
    "          [--mode any|all|corporate] [--pref NAME] [--collect --ken-all PATH --jigyosyo PATH]\n"
    "          [--city NAME[,NAME...] --ken-all PATH] [--kind NAME[,NAME...]]\n"
    "          [--capital-min YEN] [--capital-max YEN] [--employees-min N] [--employees-max N]\n"
    "          [--grade A[,B...]] [--founded-from YEAR] [--founded-to YEAR] [--name TEXT]\n"
    "          [--include-unknown] --encoding utf8-bom|utf8|cp932|xlsx --out FILE\n"
    "      extract corporations from the cache files in DIR like the main screen, optionally\n"
    "      collect their postal codes from local Japan Post files, and write the CSV file\n"
    "      (xlsx: an Excel workbook with typed cells and a sheet of the conditions).\n"
    "      LIST: category numbers separated by commas (default all). Modes: business\n"
    "      any (いずれかに該当, default) | all (すべてに該当); patent, design, trademark\n"
    "      all (すべて, default) | corporate (法人情報のみ). NAME: 全国 (default) or a prefecture.\n"
    "      Narrowing, on top of the extraction: --city municipalities (札幌市, 札幌市中央区,\n"
    "      東京都府中市; from the Japan Post address data at --ken-all), --kind legal forms\n"
    "      (株式会社, 有限会社, ..., 独立行政法人等, その他), capital in yen, employees, grades,\n"
    "      years founded, a text the name contains; --include-unknown keeps rows whose value\n"
    "      is unknown (不明) under every condition given.";

// The cache table that the scene filters (the business-items table or the
// by-patent-information table), read and checked by the cache's one reader. The
// other file must be there too and is checked without reading its rows: its
// columns and the pair mark from its footer (the two must come from one save).
Expected<std::shared_ptr<const Table>> load_scene_table(const std::string& dir, bool business) {
  // Only the table named here has its rows loaded; patent, design and trademark all share the
  // second one.
  const CacheTable which = business ? CacheTable::BY_BUSINESS_ITEMS : CacheTable::BY_PATENT_INFO;
  auto table = load_cache_table(path_from_utf8(dir), which);
  if (!table) return make_error(table.error());
  // The table is moved, not copied, into a shared read-only pointer, so filtering and narrowing
  // can both use it without duplicating a large table.
  return std::make_shared<const Table>(std::move(*table));
}

// Prints the message to stderr and returns exit status 2, so callers can write "return fail(...)".
// It covers bad options, an unusable cache and a scene without rows; stops after the extraction
// return 1 instead.
int fail(const std::string& message) {
  std::cerr << "hojinavi-cli extract: " << message << "\n";
  return 2;
}

// The option texts exactly as typed. An empty string means "not given", so --mode "" behaves like
// leaving --mode out, and an empty value for a required option is reported as missing.
struct Options {
  // The default of mode depends on the scene, so it stays empty here and is filled in by
  // run_extract; categories and pref can have fixed defaults.
  std::string cache_dir, scene, categories = "all", mode, pref = std::string(PREF_NATIONWIDE), encoding, out;
  std::string ken_all, jigyosyo;
  bool collect = false;
  // Narrowing, as given (checked and turned into a Narrowing later).
  std::string city, kind, capital_min, capital_max, employees_min, employees_max, grade, founded_from, founded_to, name;
  bool include_unknown = false;
};

// Fills options from the arguments and returns the error text, or nothing on success. It checks
// spelling, repetition and which options need each other; whether a value makes sense is decided
// later. Scanning starts at 1 because argv[0] is not an option.
std::optional<std::string> parse(int argc, char** argv, Options& options) {
  // Each option that takes a value maps to the member that stores it, so a new one needs a member
  // and a row here but no new branch. The two flags without a value are handled before the lookup.
  const std::map<std::string, std::string Options::*> valued = {{"--cache-dir", &Options::cache_dir},
                                                                {"--scene", &Options::scene},
                                                                {"--categories", &Options::categories},
                                                                {"--mode", &Options::mode},
                                                                {"--pref", &Options::pref},
                                                                {"--encoding", &Options::encoding},
                                                                {"--out", &Options::out},
                                                                {"--ken-all", &Options::ken_all},
                                                                {"--jigyosyo", &Options::jigyosyo},
                                                                {"--city", &Options::city},
                                                                {"--kind", &Options::kind},
                                                                {"--capital-min", &Options::capital_min},
                                                                {"--capital-max", &Options::capital_max},
                                                                {"--employees-min", &Options::employees_min},
                                                                {"--employees-max", &Options::employees_max},
                                                                {"--grade", &Options::grade},
                                                                {"--founded-from", &Options::founded_from},
                                                                {"--founded-to", &Options::founded_to},
                                                                {"--name", &Options::name}};
  // Remembers options with a value, so that a second --out is an error instead of silently
  // replacing the first. Repeating a flag is harmless and is not checked.
  std::set<std::string> seen;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--collect") {
      options.collect = true;
      continue;
    }
    if (arg == "--include-unknown") {
      options.include_unknown = true;
      continue;
    }
    auto it = valued.find(arg);
    if (it == valued.end()) return "unknown option \"" + arg + "\"";
    if (i + 1 >= argc) return "option " + arg + " needs a value";
    if (!seen.insert(arg).second) return "option " + arg + " given twice";
    // The next argument is taken whatever it looks like: "--out --collect" writes to a file named
    // "--collect" and does not turn collection on. The increment keeps the loop from reading the
    // value as an option.
    options.*(it->second) = argv[++i];
  }
  if (options.cache_dir.empty()) return std::string("--cache-dir is required");
  if (options.scene.empty()) return std::string("--scene is required");
  if (options.encoding.empty()) return std::string("--encoding is required");
  if (options.out.empty()) return std::string("--out is required");
  if (options.collect && (options.ken_all.empty() || options.jigyosyo.empty())) {
    return std::string("--collect needs --ken-all PATH and --jigyosyo PATH");
  }
  // City names are resolved through an index built from the address file, so --city needs it even
  // when nothing is collected.
  if (!options.city.empty() && options.ken_all.empty()) {
    return std::string("--city needs --ken-all PATH (Japan Post's address data, utf_ken_all)");
  }
  // A data file that no stage would read is refused rather than ignored, so a forgotten --collect
  // does not pass unnoticed.
  if (!options.collect && !options.jigyosyo.empty()) return std::string("--jigyosyo is used only with --collect");
  if (!options.collect && options.city.empty() && !options.ken_all.empty()) {
    return std::string("--ken-all is used only with --collect or --city");
  }
  return std::nullopt;
}

// Splits at commas and trims spaces and tabs, keeping empty parts: "7, 12," gives "7", "12" and
// "". An empty text gives one empty part, not an empty list, which is why callers with an optional
// list test for an empty text first.
std::vector<std::string> split_list(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    // Blanks around a number are not part of it.
    const auto first = part.find_first_not_of(" \t");
    const auto last = part.find_last_not_of(" \t");
    parts.push_back(first == std::string::npos ? "" : part.substr(first, last - first + 1));
    if (comma == std::string::npos) break;
    // Continues just after the comma. After a trailing comma start equals the text's length, which
    // substr accepts and answers with an empty part.
    start = comma + 1;
  }
  return parts;
}

// Also serves as the status callback of the collection and the export. The flush makes progress
// appear at once when the output goes to a pipe or a file.
void print_status(const std::string& text) {
  if (!text.empty()) std::cout << text << "\n" << std::flush;
}

// The narrowing options as conditions; the error names the option and, for
// names, the valid ones. Municipality names need the index (null when no
// --city was given).
std::optional<std::string> narrowing_of(const Options& options, const MunicipalityIndex* municipalities,
                                        Narrowing& narrowing) {
  // The index is dereferenced only inside this loop, which does not run without --city, so a null
  // pointer is acceptable in that case alone.
  for (const auto& city : options.city.empty() ? std::vector<std::string>{} : split_list(options.city)) {
    // The chosen prefecture goes into the lookup along with the name, since names such as 府中市
    // occur in more than one prefecture.
    auto id = municipalities->find(city, pref_code(options.pref));
    if (!id) return "--city: " + id.error();
    narrowing.cities.push_back(*id);
  }
  for (const auto& kind : options.kind.empty() ? std::vector<std::string>{} : split_list(options.kind)) {
    const auto form = legal_form_from_name(kind);
    if (!form) {
      // The list of valid names is built from legal_forms() only when a name fails, so the message
      // follows that list without a second copy here.
      std::string valid;
      for (LegalForm f : legal_forms()) {
        if (!valid.empty()) valid += "、";
        valid += name(f);
      }
      std::string message = "--kind: unknown legal form \"";
      message.append(kind).append("\"; valid names: ").append(valid);
      return message;
    }
    narrowing.kinds.push_back(*form);
  }
  // Pairs each option text with the condition it sets. The array of option names below must keep
  // the same order, because both are read with the same index and a mismatch would blame the wrong
  // option.
  const std::pair<const std::string*, std::optional<std::int64_t>*> numbers[] = {
      {&options.capital_min, &narrowing.capital_min},
      {&options.capital_max, &narrowing.capital_max},
      {&options.employees_min, &narrowing.employees_min},
      {&options.employees_max, &narrowing.employees_max}};
  const char* number_options[] = {"--capital-min", "--capital-max", "--employees-min", "--employees-max"};
  for (std::size_t i = 0; i < 4; ++i) {
    if (numbers[i].first->empty()) continue;
    *numbers[i].second = parse_whole_number(*numbers[i].first);
    // Tests whether a number was parsed, not its value, so a limit of 0 would count as a condition
    // and not as a missing one.
    if (!*numbers[i].second) {
      return std::string(number_options[i]) + ": \"" + *numbers[i].first + "\" is not a whole number";
    }
  }
  for (const auto& grade : options.grade.empty() ? std::vector<std::string>{} : split_list(options.grade)) {
    const auto g = parse_grade(grade);
    if (!g) return "--grade: unknown grade \"" + grade + "\" (A, B, C or D)";
    narrowing.grades.push_back(*g);
  }
  const std::pair<const std::string*, std::optional<int>*> years[] = {{&options.founded_from, &narrowing.founded_from},
                                                                      {&options.founded_to, &narrowing.founded_to}};
  const char* year_options[] = {"--founded-from", "--founded-to"};
  for (std::size_t i = 0; i < 2; ++i) {
    if (years[i].first->empty()) continue;
    const auto year = parse_whole_number(*years[i].first);
    // The range is checked on the wide integer before the cast to int, so a huge number is refused
    // instead of being cut down to a plausible year: 1 and 9999 pass, 0 and 10000 do not.
    if (!year || *year < 1 || *year > 9999) {
      return std::string(year_options[i]) + ": \"" + *years[i].first + "\" is not a year";
    }
    *years[i].second = static_cast<int>(*year);
  }
  // Taken whole, unlike the lists above: a comma in the text is part of what is searched for.
  narrowing.name_contains = options.name;
  if (options.include_unknown) narrowing.include_unknown_everywhere();
  return std::nullopt;
}

// Returns 0 when the file was written, 2 for bad options or an unusable cache, and 1 when no rows
// remain, the collection fails or the export fails.
int run_extract(int argc, char** argv) {
  Options options;
  if (auto error = parse(argc, argv, options)) return fail(*error + "\nusage: hojinavi-cli " + USAGE);

  static const std::map<std::string, Scene> scenes = {{"business", Scene::BY_BUSINESS_ITEMS},
                                                      {"patent", Scene::BY_PATENT_INFO},
                                                      {"design", Scene::BY_DESIGN_INFO},
                                                      {"trademark", Scene::BY_TRADEMARK_INFO}};
  const auto scene_it = scenes.find(options.scene);
  if (scene_it == scenes.end()) {
    return fail("unknown scene \"" + options.scene + "\" (business, patent, design or trademark)");
  }
  const Scene scene = scene_it->second;
  const bool business = scene == Scene::BY_BUSINESS_ITEMS;

  // Has no initial value: every branch below either sets it or returns.
  MatchMode mode;
  // The default is written back into the options, so the checks below see a typed and a defaulted
  // mode alike. The word "all" stands for a different mode in each family: all ticked categories
  // for business, all records for the others.
  if (options.mode.empty()) options.mode = business ? "any" : "all";
  if (business && options.mode == "any")
    mode = MatchMode::ANY;
  else if (business && options.mode == "all")
    mode = MatchMode::ALL;
  else if (!business && options.mode == "all")
    mode = MatchMode::ALL_RECORDS;
  else if (!business && options.mode == "corporate")
    mode = MatchMode::CORPORATE_ONLY;
  else {
    return fail("unknown mode \"" + options.mode + "\" for scene " + options.scene +
                (business ? " (any or all)" : " (all or corporate)"));
  }

  // Code 0 marks a name that is not a prefecture. The nationwide name is let through first, and a
  // region gets its own message because it is a real place name that this option does not accept.
  if (options.pref != PREF_NATIONWIDE && pref_code(options.pref) == 0) {
    if (is_region_name(options.pref)) {
      return fail("\"" + options.pref + "\" is a region, not a prefecture: choose one of its prefectures");
    }
    return fail("unknown prefecture \"" + options.pref + "\" (全国 or a name such as 東京都)");
  }

  static const std::map<std::string, FileType> encodings = {{"utf8-bom", FileType::CSV_UTF8_BOM},
                                                            {"utf8", FileType::CSV_UTF8},
                                                            {"cp932", FileType::CSV_SHIFT_JIS},
                                                            {"xlsx", FileType::XLSX}};
  const auto encoding_it = encodings.find(options.encoding);
  if (encoding_it == encodings.end()) {
    return fail("unknown encoding \"" + options.encoding + "\" (utf8-bom, utf8, cp932 or xlsx)");
  }
  const FileType file_type = encoding_it->second;

  if (options.collect) {
    // Checked now so that a mistyped path fails before the cache is loaded and filtered, not at
    // the collection near the end.
    for (const auto& path : {options.ken_all, options.jigyosyo}) {
      if (!std::filesystem::is_regular_file(path_from_utf8(path)))
        return fail("Japan Post data file not found: \"" + path + "\"");
    }
  }

  // The narrowing, checked before the cache is read.
  std::shared_ptr<const MunicipalityIndex> municipalities;
  // Stays null without --city; the calls below that receive the pointer must accept that.
  if (!options.city.empty()) {
    auto index = load_municipality_index(options.ken_all);
    if (!index) return fail(index.error());
    municipalities = *index;
  }
  Narrowing narrowing;
  if (auto error = narrowing_of(options, municipalities.get(), narrowing)) return fail(*error);

  // The scene's cache table, read and checked as the fetch reads it; the other
  // file only by its footer.
  auto table = load_scene_table(options.cache_dir, business);
  if (!table) return fail(table.error());
  // Exactly one of these two pointers is set, according to the scene; code below must choose by
  // the same flag or it will dereference null.
  std::shared_ptr<const Table> corporate_data_by_business_items = business ? *table : nullptr;
  std::shared_ptr<const Table> corporate_data_by_tokkyo_joho = business ? nullptr : *table;

  // The ticked categories, in grid order.
  const auto available = get_category_data_for_display(corporate_data_by_tokkyo_joho, scene);
  // A list and not a set, because a number that occurs in several grid rows has to appear once for
  // each of them.
  std::vector<std::string> ticked;
  if (options.categories == "all") {
    for (const auto& record : available) ticked.push_back(record.category_number);
  } else {
    std::set<std::string> known;
    for (const auto& record : available) known.insert(record.category_number);
    const auto requested = split_list(options.categories);
    const std::set<std::string> wanted(requested.begin(), requested.end());
    // Walks the request in typed order, so the message names the first unknown number. An empty
    // part, as in "7,,12", is looked up like any other and refused unless the grid has such a
    // number.
    for (const auto& number : requested) {
      if (!known.count(number)) {
        return fail("unknown category \"" + number + "\" for scene " + options.scene +
                    (business ? "" : " (not among the classes of the cache)"));
      }
    }
    // Every grid row of a named number is ticked, as "all" ticks every row: a
    // class code listed under two names counts twice, as on the screen.
    for (const auto& record : available) {
      // Going through the grid and not the request gives grid order and ignores repeats: "12,7,12"
      // ticks each grid row of 7 and 12 once.
      if (wanted.count(record.category_number)) ticked.push_back(record.category_number);
    }
  }

  Logger logger{path_from_utf8(log_file_path())};
  const DisplayStatus display_status = print_status;

  const RefilterResult extraction =
      refilter(business ? corporate_data_by_business_items : corporate_data_by_tokkyo_joho, scene, ticked, mode,
               options.pref, platform::resident_bytes());
  // An unchanged result means there was no table content to filter. A filter that merely matches
  // nothing passes this test and is handled by the row count further down.
  if (!extraction.changed) {
    return fail("the cache table of scene " + options.scene + " has no rows");
  }
  print_status(extraction.status_text);
  std::shared_ptr<const Table> extracted = extraction.extracted;
  // With no rows extracted there is nothing to narrow, so building the attributes is skipped and
  // the empty check below ends the run.
  if (!narrowing.empty() && extracted->num_rows() > 0) {
    const auto& scene_table = business ? corporate_data_by_business_items : corporate_data_by_tokkyo_joho;
    // The attributes are built over the whole scene table, not the extracted one; source_rows
    // links the extracted rows back to it. Passing any other table here would attach the wrong
    // values to the rows.
    const NarrowableExtraction narrowable(NarrowingAttributes::build(scene_table, municipalities),
                                          extraction.source_rows);
    const NarrowingResult narrowed = apply_narrowing(narrowable, narrowing);
    // From here on the narrowed table replaces the extraction, so the collection and the export
    // see only the rows that were kept.
    extracted = narrowed_table(extracted, narrowed);
    std::string text =
        "絞り込み: " + narrowing_summary(narrowing, municipalities.get(), options.pref == PREF_NATIONWIDE) +
        "\n絞り込み後の該当する法人: " + format_count(narrowed.corporations) + " 件";
    // In this mode rows are records and one corporation can have several, so the row count is
    // reported beside the count of corporations.
    if (mode == MatchMode::ALL_RECORDS) {
      text += "\n絞り込み後の該当する" + name(scene) + "情報: " + format_count(extracted->num_rows()) + " 件";
    }
    print_status(text);
  }
  // Catches both an extraction and a narrowing that left nothing. It returns before the export, so
  // no output file is written.
  if (extracted->num_rows() == 0) {
    print_status("出力するデータがありません。");
    return 1;
  }

  // Runs after the narrowing, so postal codes are looked up only for rows that will be exported.
  if (options.collect) {
    logger.info(get_memory_usage_text());
    // The token never asks for a stop: a batch run has no cancel button.
    const TaskContext context{logger, display_status, StopToken::never(), {}};
    ZipcodeCollecter collecter(context, PostalDataFiles{options.ken_all, options.jigyosyo});
    Logger lookup_logger(lookup_log_path_beside(logger.file_path()));
    collecter.set_lookup_logger(&lookup_logger);
    extracted = collect_extraction(collecter, extracted);
    logger.info(get_memory_usage_text());
    // The new column is the sign of success. Without it the command stops, so a list lacking the
    // requested postal codes is not exported as if it were complete.
    if (!extracted->has_column("PostCode")) {
      std::cerr << "hojinavi-cli extract: the postal codes could not be collected\n";
      return 1;
    }
  }
  // How the list was made, for the workbook's sheet of conditions.
  ExportConditions conditions;
  conditions.prefecture = options.pref;
  if (!narrowing.empty()) {
    // One line of the sheet per condition.
    const std::string summary = narrowing_summary(narrowing, municipalities.get(), options.pref == PREF_NATIONWIDE);
    // Cuts the summary at each " / ". For "A / B" the first pass stores "A" and moves from to 4;
    // the second finds no separator, so to becomes the length 5, "B" is stored, and from becomes
    // 8, which ends the loop.
    for (std::size_t from = 0; from <= summary.size();) {
      const std::size_t to = std::min(summary.find(" / ", from), summary.size());
      conditions.narrowing.push_back(summary.substr(from, to - from));
      from = to + 3;
    }
  }
  // Used only for lookup; the loop over the grid below keeps its order and lists each ticked row
  // with its own name, even where two rows share a number.
  const std::set<std::string> ticked_set(ticked.begin(), ticked.end());
  for (const auto& record : available) {
    if (ticked_set.count(record.category_number)) {
      conditions.categories.push_back(record.category_number + " " + record.category_name);
    }
  }
  // Takes the date of the file the rows came from, not that of the other cache file.
  conditions.data_date = file_modification_date(path_from_utf8(options.cache_dir) /
                                                path_from_utf8(business ? BY_BUSINESS_ITEM_FILE : BY_PATENT_INFO_FILE));
  const bool written = export_extraction(*extracted, options.out, file_type, scene, mode,
                                         TaskContext{logger, display_status}, conditions, true);
  return written ? 0 : 1;
}

// Constructing this object during program start-up hands the command's name, usage text and
// function to the command line tool; nothing else in this file calls run_extract.
const CommandRegistration registration("extract", USAGE, run_extract);

}  // namespace
}  // namespace hojinavi::cli
