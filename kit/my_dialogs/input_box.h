#pragma once
// A message with a one-line text field, "キャンセル" and an OK button. Opens
// with the focus in the field; Enter answers OK (in the field or not), Escape
// cancels while the field has no focus. See message_box.h for how boxes are used.
#include <QLineEdit>

#include "kit/my_dialogs/message_box.h"

namespace hojinavi::my_dialogs {

class _InputBoxLayout : public QWidget {
  Q_OBJECT
 public:
  _InputBoxLayout(const QString& message, const QString& button_ok_text, const QString& text, const QString& hint_text,
                  QWidget* parent = nullptr);
  std::function<void()> button_ok_click;
  std::function<void()> button_cancel_click;
  QLabel* message_label() const { return _message_label; }
  QLineEdit* text_input() const { return _text_input; }
  QPushButton* button_ok() const { return _button_ok; }
  QPushButton* button_cancel() const { return _button_cancel; }
  KeyListener* keyboard() const { return _keyboard; }

  // Stops observing the field's focus and detaches the key handler.
  void _unbind_functions();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void _on_focus(bool focused);

  QLabel* _message_label = nullptr;
  QLineEdit* _text_input = nullptr;
  QPushButton* _button_ok = nullptr;
  QPushButton* _button_cancel = nullptr;
  KeyListener* _keyboard = nullptr;
  bool _watching_focus = true;
};

class InputBox : public ModalBox {
  Q_OBJECT
 public:
  explicit InputBox(const QString& message = {}, std::function<void(const QString&)> on_ok_callback = {},
                    std::function<void()> on_cancel_callback = {}, const QString& button_ok_text = QStringLiteral("OK"),
                    SizeHint size_hint = DEFAULT_SIZE_HINT, QSizeF size = DEFAULT_SIZE, const QString& text = {},
                    const QString& hint_text = {}, QWidget* window = nullptr);

  _InputBoxLayout* layout() const { return _layout; }

 protected:
  void _on_shown() override;

 private:
  void _ok(const QString& text);
  void _cancel();

  std::function<void(const QString&)> _on_ok;
  std::function<void()> _on_cancel;
  QPointer<_InputBoxLayout> _layout;
};

}  // namespace hojinavi::my_dialogs
