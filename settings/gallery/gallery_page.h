#pragma once

class QWidget;

namespace zavo::settings {

struct PageContext;

// The gallery section's page over the window's theme library, with the window's online
// gallery; null when the context carries no theme library.
QWidget* makeGalleryPage(PageContext& context);

}  // namespace zavo::settings
