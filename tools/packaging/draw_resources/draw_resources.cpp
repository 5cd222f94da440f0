// Draws HOJINAVI's images into a resource folder:
//   images/favicon.ico, images/image_512.png, images/HOJINAVI.png and
//   my_dialogs/images/{information,warning,error,question}_128.png
// Usage: hojinavi_draw_resources <output folder> [font file for the logo]
#include <QDir>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cstdio>

namespace {

// Font family shared by draw_logo and draw_glyph. main may replace it with the family of a font
// file, which has to happen before the first image is drawn; otherwise this generic name stays in
// use.
QString g_family = QStringLiteral("Sans Serif");

// Creates the parent folders first, because QImageWriter does not make them. A failed write is
// reported on stderr and returned as false, so the caller can go on with the other images.
bool save(const QImage& image, const QString& path, const char* format) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QImageWriter writer(path, format);
  if (!writer.write(image)) {
    std::fprintf(stderr, "cannot write %s: %s\n", qPrintable(path), qPrintable(writer.errorString()));
    return false;
  }
  return true;
}

QImage canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised pixels, so without this fill the areas left unpainted would
  // show garbage instead of being transparent.
  image.fill(Qt::transparent);
  return image;
}

// The application icon: a blue rounded tile with a stack of company
// buildings and a magnifying glass that picks one of them out.
QImage draw_app_icon(int size) {
  QImage image = canvas(size, size);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // All coordinates below are in a 512-unit square. For size 64 the factor is 0.125, so the
  // 16-unit margin becomes 2 pixels. The divisor must stay a floating-point number: integer
  // division would give 0 for any size below 512.
  p.scale(size / 512.0, size / 512.0);

  QLinearGradient tile(0, 0, 0, 512);
  tile.setColorAt(0.0, QColor(48, 140, 220));
  tile.setColorAt(1.0, QColor(20, 70, 150));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(16, 16, 480, 480), 96, 96);

  // Buildings.
  const struct {
    double x, y, w, h;
    QColor c;
  } blocks[] = {
      {78, 230, 92, 190, QColor(220, 236, 250)},
      {180, 150, 110, 270, QColor(255, 255, 255)},
      {300, 260, 100, 160, QColor(200, 224, 246)},
  };
  for (const auto& b : blocks) {
    p.setBrush(b.c);
    p.drawRoundedRect(QRectF(b.x, b.y, b.w, b.h), 8, 8);
    p.setBrush(QColor(40, 100, 180, 170));
    // Windows repeat every 38 units down and 30 across, and the limits stop them short of the
    // walls. The first block (y 230, height 190) gets rows at 252, 290, 328 and 366, and columns
    // at x 94 and 124.
    for (double wy = b.y + 22; wy < b.y + b.h - 30; wy += 38)
      for (double wx = b.x + 16; wx < b.x + b.w - 24; wx += 30) p.drawRect(QRectF(wx, wy, 14, 20));
  }
  // Ground strip at y 420, where all three blocks end (230+190, 150+270, 260+160). Changing a
  // block's y or height means keeping that sum.
  p.setBrush(QColor(255, 255, 255, 210));
  p.drawRect(QRectF(56, 420, 400, 14));

  // Magnifying glass.
  QPen rim(QColor(255, 196, 40), 26);
  rim.setCapStyle(Qt::RoundCap);
  p.setPen(rim);
  p.setBrush(QColor(255, 240, 180, 90));
  p.drawEllipse(QPointF(330, 200), 88, 88);
  QPen handle(QColor(255, 196, 40), 40);
  handle.setCapStyle(Qt::RoundCap);
  p.setPen(handle);
  // The handle starts about 96 units from the lens centre, inside the rim stroke (75 to 101), so
  // no gap shows between them.
  p.drawLine(QPointF(398, 268), QPointF(452, 322));
  return image;
}

// The logo: the product name in bold letters with a thin underline and a
// small Japanese caption.
QImage draw_logo() {
  const int w = 1200, h = 360;
  QImage image = canvas(w, h);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);

  QFont font(g_family);
  font.setPixelSize(190);
  font.setBold(true);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 6);
  QPainterPath text;
  text.addText(0, 0, font, QStringLiteral("HOJINAVI"));
  const QRectF bounds = text.boundingRect();
  // addText places the baseline at y 0, so the bounds start above it. This shift centres the text
  // across the canvas and puts its top at y 40; a text 1000 wide with left bound 5 moves by 95.
  // Afterwards only the height of bounds is still valid.
  text.translate((w - bounds.width()) / 2 - bounds.left(), 40 - bounds.top());

  QLinearGradient fill(0, 40, 0, 40 + bounds.height());
  fill.setColorAt(0.0, QColor(130, 200, 255));
  fill.setColorAt(1.0, QColor(40, 120, 220));
  p.setPen(QPen(QColor(255, 255, 255), 4));
  p.setBrush(fill);
  p.drawPath(text);

  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 196, 40));
  // Underline and caption hang below the measured text height, so they follow the chosen font: the
  // bar covers 18 to 28 pixels below the text and the caption box starts at 36.
  p.drawRoundedRect(QRectF(140, 40 + bounds.height() + 18, w - 280, 10), 5, 5);

  QFont caption(g_family);
  caption.setPixelSize(54);
  p.setPen(QColor(235, 235, 235));
  p.setFont(caption);
  p.drawText(QRectF(0, 40 + bounds.height() + 36, w, 80), Qt::AlignCenter, QStringLiteral("法人情報抽出アプリ"));
  return image;
}

// Leaves its pen and brush set on the painter, so callers choose their own before drawing the
// symbol on top.
void draw_disc(QPainter& p, QColor top, QColor bottom) {
  QLinearGradient fill(0, 8, 0, 120);
  fill.setColorAt(0.0, top);
  fill.setColorAt(1.0, bottom);
  p.setPen(QPen(QColor(255, 255, 255, 220), 4));
  p.setBrush(fill);
  p.drawEllipse(QRectF(8, 8, 112, 112));
}

void draw_glyph(QPainter& p, const QString& glyph, QRectF box, int pixel_size) {
  QFont font(g_family);
  font.setPixelSize(pixel_size);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, glyph);
}

// Any kind other than the first three names falls through to the question mark.
QImage draw_dialog_icon(const QString& kind) {
  QImage image = canvas(128, 128);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  if (kind == QLatin1String("information")) {
    draw_disc(p, QColor(80, 160, 240), QColor(30, 90, 190));
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(64, 36), 9, 9);
    p.drawRoundedRect(QRectF(55, 54, 18, 50), 6, 6);
  } else if (kind == QLatin1String("warning")) {
    QPainterPath triangle;
    triangle.moveTo(64, 10);
    triangle.lineTo(122, 114);
    triangle.lineTo(6, 114);
    triangle.closeSubpath();
    QLinearGradient fill(0, 10, 0, 114);
    fill.setColorAt(0.0, QColor(255, 214, 70));
    fill.setColorAt(1.0, QColor(235, 160, 10));
    QPen edge(QColor(255, 255, 255, 220), 4);
    // Round joins keep the outline within 2 pixels of the corners, which lie only 6 pixels from
    // the canvas sides.
    edge.setJoinStyle(Qt::RoundJoin);
    p.setPen(edge);
    p.setBrush(fill);
    p.drawPath(triangle);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(60, 40, 0));
    p.drawRoundedRect(QRectF(56, 40, 16, 46), 6, 6);
    p.drawEllipse(QPointF(64, 100), 9, 9);
  } else if (kind == QLatin1String("error")) {
    draw_disc(p, QColor(240, 90, 80), QColor(180, 30, 30));
    QPen cross(Qt::white, 16);
    cross.setCapStyle(Qt::RoundCap);
    p.setPen(cross);
    p.drawLine(QPointF(44, 44), QPointF(84, 84));
    p.drawLine(QPointF(84, 44), QPointF(44, 84));
  } else {  // question
    draw_disc(p, QColor(90, 200, 140), QColor(30, 140, 90));
    draw_glyph(p, QStringLiteral("?"), QRectF(8, 8, 112, 112), 84);
  }
  return image;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder> [font file]\n", argv[0]);
    return 2;
  }
  // Must precede the QGuiApplication constructor, which picks the platform plugin; offscreen lets
  // the tool run without a display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const QString out = QString::fromLocal8Bit(argv[1]);
  if (argc >= 3) {
    // The id is -1 if the font cannot be loaded; the default family then stays and drawing
    // continues.
    const int id = QFontDatabase::addApplicationFont(QString::fromLocal8Bit(argv[2]));
    if (id >= 0 && !QFontDatabase::applicationFontFamilies(id).isEmpty())
      g_family = QFontDatabase::applicationFontFamilies(id).front();
  }

  bool ok = true;
  // &= does not short-circuit, so a failed image does not stop the later ones, yet the exit code
  // still becomes 1.
  ok &= save(draw_app_icon(512), out + "/images/image_512.png", "png");
  // The icon is drawn again at 64 pixels rather than scaled down from the large image.
  ok &= save(draw_app_icon(64), out + "/images/favicon.ico", "ico");
  ok &= save(draw_logo(), out + "/images/HOJINAVI.png", "png");
  for (const char* kind : {"information", "warning", "error", "question"})
    ok &= save(draw_dialog_icon(QString::fromLatin1(kind)), out + "/my_dialogs/images/" + kind + "_128.png", "png");
  return ok ? 0 : 1;
}
