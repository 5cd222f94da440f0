/*
 * Finds a folder for data and logs by really writing to it, words the notices about the outcome
 * and locks a folder against a second run. choose_working_folder sends the start folder, then the
 * fallback, through can_write_in, and unwritable_folder_notice reads the result. Locking is a
 * separate call on the folder the caller passes.
 */
#include "app/working_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "core/common/constants.h"
#include "core/common/file_io.h"
#include <QCoreApplication>

namespace hojinavi {

namespace fs = std::filesystem;

namespace {

QString _q(const fs::path& path) { return QString::fromStdString(path_to_utf8(fs::path(path).make_preferred())); }

}  // namespace

bool can_write_in(const fs::path& folder, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    error = ec ? ec.message() : std::string("not a folder");
    return false;
  }
  // The process id keeps two processes probing the same folder off each other's file: process 4120
  // writes ".hojinavi-write-test-4120".
  const fs::path probe =
      folder / path_from_utf8(".hojinavi-write-test-" + std::to_string(QCoreApplication::applicationPid()));
  std::FILE* file = open_file(probe, "wb");
  if (file == nullptr) {
    error = errno_text(errno);
    return false;
  }
  const bool written = std::fputc('x', file) != EOF;
  // fputc may only fill the buffer, so a full disk can first show here. Closing must also precede
  // the removal, since Windows normally refuses to delete an open file.
  const bool closed = std::fclose(file) == 0;
  fs::remove(probe, ec);
  if (!written || !closed) {
    error = "cannot write a file";
    return false;
  }
  return true;
}

fs::path user_data_folder() {
  const fs::path documents = platform::documents_dir();
  if (documents.empty()) return {};
  return documents / path_from_utf8(USER_DATA_DIR);
}

WorkingFolder choose_working_folder(const fs::path& start, const fs::path& fallback) {
  WorkingFolder chosen;
  chosen.folder = start;
  if (can_write_in(start, chosen.refusal)) {
    chosen.refusal.clear();
    return chosen;
  }
  chosen.refused = start;
  // Keeps the fallback's error apart, so refusal still explains the start folder.
  std::string ignored;
  if (!fallback.empty()) {
    std::error_code ec;
    // A failure here needs no check of its own: can_write_in then finds no folder.
    fs::create_directories(fallback, ec);
    if (can_write_in(fallback, ignored)) {
      chosen.folder = fallback;
      return chosen;
    }
  }
  chosen.writable = false;
  return chosen;
}

// Meaningful only after a refusal; otherwise refused is empty.
QString unwritable_folder_notice(const WorkingFolder& chosen) {
  QString text = QStringLiteral("このフォルダーには書き込めません:\n\"%1\"\n").arg(_q(chosen.refused));
  if (chosen.writable) {
    text += QStringLiteral("データとログは次のフォルダーに保存します:\n\"%1\"").arg(_q(chosen.folder));
  } else {
    text +=
        QStringLiteral("データとログを保存できるフォルダーがありません。\n書き込めるフォルダーから起動してください。");
  }
  return text;
}

QString already_running_notice(const fs::path& folder) {
  return QStringLiteral(
             "HOJINAVI はこのフォルダーですでに起動しています:\n\"%1\"\n起動中の HOJINAVI をお使いください。")
      .arg(_q(folder));
}

platform::FileLock lock_working_folder(const fs::path& folder, std::error_code& error) {
  return platform::FileLock::try_acquire(folder / path_from_utf8(LOCK_FILE), error);
}

}  // namespace hojinavi
