#pragma once
// Small file and text helpers that many tests share (header only, so that tests
// which do not link the support library can use them too).
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace hojinavi::test {

// The file's bytes, or an empty text when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The text split at LF; a final LF does not start another line.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
#ifdef _WIN32
    // Code page 932 exports end their lines with CR LF on Windows (tests/output/line_end_test.cpp).
    if (!lines.back().empty() && lines.back().back() == '\r') lines.back().pop_back();
#endif
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// ---- Commands through the system's shell (sh here, cmd.exe on Windows) -------

// The text quoted as one word of a command line.
inline std::string shell_quoted(const std::string& text) {
#ifdef _WIN32
  return "\"" + text + "\"";
#else
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
#endif
}

// Runs the command line; the command's exit code, -1 when it did not end normally.
inline int run_shell(const std::string& command) {
#ifdef _WIN32
  // cmd.exe /c drops the first and the last quote of a line that holds more than two:
  // one more pair around the whole line keeps it as written.
  return std::system(("\"" + command + "\"").c_str());
#else
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
}

// What a command wrote into a redirected stream: the text with LF line ends (the C runtime
// of Windows writes a program's text output with CR LF).
inline std::string read_command_output(const std::filesystem::path& path) {
  std::string text = read_file(path);
#ifdef _WIN32
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  text = std::move(out);
#endif
  return text;
}

// "cd FOLDER && ", the start of a command line that runs in another folder.
inline std::string shell_cd(const std::filesystem::path& dir) {
#ifdef _WIN32
  return "cd /d " + shell_quoted(dir.string()) + " && ";  // /d: the folder may be on another drive
#else
  return "cd " + shell_quoted(dir.string()) + " && ";
#endif
}

#ifdef HOJINAVI_BINARY_DIR
// hojinavi-cli of this build, quoted for the command line.
inline std::string cli_program() {
#ifdef _WIN32
  // cmd.exe takes a word that starts with "/" for a switch: the absolute path, with its drive.
  return shell_quoted(std::filesystem::absolute(std::filesystem::path(HOJINAVI_BINARY_DIR) / "hojinavi-cli.exe")
                          .make_preferred()
                          .string());
#else
  return shell_quoted(std::string(HOJINAVI_BINARY_DIR) + "/hojinavi-cli");
#endif
}
#endif

}  // namespace hojinavi::test
