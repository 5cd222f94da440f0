#pragma once
// A drop-down selector whose shown text is a property of its own, independent
// of its choice list: the text may be a value that the list does not offer (the
// prefecture selector shows a region while its list offers that region's
// prefectures). Choosing an entry sets the text; `text_changed` is emitted only
// when the text really changes, never while the choice list is replaced.
#include <QComboBox>
#include <QString>
#include <QStringList>

namespace hojinavi {

class Spinner : public QComboBox {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE set_text NOTIFY text_changed)
 public:
  explicit Spinner(QWidget* parent = nullptr);

  QString text() const { return text_; }
  void set_text(const QString& text);

  QStringList values() const;
  // Replaces the choice list; the text stays as it is.
  void set_values(const QStringList& values);

  // True while the drop-down list is shown.
  bool is_open() const { return open_; }

  void showPopup() override;
  void hidePopup() override;

 signals:
  void text_changed(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void _sync_current_index();

  QString text_;
  bool open_ = false;
};

}  // namespace hojinavi
