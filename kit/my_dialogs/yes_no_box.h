#pragma once
// A yes/no question: "いいえ" (N, Escape) on the left, "はい" (Y, Enter) on
// the right, with the question icon. See message_box.h for how boxes are used.
#include "kit/my_dialogs/message_box.h"

namespace hojinavi::my_dialogs {

class _YesNoBoxLayout : public detail::IconMessageLayout {
  Q_OBJECT
 public:
  explicit _YesNoBoxLayout(const QString& message, QWidget* parent = nullptr);
  std::function<void()> button_yes_click;
  std::function<void()> button_no_click;
  QPushButton* button_yes() const { return _button_yes; }
  QPushButton* button_no() const { return _button_no; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QPushButton* _button_yes = nullptr;
  QPushButton* _button_no = nullptr;
};

class YesNoBox : public ModalBox {
  Q_OBJECT
 public:
  explicit YesNoBox(const QString& message = {}, std::function<void()> on_yes_callback = {},
                    std::function<void()> on_no_callback = {}, SizeHint size_hint = DEFAULT_SIZE_HINT,
                    QSizeF size = DEFAULT_SIZE, QWidget* window = nullptr);

  _YesNoBoxLayout* layout() const { return _layout; }

 private:
  void _yes();
  void _no();

  std::function<void()> _on_yes;
  std::function<void()> _on_no;
  QPointer<_YesNoBoxLayout> _layout;
};

}  // namespace hojinavi::my_dialogs
