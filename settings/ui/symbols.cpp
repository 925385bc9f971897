/*
 * Turns symbol names into coloured SVG text, pixmaps and icons. Each name leads to an SVG fragment
 * in one shared table; symbolSvg() puts in the colour and wraps the fragment into a complete
 * document, symbolPixmap() renders that document, and symbolIcon() bundles two renderings. Only
 * the table is kept between calls, so every request for a pixmap or icon draws again, and the
 * result keeps the colour it was made with.
 */
#include "settings/ui/symbols.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace zavo::settings {

namespace {

// 24×24 drawings; "C" stands for the colour. Strokes are 2 units, round caps.
const QHash<QString, QString>& drawings() {
  // Built on the first call and shared from then on. A new fragment must write its colour as a
  // whole attribute value, exactly "C" in quotes, or symbolSvg() will not find it. Parts written
  // as "white", such as the tick on a filled disc, keep that colour whatever the caller asks for.
  // The symbol names in the section table of the settings window must appear here as keys, spelled
  // identically.
  static const QHash<QString, QString> d = {
      {"paintbrush", R"(<path d="M14 4l6 6-8 8-6-6z" fill="none" stroke="C" stroke-width="2"/><path d="M6 12c-3 1-3 5-3 8 3 0 7 0 8-3" fill="C"/>)"},
      {"square.grid.2x2", R"(<rect x="3" y="3" width="7" height="7" rx="1.5" fill="C"/><rect x="14" y="3" width="7" height="7" rx="1.5" fill="C"/><rect x="3" y="14" width="7" height="7" rx="1.5" fill="C"/><rect x="14" y="14" width="7" height="7" rx="1.5" fill="C"/>)"},
      {"keyboard", R"(<rect x="2" y="6" width="20" height="12" rx="2" fill="none" stroke="C" stroke-width="2"/><path d="M6 10h2M10 10h2M14 10h2M7 14h10" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"command", R"(<path d="M9 9V6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3z" fill="none" stroke="C" stroke-width="2"/>)"},
      {"sparkles", R"(<path d="M10 3l2 6 6 2-6 2-2 6-2-6-6-2 6-2z" fill="C"/><path d="M18 14l1 3 3 1-3 1-1 3-1-3-3-1 3-1z" fill="C"/>)"},
      {"sparkle", R"(<path d="M12 2l2.5 7.5L22 12l-7.5 2.5L12 22l-2.5-7.5L2 12l7.5-2.5z" fill="C"/>)"},
      {"cpu", R"(<rect x="6" y="6" width="12" height="12" rx="2" fill="none" stroke="C" stroke-width="2"/><rect x="10" y="10" width="4" height="4" fill="C"/><path d="M9 2v3M15 2v3M9 19v3M15 19v3M2 9h3M2 15h3M19 9h3M19 15h3" stroke="C" stroke-width="2"/>)"},
      {"text.badge.plus", R"(<path d="M3 6h10M3 12h8M3 18h10" stroke="C" stroke-width="2" stroke-linecap="round"/><path d="M18 9v8M14 13h8" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"books.vertical", R"(<rect x="3" y="4" width="5" height="16" rx="1" fill="none" stroke="C" stroke-width="2"/><rect x="10" y="4" width="5" height="16" rx="1" fill="none" stroke="C" stroke-width="2"/><path d="M17 5l3 15" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"arrow.triangle.2.circlepath", R"(<path d="M4 12a8 8 0 0 1 14-5M20 12a8 8 0 0 1-14 5" fill="none" stroke="C" stroke-width="2"/><path d="M18 3v4h-4M6 21v-4h4" fill="none" stroke="C" stroke-width="2"/>)"},
      {"stethoscope", R"(<path d="M6 3v6a4 4 0 0 0 8 0V3M10 13v3a4 4 0 0 0 8 0v-2" fill="none" stroke="C" stroke-width="2"/><circle cx="18" cy="12" r="2" fill="C"/>)"},
      {"info.circle", R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><path d="M12 11v6" stroke="C" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="7.5" r="1.3" fill="C"/>)"},
      {"sun.max.fill", R"(<circle cx="12" cy="12" r="4.5" fill="C"/><path d="M12 2v3M12 19v3M2 12h3M19 12h3M5 5l2 2M17 17l2 2M5 19l2-2M17 7l2-2" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"moon.stars.fill", R"(<path d="M14 3a8 8 0 1 0 7 11A7 7 0 0 1 14 3z" fill="C"/><path d="M18 3l.8 2.2L21 6l-2.2.8L18 9l-.8-2.2L15 6l2.2-.8z" fill="C"/>)"},
      {"ellipsis.circle", R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><circle cx="8" cy="12" r="1.4" fill="C"/><circle cx="12" cy="12" r="1.4" fill="C"/><circle cx="16" cy="12" r="1.4" fill="C"/>)"},
      {"checkmark", R"(<path d="M5 12l5 5 9-10" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
      {"checkmark.circle", R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><path d="M8 12l3 3 5-6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"checkmark.circle.fill", R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M7.5 12l3 3 6-6.5" fill="none" stroke="white" stroke-width="2.2" stroke-linecap="round"/>)"},
      {"exclamationmark.triangle.fill", R"(<path d="M12 2L23 21H1z" fill="C"/><path d="M12 9v6" stroke="white" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="18" r="1.2" fill="white"/>)"},
      {"exclamationmark.circle.fill", R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M12 7v6" stroke="white" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="16.5" r="1.2" fill="white"/>)"},
      {"character.book.closed", R"(<path d="M5 3h12a2 2 0 0 1 2 2v16H7a2 2 0 0 1-2-2z" fill="none" stroke="C" stroke-width="2"/><path d="M9 8h6M12 8v7" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"arrow.down.circle", R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><path d="M12 7v9M8 12l4 4 4-4" fill="none" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"hand.raised", R"(<path d="M8 13V6a1.5 1.5 0 0 1 3 0v5V4.5a1.5 1.5 0 0 1 3 0V11V6a1.5 1.5 0 0 1 3 0v8a7 7 0 0 1-12 3l-2-4a1.5 1.5 0 0 1 2.5-1.5z" fill="none" stroke="C" stroke-width="1.8"/>)"},
      // sync, migration, setup guide, status and About
      {"iphone", R"(<rect x="7" y="2" width="10" height="20" rx="2.5" fill="none" stroke="C" stroke-width="2"/><path d="M11 18h2" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"laptopcomputer", R"(<rect x="5" y="5" width="14" height="10" rx="1.5" fill="none" stroke="C" stroke-width="2"/><path d="M2 19h20" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"desktopcomputer", R"(<rect x="3" y="4" width="18" height="12" rx="1.5" fill="none" stroke="C" stroke-width="2"/><path d="M12 16v4M8 20h8" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"lock.shield", R"(<path d="M12 2l8 3v6c0 5-3.5 9-8 11-4.5-2-8-6-8-11V5z" fill="none" stroke="C" stroke-width="2"/><rect x="9" y="11" width="6" height="5" rx="1" fill="C"/><path d="M10 11V9.5a2 2 0 0 1 4 0V11" fill="none" stroke="C" stroke-width="1.6"/>)"},
      {"lock", R"(<rect x="5" y="10" width="14" height="11" rx="2" fill="none" stroke="C" stroke-width="2"/><path d="M8 10V7a4 4 0 0 1 8 0v3" fill="none" stroke="C" stroke-width="2"/>)"},
      {"chevron.down", R"(<path d="M6 9l6 6 6-6" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
      {"chevron.right", R"(<path d="M9 6l6 6-6 6" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
      {"arrow.up.right", R"(<path d="M7 17L17 7M9 7h8v8" fill="none" stroke="C" stroke-width="2.4" stroke-linecap="round" stroke-linejoin="round"/>)"},
      {"minus.circle", R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/><path d="M8 12h8" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"xmark.circle.fill", R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M8.5 8.5l7 7M15.5 8.5l-7 7" stroke="white" stroke-width="2.2" stroke-linecap="round"/>)"},
      {"circle.dashed", R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2" stroke-dasharray="3 3"/>)"},
      {"accessibility", R"(<circle cx="12" cy="4.5" r="2" fill="C"/><path d="M4 8l8 2 8-2M12 10v5l-4 7M12 15l4 7" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
      {"text.cursor", R"(<path d="M9 3h6M9 21h6M12 3v18" stroke="C" stroke-width="2" stroke-linecap="round"/>)"},
      {"exclamationmark.triangle", R"(<path d="M12 3L22 20H2z" fill="none" stroke="C" stroke-width="2" stroke-linejoin="round"/><path d="M12 10v4" stroke="C" stroke-width="2" stroke-linecap="round"/><circle cx="12" cy="17" r="1.2" fill="C"/>)"},
      // the model rows
      {"list.bullet.rectangle", R"(<rect x="2" y="4" width="20" height="16" rx="2.5" fill="none" stroke="C" stroke-width="2"/><path d="M10 9.5h8M10 14.5h8" stroke="C" stroke-width="2" stroke-linecap="round"/><circle cx="6.5" cy="9.5" r="1.2" fill="C"/><circle cx="6.5" cy="14.5" r="1.2" fill="C"/>)"},
      {"trash", R"(<path d="M4 7h16M10 4h4M6 7l1 13h10l1-13M10 11v6M14 11v6" fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"/>)"},
  };
  return d;
}

}  // namespace

bool hasSymbol(const QString& name) { return drawings().contains(name); }

// Returns a complete document that scales to any size, because only the viewBox is fixed and no
// width or height is given.
QString symbolSvg(const QString& name, const QColor& color) {
  // An unknown or empty name yields a plain ring of radius 8, so a misspelled symbol shows as a
  // circle instead of blank space. The ring uses the same colour mark as the table entries and is
  // tinted like them.
  QString body = drawings().value(
      name, QStringLiteral(R"(<circle cx="12" cy="12" r="8" fill="none" stroke="C" stroke-width="2"/>)"));
  // The quotes belong to the search pattern: they restrict the replacement to whole attribute
  // values, so a capital C used as a curve command inside path data would survive. HexRgb leaves
  // out the alpha, so half-transparent red becomes "#ff0000" here and its transparency is carried
  // separately.
  body.replace(QStringLiteral("\"C\""), QStringLiteral("\"%1\"").arg(color.name(QColor::HexRgb)));
  // The alpha becomes an opacity on the root element, so it covers the white parts as well as the
  // coloured ones. An alpha of 128 out of 255 gives "0.502". QString::number() ignores the user's
  // locale and writes a decimal point, which SVG requires; a comma would make the attribute
  // invalid.
  QString opacity = QString::number(color.alphaF(), 'f', 3);
  // Passing both values to one arg() call fills the markers in a single pass, so a percent sign
  // followed by a digit in a fragment would not be taken for a marker.
  return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" opacity="%1">%2</svg>)")
      .arg(opacity, body);
}

// `size` is the edge length in layout units and `dpr` the number of pixels per unit. Both must be
// positive, because a zero gives a null pixmap that cannot be painted on.
QPixmap symbolPixmap(const QString& name, const QColor& color, int size, qreal dpr) {
  // Allocated in real pixels: size 14 at ratio 2.0 makes a 28 by 28 pixmap. Fractional results are
  // rounded to whole pixels.
  QPixmap pm(QSize(size, size) * dpr);
  // A new pixmap has undefined content, so it must be cleared before drawing; the transparent fill
  // lets the background show around the shapes.
  pm.fill(Qt::transparent);
  // The conversion to bytes matters: QSvgRenderer takes a QByteArray as the document itself, but a
  // QString as the name of a file to load.
  QSvgRenderer renderer(symbolSvg(name, color).toUtf8());
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  renderer.render(&p);
  // Set only after drawing, so the rendering above works in plain pixels and fills the whole
  // pixmap. From here on the 28-pixel example counts as 14 units wide in layouts, while keeping
  // its finer detail.
  pm.setDevicePixelRatio(dpr);
  return pm;
}

// The colour is baked into both pixmaps, so an icon has to be built again when the palette or
// theme changes.
QIcon symbolIcon(const QString& name, const QColor& color, int size) {
  QIcon icon;
  icon.addPixmap(symbolPixmap(name, color, size, 1.0));
  // The same drawing at double density: for size 16 the icon holds 16 and 32 pixel versions, so Qt
  // can take the sharper one on a high-density screen instead of enlarging the small one.
  icon.addPixmap(symbolPixmap(name, color, size, 2.0));
  return icon;
}

}  // namespace zavo::settings
