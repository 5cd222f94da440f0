#pragma once
// Small helpers for the kit's widget tests.
#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include "core/common/helper.h"

namespace kit_test {

// Resources (dialog icons, font) live in the build folder.
inline void use_build_resources() {
  hojinavi::helper::set_resource_base(HOJINAVI_BINARY_DIR);
  const int id = QFontDatabase::addApplicationFont(
      QString::fromStdString(hojinavi::helper::get_resource_path("VLGothic/VL-PGothic-Regular.ttf")));
  if (id >= 0) {
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) QApplication::setFont(QFont(families.front(), 11));
  }
}

// Where a key typed on the keyboard would go: the focus widget of `window`.
inline QWidget* key_target(QWidget* window) {
  QWidget* focus = window->focusWidget();
  return focus ? focus : window;
}

inline void press(QWidget* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QTest::keyClick(key_target(window), key, modifiers);
}

}  // namespace kit_test
