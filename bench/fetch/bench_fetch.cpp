// Fetch benchmark: `hojinavi-cli fetch` of this build and of a reference build
// (e.g. today's main, built in another folder) over the local HTTPS test server,
// with the same two archives, run alternately in fresh working folders. Each run's
// log gives the steps' own elapsed times (download, unpack, read and shape, join,
// save); the wall time is the whole command. Prints the median of each and the
// ratio new / reference.
//
// usage: bench_fetch --new CLI --ref CLI --data DIR [--repeats N] [--keep-logs DIR] [--no-stops 1]
//   DIR holds kihon_joho.zip and tokkyo_joho.zip (gen_gbizinfo --scale real --zip).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_https_server.h"

namespace fs = std::filesystem;
using hojinavi::test::TestHttpsServer;

namespace {

// Seconds of a "[HH:MM:SS.mmm]" at the end of a log line.
double elapsed_of(const std::string& line) {
  static const std::regex pattern(R"(\[(\d+):(\d+):(\d+(?:\.\d+)?)\]\s*$)");
  std::smatch m;
  if (!std::regex_search(line, m, pattern)) return 0.0;
  return std::stod(m[1]) * 3600 + std::stod(m[2]) * 60 + std::stod(m[3]);
}

struct Run {
  double wall = 0;
  std::map<std::string, double> steps;
  bool ok = false;
};

// The step a completion line belongs to.
std::string step_of(const std::string& line) {
  if (line.find("データファイルのダウンロードが完了しました。") != std::string::npos) return "download";
  if (line.find("データファイルの展開が完了しました。") != std::string::npos) return "unpack";
  if (line.find("データファイルの読み込みが完了しました。") != std::string::npos) return "shape";
  if (line.find("データの加工が完了しました") != std::string::npos) return "shape";
  if (line.find("データの作成が完了しました") != std::string::npos) return "join";
  if (line.find(" の保存が完了しました。") != std::string::npos) return "save";
  return {};
}

Run run_fetch(const std::string& cli, const fs::path& work) {
  fs::remove_all(work);
  fs::create_directories(work);
  Run run;
  const std::string command = "cd \"" + work.string() + "\" && \"" + cli + "\" fetch --log \"" +
                              (work / "fetch.log").string() + "\" >out.txt 2>err.txt";
  const auto start = std::chrono::steady_clock::now();
  const int status = std::system(command.c_str());
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::ifstream log(work / "fetch.log");
  std::string line;
  while (std::getline(log, line)) {
    const std::string step = step_of(line);
    if (!step.empty()) run.steps[step] += elapsed_of(line);
  }
  return run;
}

// Starts a fetch, waits until its log has a line containing `marker` (plus
// `delay` seconds), sends SIGINT (the fetch command's stop, as closing the window
// sets the abort flag) and measures how long the process takes to end. Negative
// when the marker never came.
double stop_latency(const std::string& cli, const fs::path& work, const std::string& marker, double delay) {
  fs::remove_all(work);
  fs::create_directories(work);
  const fs::path log_path = work / "fetch.log";
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.c_str()) != 0) _exit(127);
    if (!freopen("err.txt", "w", stderr) || !freopen("out.txt", "w", stdout)) _exit(127);
    execl(cli.c_str(), cli.c_str(), "fetch", "--log", log_path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  bool seen = false;
  for (int i = 0; i < 60000 && !seen; ++i) {
    std::ifstream log(log_path);
    std::string line;
    while (std::getline(log, line)) seen = seen || line.find(marker) != std::string::npos;
    int status = 0;
    if (!seen && waitpid(pid, &status, WNOHANG) == pid) return -1;
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(delay));
  const auto start = std::chrono::steady_clock::now();
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string new_cli, ref_cli, data;
  int repeats = 3;
  std::string keep_logs;  // a folder that receives each build's last fetch log
  bool stops = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--new") new_cli = argv[i + 1];
    else if (arg == "--ref") ref_cli = argv[i + 1];
    else if (arg == "--data") data = argv[i + 1];
    else if (arg == "--repeats") repeats = std::atoi(argv[i + 1]);
    else if (arg == "--keep-logs") keep_logs = argv[i + 1];
    else if (arg == "--no-stops") stops = std::atoi(argv[i + 1]) == 0;
  }
  if (new_cli.empty() || ref_cli.empty() || data.empty()) {
    std::fprintf(stderr, "usage: bench_fetch --new CLI --ref CLI --data DIR [--repeats N]\n");
    return 2;
  }
  for (const char* file : {"kihon_joho.zip", "tokkyo_joho.zip"}) {
    if (!fs::is_regular_file(fs::path(data) / file)) {
      std::fprintf(stderr, "missing %s/%s (gen_gbizinfo --scale real --zip --out-dir %s)\n", data.c_str(), file,
                   data.c_str());
      return 2;
    }
  }
  TestHttpsServer server(data, 7200);
  if (!server.started()) {
    std::fprintf(stderr, "the test server did not start: %s\n", server.error().c_str());
    return 1;
  }
  server.add_route("/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8", "/kihon_joho.zip");
  server.add_route("/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8", "/tokkyo_joho.zip");
  const auto env = server.use_for_all_hosts();
  const fs::path work = hojinavi::test::make_temp_dir("hojinavi-bench-fetch-");

  const std::vector<std::string> steps = {"download", "unpack", "shape", "join", "save"};
  std::map<std::string, std::vector<Run>> runs;
  for (int r = 0; r < repeats; ++r) {
    // Alternate which build goes first, so that load drift falls on both.
    const bool new_first = r % 2 == 0;
    for (int k = 0; k < 2; ++k) {
      const bool is_new = (k == 0) == new_first;
      const std::string name = is_new ? "new" : "ref";
      Run run = run_fetch(is_new ? new_cli : ref_cli, work / name);
      std::fprintf(stderr, "run %d %s: %.2f s%s\n", r + 1, name.c_str(), run.wall, run.ok ? "" : " (FAILED)");
      if (!run.ok) {
        std::fprintf(stderr, "%s\n", (work / name / "err.txt").c_str());
        return 1;
      }
      if (!keep_logs.empty()) {
        fs::create_directories(keep_logs);
        fs::copy_file(work / name / "fetch.log", fs::path(keep_logs) / (name + ".log"),
                      fs::copy_options::overwrite_existing);
      }
      runs[name].push_back(std::move(run));
    }
  }
  std::printf("real-scale fetch over local HTTPS (%d runs each, alternating; medians in seconds)\n", repeats);
  std::printf("%-10s %9s %9s %9s %9s %9s %9s\n", "build", "wall", "download", "unpack", "shape", "join", "save");
  std::map<std::string, std::map<std::string, double>> med;
  for (const std::string name : {"ref", "new"}) {
    std::vector<double> walls;
    for (const auto& run : runs[name]) walls.push_back(run.wall);
    med[name]["wall"] = median(walls);
    for (const auto& step : steps) {
      std::vector<double> v;
      for (const auto& run : runs[name]) v.push_back(run.steps.count(step) ? run.steps.at(step) : 0.0);
      med[name][step] = median(v);
    }
    std::printf("%-10s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", name == "ref" ? "reference" : "this", med[name]["wall"],
                med[name]["download"], med[name]["unpack"], med[name]["shape"], med[name]["join"], med[name]["save"]);
  }
  auto ratio = [&](const std::string& key) { return med["ref"][key] > 0 ? med["new"][key] / med["ref"][key] : 0.0; };
  std::printf("%-10s %9.2f %9.2f %9.2f %9.2f %9.2f %9.2f\n", "ratio", ratio("wall"), ratio("download"), ratio("unpack"),
              ratio("shape"), ratio("join"), ratio("save"));
  std::printf("target: wall ratio <= 0.50\n");

  // How long a stop takes at several moments of the fetch (SIGINT, the command's
  // stop; the moment is a log line of the step, plus a little).
  struct Moment {
    const char* what;
    const char* marker;
    double delay;
  };
  std::vector<Moment> moments = {
      {"download", "「法人活動情報の基本情報」データファイルのダウンロードを開始します。", 0.2},
      {"unpack", "「法人活動情報の基本情報」データファイルの展開を開始します。", 0.3},
      {"shape", "「法人活動情報の基本情報」データの加工を開始します。", 0.2},
      {"unpack 2", "「法人活動情報の特許情報」データファイルの展開を開始します。", 0.2},
  };
  if (!stops) moments.clear();
  std::printf("\nstop latency: seconds from SIGINT to the end of the process (median of %d)\n", repeats);
  std::printf("%-10s", "build");
  for (const auto& m : moments) std::printf(" %9s", m.what);
  std::printf("\n");
  for (const std::string name : {"ref", "new"}) {
    std::printf("%-10s", name == "ref" ? "reference" : "this");
    for (const auto& m : moments) {
      std::vector<double> v;
      for (int r = 0; r < repeats; ++r) v.push_back(stop_latency(name == "ref" ? ref_cli : new_cli, work / name, m.marker, m.delay));
      std::printf(" %9.2f", median(v));
    }
    std::printf("\n");
  }
  std::printf("target: at most 0.50 s at every moment\n");
  fs::remove_all(work);
  return 0;
}
