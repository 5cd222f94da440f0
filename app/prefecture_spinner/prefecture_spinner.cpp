#include "app/prefecture_spinner/prefecture_spinner.h"

#include <QTimer>

namespace hojinavi {

namespace {
const QString NATIONWIDE = QStringLiteral("全国");
}

const std::vector<std::pair<QString, QStringList>>& PrefectureSpinner::PREFS() {
  static const std::vector<std::pair<QString, QStringList>> prefs = {
      {"北海道・東北", {"北海道", "青森県", "岩手県", "宮城県", "秋田県", "山形県", "福島県"}},
      {"関東", {"茨城県", "栃木県", "群馬県", "埼玉県", "千葉県", "東京都", "神奈川県"}},
      {"北陸・甲信越", {"新潟県", "富山県", "石川県", "福井県", "山梨県", "長野県"}},
      {"東海", {"岐阜県", "静岡県", "愛知県", "三重県"}},
      {"近畿", {"滋賀県", "京都府", "大阪府", "兵庫県", "奈良県", "和歌山県"}},
      {"中国", {"鳥取県", "島根県", "岡山県", "広島県", "山口県"}},
      {"四国", {"徳島県", "香川県", "愛媛県", "高知県"}},
      {"九州・沖縄", {"福岡県", "佐賀県", "長崎県", "熊本県", "大分県", "宮崎県", "鹿児島県", "沖縄県"}},
  };
  return prefs;
}

QStringList PrefectureSpinner::regions() {
  QStringList list;
  for (const auto& [region, prefectures] : PREFS()) list << region;
  return list;
}

QStringList PrefectureSpinner::regions_with_all() { return QStringList{NATIONWIDE} + regions(); }

bool PrefectureSpinner::is_region(const QString& text) { return regions().contains(text); }

PrefectureSpinner::PrefectureSpinner(QWidget* parent) : Spinner(parent) {
  set_values(regions_with_all());
  set_text(NATIONWIDE);
  // Runs before any observer connected later, so an observer already sees the
  // list that belongs to the new text.
  connect(this, &Spinner::text_changed, this, &PrefectureSpinner::on_text);
}

void PrefectureSpinner::on_text(const QString& text) {
  for (const auto& [region, prefectures] : PREFS()) {
    if (region == text) {
      set_values(QStringList{NATIONWIDE} + prefectures);
      QTimer::singleShot(OPEN_DELAY_MS, this, &PrefectureSpinner::_open_dropdown);
      return;
    }
  }
  set_values(regions_with_all());
  if (is_open()) hidePopup();
}

void PrefectureSpinner::_open_dropdown() {
  // The text may have moved on during the delay; the list only opens for the
  // region it was filled for, and never on a disabled selector.
  if (!is_region(text()) || !isEnabled() || !isVisible()) return;
  showPopup();
}

}  // namespace hojinavi
