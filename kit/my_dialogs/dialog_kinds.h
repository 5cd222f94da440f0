#pragma once
// The kinds the dialog kit tells apart: which file dialog a form is (save,
// open, folder) and which icon a message box shows, with the icon's text, which
// the kit's images use; code compares the members.
#include <QString>

namespace hojinavi::my_dialogs {

// The kind of a file selection dialog.
enum class DialogKind { SAVE, OPEN, FOLDER };

// The icon of a message box.
enum class MessageIcon { INFORMATION, WARNING, ERROR };

// "information", "warning" or "error".
inline QString name(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::INFORMATION:
      return QStringLiteral("information");
    case MessageIcon::WARNING:
      return QStringLiteral("warning");
    case MessageIcon::ERROR:
      return QStringLiteral("error");
  }
  return {};
}

// The image the icon is drawn from: "<name>_128.png" in the kit's image folder.
inline QString image_name(MessageIcon icon) { return name(icon) + QStringLiteral("_128.png"); }

}  // namespace hojinavi::my_dialogs
