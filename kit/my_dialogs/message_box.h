#pragma once
// Modal boxes of the dialog kit, and the message box.
//
// Every box is a small controller (not a widget) that owns a window-modal view.
// Build it with `new` (parented to the window it belongs to) and call show()
// right away. The answer arrives only through the callbacks, each called after
// the view has closed, exactly once per box. After the answer the view is
// deleted and the box holds no key handler; the controller itself stays with
// its parent (or call deleteLater on it).
//
//   (new my_dialogs::MessageBox("保存しました。", MessageIcon::INFORMATION, [] { ... }, {}, {}, this))->show();
#include <QDialog>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSizeF>
#include <QString>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "kit/my_dialogs/dialog_kinds.h"

class QAbstractButton;
class QLabel;
class QPushButton;

namespace hojinavi::my_dialogs {

// Width and height as fractions of the window; an absent component takes
// the matching component of the size in dp.
struct SizeHint {
  std::optional<double> width;
  std::optional<double> height;
};

inline constexpr SizeHint DEFAULT_SIZE_HINT{0.8, 0.5};
inline const QSizeF DEFAULT_SIZE{640, 480};
inline constexpr SizeHint NO_SIZE_HINT{std::nullopt, std::nullopt};

// The size of a view built with `hint` and `size` for `window` (fractions of
// the window's size; the active window, or the primary screen, without one).
QSize view_size(const SizeHint& hint, const QSizeF& size, const QWidget* window);

// The path of one of the kit's icons, "my_dialogs/images/<name>".
QString icon_path(const QString& name);

// The modal view the boxes and file dialogs are shown in. The view is a
// frameless window-modal layer that covers its window exactly (the window's
// inner area, without its frame) and follows it when the window moves or is
// resized; it shows the window dimmed behind a box, centred over the window,
// and the box holds the content. Keys that QDialog would act on by itself
// (Escape, Enter) are left to the box's own handler; a close request from the
// system (e.g. Alt+F4) runs `on_close_request` (the box's cancelling answer),
// so no view ever closes without an answer. A click on the dimmed area does
// nothing.
class ModalView : public QDialog {
  Q_OBJECT
 public:
  explicit ModalView(QWidget* window);
  ~ModalView() override;
  std::function<void()> on_close_request;
  // The size of the box, centred over the window: fixed, or as fractions of
  // the window (an absent fraction takes the matching component of `size`),
  // kept when the window is resized.
  void set_box_size(const QSize& size);
  void set_box_size(const SizeHint& hint, const QSizeF& size);
  QSize box_size() const { return _box_size; }
  // The box itself (a child of the view, the content's parent).
  QWidget* box() const { return _box; }
  // The window the view covers (null: the primary screen's available area).
  QWidget* covered_window() const { return _window; }
  // The title row at the top of the box (shown when the view has a window
  // title; the content then takes the box below it).
  QLabel* title_label() const { return _title; }
  static constexpr int TITLE_HEIGHT_DP = 34;  // 32 dp text row and a 2 dp rule
  // Places `content` in the box, centred, taking `fraction` of the box's
  // width and height (below the title row when there is one).
  void set_content(QWidget* content, double fraction);
  QWidget* content() const { return _content; }
  // Closes for good (no close request is reported).
  void dismiss();

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void _cover_window();
  void _place_box();
  void _refresh_backdrop();
  void _schedule_backdrop();

  QPointer<QWidget> _window;
  QPointer<QWidget> _below;
  QWidget* _box = nullptr;
  QLabel* _title = nullptr;
  QWidget* _title_rule = nullptr;
  QWidget* _content = nullptr;
  QSize _box_size;
  SizeHint _box_hint = NO_SIZE_HINT;
  QSizeF _box_dp_size;
  double _fraction = 1.0;
  bool _dismissed = false;
  bool _grabbing = false;
  bool _backdrop_pending = false;
  QPixmap _backdrop;
};

// Listens for key presses aimed at one view (while attached): an application
// event filter, so the box sees its keys before the widget with the focus.
class KeyListener : public QObject {
  Q_OBJECT
 public:
  // `handler` returns true for keys it took; the rest go on to their widget.
  KeyListener(QWidget* view, std::function<bool(QKeyEvent*)> handler, QObject* parent);
  ~KeyListener() override;
  void attach();
  void detach();
  bool attached() const { return _attached; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QPointer<QWidget> _view;
  std::function<bool(QKeyEvent*)> _handler;
  bool _attached = false;
};

// Number of key listeners attached at this moment (all boxes and dialogs).
int attached_key_listener_count();

// Building blocks shared by the boxes.
namespace detail {
inline constexpr int LOWER_PART_DP = 65;  // (48 dp button + 4 dp) / 0.8
inline constexpr int BUTTON_HEIGHT_DP = 48;
// A wrapping, left-aligned, vertically centred label with line spacing 1.5.
QLabel* make_message_label(const QString& message, QWidget* parent);
// The icon image "my_dialogs/images/<image_name>" (empty when it cannot be read).
QLabel* make_icon_label(const QString& image_name, QWidget* parent);
void fit_icon(QLabel* label);
// A button that acts on release and never keeps the keyboard focus.
QPushButton* make_button(const QString& text, QWidget* parent);
// Makes a click on `button` first end a composition still open in the
// focused text field (the button itself never takes the focus).
void commit_before_click(QAbstractButton* button);

// What the message and yes/no boxes' layouts share: the icon and the message
// of their upper part (icon 20 %, gap 10 %, message 70 %, above the lower part
// of LOWER_PART_DP), and the answers by key and by button, each of which first
// detaches the layout's key listener, so that no later key can answer again.
class IconMessageLayout : public QWidget {
  Q_OBJECT
 public:
  QString message() const { return _message; }
  QLabel* icon_label() const { return _icon_label; }
  QLabel* message_label() const { return _message_label; }
  KeyListener* keyboard() const { return _keyboard; }

 protected:
  // `parent` is the view whose keys the layout takes.
  IconMessageLayout(const QString& message, const QString& image_name, QWidget* parent);
  // A click on `button` runs `*answer`.
  void _answer_on_click(QPushButton* button, const std::function<void()>* answer);
  // Takes the view's keys now: a key of a pair runs its answer; other keys go on.
  void _answer_keys(std::vector<std::pair<std::vector<int>, const std::function<void()>*>> keys);
  // Places the icon and the message (from resizeEvent).
  void _layout_upper();

 private:
  QString _message;
  QLabel* _icon_label = nullptr;
  QLabel* _message_label = nullptr;
  KeyListener* _keyboard = nullptr;
};
}  // namespace detail

// The controller every box is: it owns the modal view and the layout shown in
// it, shows the view, and delivers exactly one answer (the view dismissed
// first, then the answer's callback). The layout's key listener is detached
// whenever the box ends: by an answer, by a close request, or by its deletion.
class ModalBox : public QObject {
  Q_OBJECT
 public:
  ~ModalBox() override;

  void show();

  ModalView* view() const { return _view; }  // null once closed
  bool answered() const { return _answered; }

 protected:
  ModalBox(SizeHint size_hint, QSizeF size, QWidget* window);
  // Places `layout` (built as a child of view()) in the box, taking 80 % of
  // it; `keyboard` is the layout's key listener. A close request from the
  // system detaches it and runs `on_close_request` (the cancelling answer).
  void _set_layout(QWidget* layout, KeyListener* keyboard, std::function<void()> on_close_request);
  // The answer, once: dismisses the view, then runs `callback` (if any).
  void _answer(const std::function<void()>& callback);
  // Runs after the view is shown (e.g. to give a field the focus).
  virtual void _on_shown() {}

 private:
  QPointer<ModalView> _view;
  QPointer<KeyListener> _keyboard;
  bool _answered = false;
};

// The content of a message box: icon, message and the button "閉じる".
class MsgBoxLayout : public detail::IconMessageLayout {
  Q_OBJECT
 public:
  MsgBoxLayout(const QString& message, MessageIcon icon, QWidget* parent = nullptr);
  std::function<void()> button_close_click;
  // The icon's text ("information", "warning" or "error").
  QString icon() const { return _icon; }
  QPushButton* button_close() const { return _button_close; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QString _icon = QStringLiteral("none");
  QPushButton* _button_close = nullptr;
};

class MessageBox : public ModalBox {
  Q_OBJECT
 public:
  // The image shown is image_name(icon), such as "information_128.png".
  explicit MessageBox(const QString& message = {}, MessageIcon icon = MessageIcon::INFORMATION,
                      std::function<void()> callback = {}, SizeHint size_hint = DEFAULT_SIZE_HINT,
                      QSizeF size = DEFAULT_SIZE, QWidget* window = nullptr);

  MsgBoxLayout* layout() const { return _layout; }

 private:
  void _close();

  std::function<void()> _callback;
  QPointer<MsgBoxLayout> _layout;
};

}  // namespace hojinavi::my_dialogs
