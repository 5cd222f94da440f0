#pragma once
// A yes/no question: "いいえ" (N, Escape) on the left, "はい" (Y, Enter) on
// the right, with the question icon. See message_box.h for how boxes are used.
#include "kit/my_dialogs/message_box.h"

namespace hojinavi::my_dialogs {

class _YesNoBoxLayout : public QWidget {
  Q_OBJECT
 public:
  explicit _YesNoBoxLayout(const QString& message, QWidget* parent = nullptr);
  std::function<void()> button_yes_click;
  std::function<void()> button_no_click;
  QString message() const { return _message; }
  QLabel* icon_label() const { return _icon_label; }
  QLabel* message_label() const { return _message_label; }
  QPushButton* button_yes() const { return _button_yes; }
  QPushButton* button_no() const { return _button_no; }
  KeyListener* keyboard() const { return _keyboard; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString _message;
  QLabel* _icon_label = nullptr;
  QLabel* _message_label = nullptr;
  QPushButton* _button_yes = nullptr;
  QPushButton* _button_no = nullptr;
  KeyListener* _keyboard = nullptr;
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
