#pragma once

class QWidget;

namespace zavo::settings {

struct PageContext;

// The gallery section's page over the window's theme library and its one online gallery; null
// when the context carries no theme library.
QWidget* makeGalleryPage(PageContext& context);
// The page header's online switch and source button over the same online gallery.
QWidget* makeGalleryHeaderControls(PageContext& context);

}  // namespace zavo::settings
