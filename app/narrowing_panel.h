#pragma once
// The narrowing conditions of the main screen: municipalities, legal forms
// and grades (each choice with its count under the other conditions), the
// ranges of capital (in 万円), employees and founding year with their
// "不明を含む", and a text the corporate name contains. The panel takes the
// place of the category grid; every change is reported at once through
// narrowing_changed, and the screen refilters.
//
// The municipality list comes from Japan Post's address data, which the
// screen prepares on its worker the first time the panel is shown
// (municipalities_wanted); until then the list shows what is happening.
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "core/extraction/narrowing.h"

namespace hojinavi {

namespace my_dialogs {
class TextInput_JA;
}

class NarrowingPanel : public QWidget {
  Q_OBJECT
 public:
  explicit NarrowingPanel(QWidget* parent = nullptr);

  // The conditions as chosen (only the valid values of the fields).
  Narrowing narrowing() const { return narrowing_; }
  // The municipalities the list offers (null: not prepared yet).
  void set_municipalities(std::shared_ptr<const MunicipalityIndex> municipalities);
  std::shared_ptr<const MunicipalityIndex> municipalities() const { return municipalities_; }
  // The text shown in the municipality list while it is not there; with
  // ask_again the panel asks for the list again the next time it is shown.
  void set_municipality_note(const QString& text, bool ask_again = false);
  // The prefecture of the main screen (code 1 to 47; 0 nationwide): the list
  // offers that prefecture's municipalities, and chosen ones of other
  // prefectures are dropped.
  void set_prefecture(std::uint8_t pref_code);
  // The counts beside the choices (nullopt: not known, no counts shown).
  void set_counts(const std::optional<ChoiceCounts>& counts);
  // Clears every condition (one narrowing_changed when something was set).
  void clear_all();
  // The fields whose text is not a number (shown marked, not applied).
  bool has_invalid_field() const { return !invalid_note->isHidden(); }

  // Widgets, for the screen and tests.
  QListWidget* city_list = nullptr;
  QCheckBox* city_unknown = nullptr;
  QLabel* city_unknown_count = nullptr;
  QListWidget* kind_list = nullptr;
  std::array<QCheckBox*, 4> grade_boxes{};
  QCheckBox* grade_unknown = nullptr;
  my_dialogs::TextInput_JA* capital_min = nullptr;
  my_dialogs::TextInput_JA* capital_max = nullptr;
  QCheckBox* capital_unknown = nullptr;
  my_dialogs::TextInput_JA* employees_min = nullptr;
  my_dialogs::TextInput_JA* employees_max = nullptr;
  QCheckBox* employees_unknown = nullptr;
  my_dialogs::TextInput_JA* founded_from = nullptr;
  my_dialogs::TextInput_JA* founded_to = nullptr;
  QCheckBox* founded_unknown = nullptr;
  my_dialogs::TextInput_JA* name_contains = nullptr;
  QLabel* invalid_note = nullptr;
  QPushButton* clear_button = nullptr;

  // Field edits are applied this long after the last keystroke (and never
  // while the input method composes).
  static constexpr int EDIT_DELAY_MS = 250;

 signals:
  void narrowing_changed();
  void municipalities_wanted();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void _build();
  void _fill_city_list();
  void _update_counts();
  void _read_conditions();
  my_dialogs::TextInput_JA* _make_field(QWidget* parent);

  Narrowing narrowing_;
  std::shared_ptr<const MunicipalityIndex> municipalities_;
  std::uint8_t pref_code_ = 0;
  std::optional<ChoiceCounts> counts_;
  bool asked_for_municipalities_ = false;
  bool filling_ = false;  // the lists are being filled: no change to report
  QTimer edit_timer_;
};

}  // namespace hojinavi
