#pragma once
// The prefecture selector of the main screen. Its text is "全国", a region or a
// prefecture. Choosing a region replaces the list with "全国" and that region's
// prefectures and opens it by itself 0.1 s later; choosing a prefecture or
// "全国" brings back "全国" and the eight regions and closes the list.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "app/prefecture_spinner/spinner.h"

namespace hojinavi {

class PrefectureSpinner : public Spinner {
  Q_OBJECT
 public:
  static constexpr int OPEN_DELAY_MS = 100;

  explicit PrefectureSpinner(QWidget* parent = nullptr);

  // Region name and its prefectures, in selector order.
  static const std::vector<std::pair<QString, QStringList>>& PREFS();
  // The eight region names.
  static QStringList regions();
  // "全国" followed by the eight region names.
  static QStringList regions_with_all();
  static bool is_region(const QString& text);

 private:
  void on_text(const QString& text);
  void _open_dropdown();
};

}  // namespace hojinavi
