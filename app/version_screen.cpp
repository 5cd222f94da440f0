#include "app/version_screen.h"

#include <QDesktopServices>
#include <QFile>
#include <QFont>
#include <QPalette>
#include <QResizeEvent>
#include <QScrollBar>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "app/qt_text.h"
#include "core/common/constants.h"
#include "core/common/helper.h"
#include "core/common/settings.h"

namespace hojinavi {

namespace {

void _set_pixel_size(QLabel* label, double size) {
  QFont font = label->font();
  // Qt does not accept a pixel size of 0 or less, which a label without width would give, so 1 is
  // the floor.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
  label->setFont(font);
}

QString _anchor(const QString& target, const QString& color) {
  // The colour comes without its "#", which the template adds. One arg call fills all three places
  // in a single pass, so a "%20" inside the address is not taken for a place to fill.
  return QStringLiteral("<a href=\"%1\" style=\"color:#%2; text-decoration:underline;\">%3</a>")
      .arg(target.toHtmlEscaped(), color, target.toHtmlEscaped());
}

// The position of the first "http://" or "https://" in `line` that has at
// least one character after "://", or -1.
qsizetype _first_address(const QString& line) {
  const qsizetype http = line.indexOf(QLatin1String("http://"));
  const qsizetype https = line.indexOf(QLatin1String("https://"));
  qsizetype first = -1;
  if (http >= 0 && (https < 0 || http < https))
    first = http;
  else if (https >= 0)
    first = https;
  if (first < 0) return -1;
  const qsizetype after = line.indexOf(QLatin1String("://"), first) + 3;
  return after < line.size() ? first : -1;
}

}  // namespace

QString VersionScreen::linkify(const QString& text, const QString& color) {
  QString normalised = text;
  // The pair goes first; replacing single carriage returns before it would turn each "\r\n" into
  // two line breaks.
  normalised.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  normalised.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QStringList lines = normalised.split(QLatin1Char('\n'));
  QString html;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    if (i > 0) html += QLatin1String("<br>");
    const QString& line = lines[i];
    const qsizetype start = _first_address(line);
    if (start < 0) {
      html += line.toHtmlEscaped();
    } else {
      html += line.left(start).toHtmlEscaped();
      // Each line gives at most one anchor, which reaches from the address to the end of the line.
      // Both parts are escaped, so markup characters in the text show as written.
      html += _anchor(line.mid(start), color);
    }
  }
  return html;
}

VersionScreen::VersionScreen(const QString& screen_name, QWidget* parent) : QWidget(parent) {
  setObjectName(screen_name);
  url_opener = [](const QUrl& url) { QDesktopServices::openUrl(url); };

  setAutoFillBackground(true);
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, Qt::black);
  palette.setColor(QPalette::WindowText, Qt::white);
  palette.setColor(QPalette::Text, Qt::white);
  setPalette(palette);

  // The link colour is set first; the texts below use it.
  image_icon = new QLabel(this);
  image_icon->setObjectName("image_icon");
  image_icon->setAlignment(Qt::AlignCenter);
  image_logo = new QLabel(this);
  image_logo->setObjectName("image_logo");
  image_logo->setAlignment(Qt::AlignCenter);
  // The pictures are kept at full size, and _update_images scales from these originals each time,
  // so repeated resizing does not blur them further.
  icon_pixmap_.load(QString::fromStdString(get_resource_path("images/image_512.png")));
  logo_pixmap_.load(QString::fromStdString(get_resource_path("images/HOJINAVI.png")));

  label_version = new QLabel(QStringLiteral("～ %1 ～").arg(to_qstring(VERSION)), this);
  label_version->setObjectName("label_version");
  label_version->setAlignment(Qt::AlignCenter);
  label_copyright = new QLabel(to_qstring(COPYRIGHT), this);
  label_copyright->setObjectName("label_copyright");
  label_copyright->setAlignment(Qt::AlignCenter);

  label_link = new QLabel(_get_link_text(), this);
  label_link->setObjectName("label_link");
  label_link->setAlignment(Qt::AlignCenter);
  label_link->setTextFormat(Qt::RichText);
  label_link->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // With this off, QLabel emits linkActivated instead of opening the address itself, and the click
  // reaches _open_link.
  label_link->setOpenExternalLinks(false);
  connect(label_link, &QLabel::linkActivated, this, &VersionScreen::_open_link);

  scroll_view = new QScrollArea(this);
  scroll_view->setObjectName("scroll_view");
  scroll_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll_view->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  scroll_view->setWidgetResizable(true);
  scroll_view->setFrameShape(QFrame::NoFrame);
  scroll_view->setStyleSheet(
      QStringLiteral("QScrollArea { background: transparent; }"
                     "QScrollBar:vertical { background: rgb(26, 26, 26); width: 12px; margin: 0; }"
                     "QScrollBar::handle:vertical { background: rgb(100, 100, 100); min-height: 32px;"
                     " border-radius: 5px; margin: 2px; }"
                     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }"));

  // Created without a parent: the layout hands it to license_box, and setWidget hands that box to
  // the scroll view, which then owns both.
  label_license = new QLabel;
  label_license->setObjectName("label_license");
  label_license->setTextFormat(Qt::RichText);
  label_license->setWordWrap(true);
  label_license->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label_license->setContentsMargins(12, 20, 12, 20);
  label_license->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  label_license->setOpenExternalLinks(false);
  label_license->setAutoFillBackground(true);
  QPalette license_palette = palette;
  license_palette.setColor(QPalette::Window, QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f));
  label_license->setPalette(license_palette);
  label_license->setText(_get_license_text());
  connect(label_license, &QLabel::linkActivated, this, &VersionScreen::_open_link);
  // The label is as wide as the view and exactly as tall as its text: a short
  // text leaves the rest of the box on the screen's background, a long one
  // makes the view scroll.
  auto* license_box = new QWidget;
  license_box->setObjectName("license_box");
  auto* license_layout = new QVBoxLayout(license_box);
  license_layout->setContentsMargins(0, 0, 0, 0);
  license_layout->setSpacing(0);
  license_layout->addWidget(label_license);
  license_layout->addStretch(1);
  scroll_view->setWidget(license_box);
  // Below a short text the screen's own background shows (setWidget turns the
  // box's background on).
  license_box->setAutoFillBackground(false);
  scroll_view->viewport()->setAutoFillBackground(false);
  // The licence font follows the label's own width, which the scroll view sets.
  label_license->installEventFilter(this);

  for (QLabel* label : {label_version, label_copyright, label_link, label_license})
    label->setPalette(label == label_license ? license_palette : palette);
}

QString VersionScreen::_get_link_text() const {
  const QString target = QString::fromStdString(gbizinfo_base_url()) + QStringLiteral("/index.html");
  // Written out here because the visible text differs from the address, while _anchor shows the
  // address itself.
  return QStringLiteral("<a href=\"%1\" style=\"color:#%2; text-decoration:underline;\">%3</a>")
      .arg(target.toHtmlEscaped(), _COLOR, QStringLiteral("gBizINFO (METI) 経済産業省"));
}

QString VersionScreen::_get_license_text() const {
  QFile file(QString::fromStdString(get_resource_path("./LICENSE.TXT")));
  // An unreadable file, like one that is not valid UTF-8, gives an empty text, so the label stays
  // blank and the screen still works.
  if (!file.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = file.readAll();
  // Stateless makes a multi-byte character cut off at the end of the file count as an error
  // instead of being held back for a next call.
  auto decoder = QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = decoder.decode(bytes);
  // decode only prepares the work; the conversion to QString above carries it out, so the error
  // state is known only from here on.
  if (decoder.hasError()) return QString();
  if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
  // Line spacing 1.5 and blanks kept as written.
  return QStringLiteral("<div style=\"line-height:150%; white-space:pre-wrap;\">") + linkify(text, _COLOR) +
         QStringLiteral("</div>");
}

void VersionScreen::_open_link(const QString& target) {
  // An empty url_opener makes clicks do nothing.
  if (url_opener) url_opener(QUrl(target, QUrl::TolerantMode));
}

void VersionScreen::_update_images() {
  for (auto [label, pixmap] : {std::pair{image_icon, &icon_pixmap_}, std::pair{image_logo, &logo_pixmap_}}) {
    // A picture that failed to load or a label without area leaves nothing to scale, so any
    // earlier picture is removed.
    if (pixmap->isNull() || label->width() <= 0 || label->height() <= 0) {
      label->clear();
      continue;
    }
    const qreal ratio = devicePixelRatioF();
    // Scaled in device pixels: a 200 by 100 label at ratio 2 gives a 400 by 200 box, where a
    // square picture becomes 200 by 200. The ratio set next makes it appear as 100 by 100; without
    // it, it would be drawn twice as large.
    QPixmap scaled = pixmap->scaled(label->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    label->setPixmap(scaled);
  }
}

bool VersionScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == label_license && event->type() == QEvent::Resize) {
    const int size = std::max(1, static_cast<int>(std::lround(label_license->width() / 48.0)));
    // A new font changes the label's height and so brings another resize. At the same width the
    // size comes out equal, 20 for 960, and no further font is set.
    if (label_license->font().pixelSize() != size) _set_pixel_size(label_license, size);
  }
  // The event is passed on, so the label still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void VersionScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Fractions are kept until toRect, so rounding does not add up from one band to the next.
  const double w = width();
  const double h = height();

  // Top band: 45 % of the height; a centred box 50 % wide and 85 % as tall.
  const double top_h = h * 0.45;
  const double box_w = w * 0.50;
  const double box_h = top_h * 0.85;
  const double box_x = (w - box_w) / 2.0;
  const double box_y = (top_h - box_h) / 2.0;
  const double icon_w = box_w * 0.25;
  const double right_x = box_x + icon_w;
  const double right_w = box_w - icon_w;
  image_icon->setGeometry(QRectF(box_x, box_y, icon_w, box_h).toRect());
  image_logo->setGeometry(QRectF(right_x, box_y, right_w, box_h * 0.65).toRect());
  label_version->setGeometry(QRectF(right_x, box_y + box_h * 0.65, right_w, box_h * 0.10).toRect());
  label_copyright->setGeometry(QRectF(right_x, box_y + box_h * 0.75, right_w, box_h * 0.25).toRect());
  // Read after setGeometry, since the font follows the label's new width: 375 / 20 gives 19
  // pixels, and 375 / 24 below gives 16.
  _set_pixel_size(label_version, label_version->width() / 20.0);
  _set_pixel_size(label_copyright, label_copyright->width() / 24.0);

  // Link band: 5 %.
  const double link_y = top_h;
  const double link_h = h * 0.05;
  label_link->setGeometry(QRectF(0, link_y, w, link_h).toRect());
  _set_pixel_size(label_link, label_link->width() / 48.0);

  // Licence band: 50 %; the scroll view is centred, 94 % wide and 84 % tall.
  const double band_y = link_y + link_h;
  // Whatever the upper bands leave: at a height of 800 that is 400, so the view is 336 tall and
  // starts at 400 + 32 = 432.
  const double band_h = h - band_y;
  const double view_w = w * 0.94;
  const double view_h = band_h * 0.84;
  scroll_view->setGeometry(QRectF((w - view_w) / 2.0, band_y + (band_h - view_h) / 2.0, view_w, view_h).toRect());
  // Comes after the geometry above because the pictures are fitted to the labels' current sizes.
  _update_images();
}

}  // namespace hojinavi
