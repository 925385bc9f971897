/*
 * Checks that the theme picks its light or dark colours from the palette it is handed, or from a
 * widget's own palette, and not from one setting for the whole application. The palettes are built
 * by hand, so the expected colours do not depend on the desktop.
 */
#include "settings/models/quarne_theme.h"

#include <QApplication>
#include <gtest/gtest.h>

#include "settings/tests/support.h"

namespace zavo::settings {
namespace {

// Base and WindowText are the same in both variants, and Base is dark even in the light one. The
// Window colour is thus the one role set here that can tell them apart.
QPalette paletteWithWindow(QColor window) {
  QPalette p;
  p.setColor(QPalette::Window, window);
  p.setColor(QPalette::Base, QColor(30, 30, 30));
  p.setColor(QPalette::WindowText, QColor(250, 250, 250));
  return p;
}

TEST(QuarneThemeTest, VariantFollowsTheDrawnPalette) {
  test::application<QApplication>();
  QPalette light = paletteWithWindow(QColor(236, 236, 236));
  QPalette dark = paletteWithWindow(QColor(40, 40, 40));
  EXPECT_EQ(QuarneTheme::accent(light), QColor(79, 128, 207));
  EXPECT_EQ(QuarneTheme::accent(dark), QColor(155, 123, 247));
  EXPECT_EQ(QuarneTheme::accentDeep(dark), QColor(97, 59, 199));
  // The detail base is the window colour, 40, and not the palette's Base, 30.
  EXPECT_EQ(QuarneTheme::detailBase(dark), QColor(40, 40, 40));

  // Two widgets with their own palettes each get their variant.
  QWidget a, b;
  a.setPalette(light);
  b.setPalette(dark);
  EXPECT_FALSE(QuarneTheme::isDark(&a));
  EXPECT_TRUE(QuarneTheme::isDark(&b));
}

TEST(QuarneThemeTest, SurfacesAndHoverStrength) {
  QPalette light = paletteWithWindow(QColor(236, 236, 236));
  QPalette dark = paletteWithWindow(QColor(40, 40, 40));
  for (const QPalette& p : {light, dark}) {
    EXPECT_EQ(QuarneTheme::cardSurface(p, false), p.color(QPalette::Base));
    EXPECT_GT(QuarneTheme::galleryCardSurface(p, true).alphaF(),
              QuarneTheme::galleryCardSurface(p, false).alphaF());
    EXPECT_GT(QuarneTheme::galleryCardBorder(p, true).alphaF(),
              QuarneTheme::galleryCardBorder(p, false).alphaF());
  }
  QColor active = QuarneTheme::cardSurface(light, true);
  // rgb() leaves the alpha out, so the colour is compared here and the opacity on its own below,
  // with room for rounding.
  EXPECT_EQ(active.rgb(), QColor(255, 254, 251).rgb());
  EXPECT_NEAR(active.alphaF(), 0.84, 0.005);
  EXPECT_EQ(QuarneTheme::lightPreviewWell(), QuarneTheme::previewWell(light));
}

}  // namespace
}  // namespace zavo::settings
