/*
 * Shows modal boxes over a window and delivers one answer from each. A frameless dialog covers the
 * window, paints a dimmed picture of what lies below and centres a box with the content. A click,
 * or a key caught by an application-wide listener, makes the layout detach that listener and run
 * its answer function; a close request reaches the same answer through the view. ModalBox then
 * records the answer, dismisses the view and runs the caller's callback, in that order.
 */
#include "kit/my_dialogs/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>

#include "kit/my_dialogs/helper.h"
#include "kit/my_dialogs/textinput4ja.h"

namespace hojinavi::my_dialogs {

namespace {
std::atomic<int> _attached_listeners{0};
}  // namespace

// Each axis is worked out by itself: with a width hint of 0.8, no height hint, a size of 640x480
// and a 1000x700 window the result is 800x480. A child widget counts by its top-level window.
QSize view_size(const SizeHint& hint, const QSizeF& size, const QWidget* window) {
  if (!window) window = QApplication::activeWindow();
  QSizeF base;
  if (window) {
    base = window->window()->size();
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    base = screen->availableGeometry().size();
  } else {
    base = size;
  }
  const double w = hint.width ? *hint.width * base.width() : size.width();
  const double h = hint.height ? *hint.height * base.height() : size.height();
  return {static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h))};
}

QString icon_path(const QString& name) {
  return QString::fromStdString(get_resource_path(std::string("my_dialogs/images/") + name.toStdString()));
}

// ---------------------------------------------------------------------------

namespace {
// The window a view built for `window` covers: the top-level window of the
// widget given, or else the active window; a box opened over another view
// covers that view's window.
QWidget* window_to_cover(QWidget* window) {
  QWidget* top = window ? window->window() : QApplication::activeWindow();
  if (auto* view = qobject_cast<ModalView*>(top); view && view->covered_window()) return view->covered_window();
  return top;
}

// Dimming over the window behind a view (black at 70 % opacity).
constexpr QColor BACKDROP_DIM(0, 0, 0, 178);
}  // namespace

// The dialog's parent and the covered window can differ: for a widget inside another view the
// parent is that view, while _window is the window that view covers. The child widgets are created
// before _cover_window() because _place_box(), run on resizing, uses them unchecked.
ModalView::ModalView(QWidget* window)
    : QDialog(window ? window->window() : nullptr, Qt::Dialog | Qt::FramelessWindowHint),
      _window(window_to_cover(window)) {
  setModal(true);
  setWindowModality(Qt::ApplicationModal);
  setSizeGripEnabled(false);
  _box = new QWidget(this);
  _box->setObjectName(QStringLiteral("modal_view_box"));
  _box->setAutoFillBackground(true);
  _title = new QLabel(_box);
  _title->setObjectName(QStringLiteral("modal_view_title"));
  _title->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  _title->setContentsMargins(16, 0, 16, 0);
  _title->hide();
  _title_rule = new QWidget(_box);
  _title_rule->setAutoFillBackground(true);
  QPalette rule_palette = _title_rule->palette();
  rule_palette.setColor(QPalette::Window, QColor(47, 167, 212));
  _title_rule->setPalette(rule_palette);
  _title_rule->hide();
  _box_dp_size = DEFAULT_SIZE;
  // What shows dimmed behind the box: the window right below the view (for a
  // box opened over another view, that view, box and all).
  _below = parentWidget() ? parentWidget() : _window.data();
  if (_window) _window->installEventFilter(this);
  if (_below && _below != _window) _below->installEventFilter(this);
  _cover_window();
}

ModalView::~ModalView() {
  if (_window) _window->removeEventFilter(this);
  if (_below) _below->removeEventFilter(this);
}

// The hint has to be cleared, since _place_box() prefers a fraction to the fixed size.
void ModalView::set_box_size(const QSize& size) {
  _box_hint = NO_SIZE_HINT;
  _box_dp_size = size;
  _place_box();
}

void ModalView::set_box_size(const SizeHint& hint, const QSizeF& size) {
  _box_hint = hint;
  _box_dp_size = size;
  _place_box();
}

// The box becomes the owner of `content`. Qt hides a widget that gets a new parent and nothing
// here shows it again, so set the content before the view is shown.
void ModalView::set_content(QWidget* content, double fraction) {
  _content = content;
  _fraction = fraction;
  content->setParent(_box);
  _place_box();
}

void ModalView::_cover_window() {
  QRect area;
  if (_window) {
    // The window's inner area in screen coordinates (its frame excluded).
    area = QRect(_window->mapToGlobal(QPoint(0, 0)), _window->size());
  } else if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    area = screen->availableGeometry();
  } else {
    return;
  }
  if (geometry() != area) setGeometry(area);
}

// Lays out box, title and content from the view's current size. With hints of 0.8 and 0.5 in a
// 1000x700 view the box is 800x350 at (100, 175). A title takes the top 34 of it and leaves 316;
// content with a fraction of 0.8 is then 640x253 at (80, 65) inside the box.
void ModalView::_place_box() {
  const double box_w = _box_hint.width ? *_box_hint.width * width() : _box_dp_size.width();
  const double box_h = _box_hint.height ? *_box_hint.height * height() : _box_dp_size.height();
  // The size is stored before clamping, so box_size() can exceed the box on screen: a fixed
  // 640x480 in a 600x400 view is drawn as 600x400.
  _box_size = QSize(static_cast<int>(std::lround(box_w)), static_cast<int>(std::lround(box_h)));
  const int bw = std::min(_box_size.width(), width());
  const int bh = std::min(_box_size.height(), height());
  _box->setGeometry((width() - bw) / 2, (height() - bh) / 2, bw, bh);
  const bool titled = !windowTitle().isEmpty();
  const int top = titled ? std::min(TITLE_HEIGHT_DP, bh) : 0;
  _title->setVisible(titled);
  _title_rule->setVisible(titled);
  if (titled) {
    _title->setText(windowTitle());
    _title->setGeometry(0, 0, bw, top - 2);
    _title_rule->setGeometry(0, top - 2, bw, 2);
  }
  if (!_content) return;
  const int area_h = bh - top;
  const int w = static_cast<int>(std::lround(bw * _fraction));
  const int h = static_cast<int>(std::lround(area_h * _fraction));
  _content->setGeometry((bw - w) / 2, top + (area_h - h) / 2, w, h);
}

void ModalView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::WindowTitleChange && _title) _place_box();
  QDialog::changeEvent(event);
}

void ModalView::resizeEvent(QResizeEvent*) {
  _place_box();
  _schedule_backdrop();
}

// The window may have moved since the constructor ran, so the geometry is taken again. The
// backdrop is grabbed at once, not scheduled, so that the first paint already has it.
void ModalView::showEvent(QShowEvent* event) {
  _cover_window();
  _place_box();
  _refresh_backdrop();
  QDialog::showEvent(event);
}

void ModalView::_refresh_backdrop() {
  _backdrop_pending = false;
  if (!_below || !isVisible()) {
    if (!_below) _backdrop = QPixmap();
    update();
    return;
  }
  // Grabbing renders the widget below and could cause an update request there; the flag keeps
  // eventFilter() from answering that with yet another grab.
  _grabbing = true;
  _backdrop = _below->grab();
  _grabbing = false;
  update();
}

// Gathers a burst of events, such as those of a window being dragged, into one grab. With `this`
// as context the timer's call is dropped if the view is deleted first.
void ModalView::_schedule_backdrop() {
  if (_backdrop_pending) return;
  _backdrop_pending = true;
  QTimer::singleShot(0, this, [this] { _refresh_backdrop(); });
}

void ModalView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The picture is stretched to the view, so an old one still fills it between a resize and the
  // delayed grab. The dimming then turns white (255) into 77.
  if (!_backdrop.isNull()) painter.drawPixmap(rect(), _backdrop);
  painter.fillRect(rect(), BACKDROP_DIM);
}

bool ModalView::eventFilter(QObject* watched, QEvent* event) {
  if ((watched == _window || watched == _below) && !_dismissed) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
        if (watched == _window) _cover_window();
        _schedule_backdrop();
        break;
      case QEvent::UpdateRequest:
        // The window below has repainted: show its new look behind the box.
        if (!_grabbing && isVisible()) _schedule_backdrop();
        break;
      default:
        break;
    }
  }
  return QDialog::eventFilter(watched, event);
}

// The flag goes up before hide(), so that closeEvent(), reject() and the event filter already
// treat the view as finished. Deletion waits for the event loop because the call can come from a
// handler of the view's own button or key.
void ModalView::dismiss() {
  if (_dismissed) return;
  _dismissed = true;
  hide();
  deleteLater();
}

void ModalView::keyPressEvent(QKeyEvent* event) {
  // Enter and Escape are answered by the box's own key handler, never by QDialog.
  event->accept();
}

void ModalView::closeEvent(QCloseEvent* event) {
  if (_dismissed) {
    event->accept();
    return;
  }
  // Closed from the title bar: the box answers as by its cancelling key.
  event->ignore();
  if (on_close_request) on_close_request();
}

// The base method is not called, so the dialog stays open until an answer dismisses it.
void ModalView::reject() {
  if (!_dismissed && on_close_request) on_close_request();
}

// ---------------------------------------------------------------------------

KeyListener::KeyListener(QWidget* view, std::function<bool(QKeyEvent*)> handler, QObject* parent)
    : QObject(parent), _view(view), _handler(std::move(handler)) {}

KeyListener::~KeyListener() { detach(); }

int attached_key_listener_count() { return _attached_listeners.load(); }

void KeyListener::attach() {
  if (_attached) return;
  _attached = true;
  ++_attached_listeners;
  qApp->installEventFilter(this);
}

void KeyListener::detach() {
  if (!_attached) return;
  _attached = false;
  --_attached_listeners;
  if (qApp) qApp->removeEventFilter(this);
}

// Returning false lets the key travel on. A key that the handler leaves and the focused widget
// ignores goes to the parents in turn, and the handler is asked again for each of them. Keys for
// widgets in other top-level windows are left alone. The handler is called unchecked, so it must
// not be empty.
bool KeyListener::eventFilter(QObject* watched, QEvent* event) {
  if (!_attached || event->type() != QEvent::KeyPress || !_view) return false;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget->window() != _view) return false;
  return _handler(static_cast<QKeyEvent*>(event));
}

// ---------------------------------------------------------------------------

namespace detail {

QLabel* make_message_label(const QString& message, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::RichText);
  label->setWordWrap(true);
  label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Escaping has to come before the line breaks are put in, or the break tags would be escaped as
  // well and show up as text.
  QString html = message.toHtmlEscaped();
  html.replace(QStringLiteral("\n"), QStringLiteral("<br>"));
  label->setText(QStringLiteral("<p style=\"line-height:150%\">%1</p>").arg(html));
  label->setProperty("plain_text", message);
  return label;
}

QLabel* make_icon_label(const QString& image_name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setAlignment(Qt::AlignCenter);
  const QString path = icon_path(image_name);
  label->setProperty("image_source", path);
  QPixmap pixmap;
  if (pixmap.load(path)) label->setProperty("image_pixmap", pixmap);  // an absent image shows nothing
  return label;
}

// Scales from the full-size picture kept in the property, so repeated resizing does not blur it. A
// 128x128 icon in a 100x200 label becomes 100x100.
void fit_icon(QLabel* label) {
  const QPixmap pixmap = label->property("image_pixmap").value<QPixmap>();
  if (pixmap.isNull() || label->width() <= 0 || label->height() <= 0) return;
  label->setPixmap(pixmap.scaled(label->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

QPushButton* make_button(const QString& text, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  button->setAutoDefault(false);
  button->setDefault(false);
  // Keys are the box's own (space, Enter...), so no button keeps the focus.
  button->setFocusPolicy(Qt::NoFocus);
  commit_before_click(button);
  return button;
}

void commit_before_click(QAbstractButton* button) {
  // Connected before any handler of the button, so it runs first.
  QObject::connect(button, &QAbstractButton::clicked, button, [] { commit_composition(); });
}

IconMessageLayout::IconMessageLayout(const QString& message, const QString& image_name, QWidget* parent)
    : QWidget(parent), _message(message) {
  _icon_label = make_icon_label(image_name, this);
  _message_label = make_message_label(message, this);
}

// `answer` points at a member that may be filled in later, as MessageBox does after building the
// layout. It is read at the click and must live as long as the layout. _answer_keys() must have
// run by then too, since the listener is used unchecked.
void IconMessageLayout::_answer_on_click(QPushButton* button, const std::function<void()>* answer) {
  connect(button, &QPushButton::clicked, this, [this, answer] {
    _keyboard->detach();
    if (*answer) (*answer)();
  });
}

void IconMessageLayout::_answer_keys(std::vector<std::pair<std::vector<int>, const std::function<void()>*>> keys) {
  // The parent at this moment has to be the view. ModalView::set_content() later moves the layout
  // into the box, which is not a top-level window, so a listener built with that parent would
  // match no key.
  _keyboard = new KeyListener(
      parentWidget(),
      [this, keys = std::move(keys)](QKeyEvent* event) {
        // Letter keys by their letter whatever the modifiers: Shift+Y is Y.
        const int key = event->key();
        for (const auto& [answering, answer] : keys) {
          if (std::find(answering.begin(), answering.end(), key) == answering.end()) continue;
          _keyboard->detach();
          if (*answer) (*answer)();
          return true;
        }
        return false;
      },
      this);
  _keyboard->attach();
}

// In a 400x300 layout the upper part is 235 high, the icon 80 wide and the message 280 wide,
// starting at x = 120.
void IconMessageLayout::_layout_upper() {
  const int w = width();
  const int upper = std::max(0, height() - LOWER_PART_DP);
  const int icon_w = static_cast<int>(std::lround(w * 0.2));
  const int gap_w = static_cast<int>(std::lround(w * 0.1));
  _icon_label->setGeometry(0, 0, icon_w, upper);
  _message_label->setGeometry(icon_w + gap_w, 0, w - icon_w - gap_w, upper);
  fit_icon(_icon_label);
}

}  // namespace detail

using namespace detail;

MsgBoxLayout::MsgBoxLayout(const QString& message, MessageIcon icon, QWidget* parent)
    : IconMessageLayout(message, image_name(icon), parent), _icon(name(icon)) {
  _button_close = make_button(QStringLiteral("閉じる"), this);
  _answer_on_click(_button_close, &button_close_click);
  _answer_keys({{{Qt::Key_Space, Qt::Key_Return, Qt::Key_Escape}, &button_close_click}});
}

void MsgBoxLayout::resizeEvent(QResizeEvent*) {
  _layout_upper();
  const int bw = static_cast<int>(std::lround(width() * 0.4));
  _button_close->setGeometry((width() - bw) / 2, height() - BUTTON_HEIGHT_DP, bw, BUTTON_HEIGHT_DP);
}

// ---------------------------------------------------------------------------

ModalBox::ModalBox(SizeHint size_hint, QSizeF size, QWidget* window) : QObject(window) {
  _view = new ModalView(window);
  _view->set_box_size(size_hint, size);
}

// The view is deleted later, so the listener is detached right away; otherwise it could still take
// keys in the meantime. No callback runs, as deletion is not an answer.
ModalBox::~ModalBox() {
  if (_keyboard) _keyboard->detach();
  if (_view) _view->deleteLater();
}

void ModalBox::_set_layout(QWidget* layout, KeyListener* keyboard, std::function<void()> on_close_request) {
  _keyboard = keyboard;
  _view->set_content(layout, 0.8);
  // Key and button answers detach the listener themselves; a close request does not pass through
  // the layout, so it is done here.
  _view->on_close_request = [this, on_close_request = std::move(on_close_request)] {
    if (_keyboard) _keyboard->detach();
    on_close_request();
  };
}

void ModalBox::show() {
  if (!_view) return;
  _view->show();
  _view->raise();
  _view->activateWindow();
  _on_shown();
}

void ModalBox::_answer(const std::function<void()>& callback) {
  if (_answered) return;
  // Set first, so that a second answer, even one given from within the callback, returns at once.
  // The view is hidden before the callback runs, so a box opened there does not appear over this
  // one.
  _answered = true;
  if (_view) _view->dismiss();
  if (callback) callback();
}

// ---------------------------------------------------------------------------

MessageBox::MessageBox(const QString& message, MessageIcon icon, std::function<void()> callback, SizeHint size_hint,
                       QSizeF size, QWidget* window)
    : ModalBox(size_hint, size, window), _callback(std::move(callback)) {
  _layout = new MsgBoxLayout(message, icon, view());
  _layout->button_close_click = [this] { _close(); };
  _set_layout(_layout, _layout->keyboard(), [this] { _close(); });
}

void MessageBox::_close() { _answer(_callback); }

}  // namespace hojinavi::my_dialogs
