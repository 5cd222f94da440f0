// Fetch benchmark: `hojinavi-cli fetch` of this build and of other builds (e.g.
// today's main and an earlier release, built in other folders) over the local
// HTTPS test server, with the same two archives, in fresh working folders. Each
// round runs every build once, in an order shuffled from the seed (printed).
// Each run's log gives the steps' own elapsed times (download, unpack, read and
// shape, join, save); the wall time is the whole command. The process's resident
// size is sampled every few milliseconds and attributed to the step whose start
// line the log shows last, so each step's peak is known; the whole run's peak is
// the system's high-water mark. After each fetch the same command runs again in
// the same folder: the same-day start, which reads the cache files the first one
// wrote. Prints the medians per build and the ratios of this build to each other.
//
// usage: bench_fetch --new CLI --ref [NAME=]CLI [--ref ...] --data DIR [--repeats N]
//                    [--cpus SET [--cpus SET ...]] [--seed N] [--keep-logs DIR] [--no-stops 1]
//   DIR holds kihon_joho.zip and tokkyo_joho.zip (gen_gbizinfo --scale real --zip).
//   --cpus SET  run the builds under `taskset -c SET` (each SET is one configuration,
//               measured in its own rounds; default: the CPUs this benchmark has)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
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

// The phase a start line opens (for the resident-size peaks), or empty.
std::string phase_of(const std::string& line) {
  const bool basic = line.find("基本情報") != std::string::npos;
  const std::string who = basic ? "basic " : "patent ";
  if (line.find("データファイルのダウンロードを開始します。") != std::string::npos) return who + "download";
  if (line.find("データファイルの展開を開始します。") != std::string::npos) return who + "unpack";
  if (line.find("データファイルの読み込みを開始します。") != std::string::npos) return who + "shape";
  if (line.find("データの加工を開始します。") != std::string::npos) return who + "shape";
  if (line.find("データの作成を開始します。") != std::string::npos) return "join";
  if (line.find(" の保存を開始します。") != std::string::npos) return "save";
  if (line.find(" の読み込みを開始します。") != std::string::npos) return "cache read";
  return {};
}

const std::vector<std::string> PHASES = {
    "start",         "basic download", "basic unpack", "basic shape", "patent download",
    "patent unpack", "patent shape",   "join",         "save",        "cache read"};

struct Run {
  double wall = 0;
  double peak_mb = 0;
  std::map<std::string, double> steps;       // elapsed seconds from the log
  std::map<std::string, double> phase_peak;  // MB
  bool ok = false;
};

// Resident MB of a process (0 when it is gone).
double resident_mb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  }
  return 0;
}

// One `CLI fetch` in `work` (not emptied), under `taskset -c cpus` when given.
Run run_fetch(const std::string& cli, const fs::path& work, const std::string& cpus) {
  fs::create_directories(work);
  Run run;
  const fs::path log_path = work / "fetch.log";
  fs::remove(log_path);
  std::fflush(stdout);
  std::fflush(stderr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(work.c_str()) != 0) _exit(127);
    if (!freopen("err.txt", "w", stderr) || !freopen("out.txt", "w", stdout)) _exit(127);
    if (cpus.empty()) {
      execl(cli.c_str(), cli.c_str(), "fetch", "--log", log_path.c_str(), static_cast<char*>(nullptr));
    } else {
      execlp("taskset", "taskset", "-c", cpus.c_str(), cli.c_str(), "fetch", "--log", log_path.c_str(),
             static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  std::string phase = "start";
  std::string pending;  // a log line not yet ended
  std::streamoff read_to = 0;
  int status = 0;
  rusage usage{};
  auto read_log = [&] {
    std::ifstream log(log_path, std::ios::binary);
    if (!log) return;
    log.seekg(read_to);
    std::string chunk((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    read_to += static_cast<std::streamoff>(chunk.size());
    pending += chunk;
    std::size_t nl;
    while ((nl = pending.find('\n')) != std::string::npos) {
      const std::string line = pending.substr(0, nl);
      pending.erase(0, nl + 1);
      const std::string p = phase_of(line);
      if (!p.empty()) phase = p;
    }
  };
  for (;;) {
    const pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    const double mb = resident_mb(pid);
    read_log();
    double& peak = run.phase_peak[phase];
    peak = std::max(peak, mb);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  std::ifstream log(log_path);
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

struct Build {
  std::string name, cli;
};

}  // namespace

int main(int argc, char** argv) {
  std::string data, keep_logs;
  std::vector<Build> builds;  // this build first
  std::vector<std::string> cpu_sets;
  int repeats = 3;
  unsigned seed = 1;
  bool stops = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i], value = argv[i + 1];
    if (arg == "--new") {
      builds.insert(builds.begin(), Build{"this", value});
    } else if (arg == "--ref") {
      const auto eq = value.find('=');
      if (eq == std::string::npos)
        builds.push_back(Build{"reference", value});
      else
        builds.push_back(Build{value.substr(0, eq), value.substr(eq + 1)});
    } else if (arg == "--data")
      data = value;
    else if (arg == "--repeats")
      repeats = std::atoi(value.c_str());
    else if (arg == "--cpus")
      cpu_sets.push_back(value);
    else if (arg == "--seed")
      seed = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
    else if (arg == "--keep-logs")
      keep_logs = value;
    else if (arg == "--no-stops")
      stops = std::atoi(value.c_str()) == 0;
  }
  if (builds.size() < 2 || builds.front().name != "this" || data.empty()) {
    std::fprintf(stderr,
                 "usage: bench_fetch --new CLI --ref [NAME=]CLI [--ref ...] --data DIR [--repeats N] "
                 "[--cpus SET ...] [--seed N]\n");
    return 2;
  }
  for (const char* file : {"kihon_joho.zip", "tokkyo_joho.zip"}) {
    if (!fs::is_regular_file(fs::path(data) / file)) {
      std::fprintf(stderr, "missing %s/%s (gen_gbizinfo --scale real --zip --out-dir %s)\n", data.c_str(), file,
                   data.c_str());
      return 2;
    }
  }
  if (cpu_sets.empty()) cpu_sets.push_back("");
  for (auto& b : builds) b.cli = fs::absolute(b.cli).string();  // the runs start in their own folders
  TestHttpsServer server(data, 7200);
  if (!server.started()) {
    std::fprintf(stderr, "the test server did not start: %s\n", server.error().c_str());
    return 1;
  }
  server.add_route("/hojin/Download?downfile=7&downtype=zip&downenc=UTF-8", "/kihon_joho.zip");
  server.add_route("/hojin/Download?downfile=12&downtype=zip&downenc=UTF-8", "/tokkyo_joho.zip");
  const auto env = server.use_for_all_hosts();
  const fs::path work = hojinavi::test::make_temp_dir("hojinavi-bench-fetch-");
  std::printf("data: %s; order seed %u\n", fs::absolute(data).c_str(), seed);
  for (const auto& b : builds) std::printf("  %-10s %s\n", b.name.c_str(), b.cli.c_str());
  std::mt19937 order_rng(seed);

  const std::vector<std::string> steps = {"download", "unpack", "shape", "join", "save"};
  for (const std::string& cpus : cpu_sets) {
    std::map<std::string, std::vector<Run>> runs, same_day;
    for (int r = 0; r < repeats; ++r) {
      std::vector<std::size_t> order(builds.size());
      for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
      std::shuffle(order.begin(), order.end(), order_rng);
      std::string order_text;
      for (std::size_t k : order) order_text += " " + builds[k].name;
      std::fprintf(stderr, "round %d order:%s\n", r + 1, order_text.c_str());
      for (std::size_t k : order) {
        const Build& b = builds[k];
        const fs::path folder = work / b.name;
        fs::remove_all(folder);
        Run run = run_fetch(b.cli, folder, cpus);
        std::fprintf(stderr, "  %s: %.2f s, peak %.0f MB%s\n", b.name.c_str(), run.wall, run.peak_mb,
                     run.ok ? "" : " (FAILED)");
        if (!run.ok) {
          std::fprintf(stderr, "%s\n", (folder / "err.txt").c_str());
          return 1;
        }
        if (!keep_logs.empty()) {
          fs::create_directories(keep_logs);
          fs::copy_file(folder / "fetch.log", fs::path(keep_logs) / (b.name + ".log"),
                        fs::copy_options::overwrite_existing);
        }
        runs[b.name].push_back(std::move(run));
        // The same-day start: the second fetch reads today's cache files.
        Run again = run_fetch(b.cli, folder, cpus);
        if (!again.ok) {
          std::fprintf(stderr, "same-day start of %s failed: %s\n", b.name.c_str(), (folder / "err.txt").c_str());
          return 1;
        }
        std::fprintf(stderr, "  %s same-day start: %.2f s, peak %.0f MB\n", b.name.c_str(), again.wall, again.peak_mb);
        same_day[b.name].push_back(std::move(again));
        fs::remove_all(folder);
      }
    }
    std::printf("\nreal-scale fetch over local HTTPS, %s (%d rounds, shuffled order; medians in seconds, MB)\n",
                cpus.empty() ? "all CPUs of this benchmark" : ("taskset -c " + cpus).c_str(), repeats);
    std::printf("%-10s %7s %8s %7s %7s %7s %7s %8s | %9s %8s\n", "build", "wall", "download", "unpack", "shape", "join",
                "save", "peak MB", "same-day", "peak MB");
    std::map<std::string, std::map<std::string, double>> med;
    for (const auto& b : builds) {
      auto& m = med[b.name];
      std::vector<double> walls, peaks, day_walls, day_peaks;
      for (const auto& run : runs[b.name]) {
        walls.push_back(run.wall);
        peaks.push_back(run.peak_mb);
      }
      for (const auto& run : same_day[b.name]) {
        day_walls.push_back(run.wall);
        day_peaks.push_back(run.peak_mb);
      }
      m["wall"] = median(walls);
      m["peak"] = median(peaks);
      m["day"] = median(day_walls);
      m["day peak"] = median(day_peaks);
      for (const auto& step : steps) {
        std::vector<double> v;
        for (const auto& run : runs[b.name]) v.push_back(run.steps.count(step) ? run.steps.at(step) : 0.0);
        m[step] = median(v);
      }
      for (const auto& phase : PHASES) {
        std::vector<double> v;
        for (const auto& run : runs[b.name]) v.push_back(run.phase_peak.count(phase) ? run.phase_peak.at(phase) : 0.0);
        m["phase " + phase] = median(v);
      }
      std::printf("%-10s %7.2f %8.2f %7.2f %7.2f %7.2f %7.2f %8.0f | %9.2f %8.0f\n", b.name.c_str(), m["wall"],
                  m["download"], m["unpack"], m["shape"], m["join"], m["save"], m["peak"], m["day"], m["day peak"]);
    }
    for (std::size_t k = 1; k < builds.size(); ++k) {
      auto& n = med["this"];
      auto& o = med[builds[k].name];
      auto ratio = [&](const std::string& key) { return o[key] > 0 ? n[key] / o[key] : 0.0; };
      const std::string label = "/" + builds[k].name;
      std::printf("%-10s %7.2f %8.2f %7.2f %7.2f %7.2f %7.2f %8.2f | %9.2f %8.2f\n", label.c_str(), ratio("wall"),
                  ratio("download"), ratio("unpack"), ratio("shape"), ratio("join"), ratio("save"), ratio("peak"),
                  ratio("day"), ratio("day peak"));
    }
    std::printf("\npeak resident MB in each step (sampled every 4 ms, medians)\n%-16s", "step");
    for (const auto& b : builds) std::printf(" %10s", b.name.c_str());
    std::printf("\n");
    for (const auto& phase : PHASES) {
      if (phase == "cache read") continue;  // only the same-day start reads the cache
      std::printf("%-16s", phase.c_str());
      for (const auto& b : builds) std::printf(" %10.0f", med[b.name]["phase " + phase]);
      std::printf("\n");
    }
  }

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
  if (stops) {
    std::printf("\nstop latency: seconds from SIGINT to the end of the process (median of %d)\n", repeats);
    std::printf("%-10s", "build");
    for (const auto& m : moments) std::printf(" %9s", m.what);
    std::printf("\n");
    for (const auto& b : builds) {
      std::printf("%-10s", b.name.c_str());
      for (const auto& m : moments) {
        std::vector<double> v;
        for (int r = 0; r < repeats; ++r) v.push_back(stop_latency(b.cli, work / b.name, m.marker, m.delay));
        std::printf(" %9.2f", median(v));
      }
      std::printf("\n");
    }
    std::printf("target: at most 0.50 s at every moment\n");
  }
  fs::remove_all(work);
  return 0;
}
