#pragma once
// The version screen: the application's icon and logo, the version and
// copyright texts, a link to the gBizINFO service and the licence text in a
// vertically scrolling box. Links open in the system's web browser.
#include <QLabel>
#include <QScrollArea>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

namespace hojinavi {

class VersionScreen : public QWidget {
  Q_OBJECT
 public:
  explicit VersionScreen(const QString& screen_name = QStringLiteral("version_screen"), QWidget* parent = nullptr);

  // Turns every "http://" or "https://" address, up to the end of its line,
  // into a link whose target and shown text are that stretch; the rest is
  // plain text. The result is rich text for a QLabel.
  static QString linkify(const QString& text, const QString& color);

  // Opens a link target; the default hands it to the system's browser.
  // Replaceable so that tests can watch what would be opened.
  std::function<void(const QUrl&)> url_opener;

  QLabel* image_icon = nullptr;
  QLabel* image_logo = nullptr;
  QLabel* label_version = nullptr;
  QLabel* label_copyright = nullptr;
  QLabel* label_link = nullptr;
  QLabel* label_license = nullptr;
  QScrollArea* scroll_view = nullptr;

  const QString _COLOR = QStringLiteral("c0b0ff");

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QString _get_link_text() const;
  QString _get_license_text() const;
  void _open_link(const QString& target);
  void _update_images();

  QPixmap icon_pixmap_;
  QPixmap logo_pixmap_;
};

}  // namespace hojinavi
