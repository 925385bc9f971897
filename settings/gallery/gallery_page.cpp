/*
 * Creates the gallery page and its header controls for a window. Both functions fetch the same
 * OnlineGallery from the window's theme service, so a change made in the header reaches the page,
 * and they may be called in either order.
 */
#include "settings/gallery/gallery_page.h"

#include "settings/gallery/gallery_online_views.h"
#include "settings/gallery/gallery_view.h"
#include "settings/gallery/online_gallery.h"
#include "settings/themes/theme_library_service.h"
#include "settings/ui/pages.h"

namespace zavo::settings {

namespace {

// One online gallery per window, kept with the window's theme library.
OnlineGallery* windowOnlineGallery(ThemeLibraryServiceImpl& service) {
  // The first caller creates the gallery and later ones find it by this object name, which must
  // match the one set below. As a child of the service it is destroyed with it.
  if (auto* found = service.findChild<OnlineGallery*>(QStringLiteral("onlineGallery"))) return found;
  auto* online = new OnlineGallery();
  online->setObjectName(QStringLiteral("onlineGallery"));
  online->setParent(&service);
  return online;
}

}  // namespace

QWidget* makeGalleryPage(PageContext& context) {
  auto* service = dynamic_cast<ThemeLibraryServiceImpl*>(context.themes.get());
  if (!service) return nullptr;
  auto* view = new GalleryView(service->library(), service->host(), *windowOnlineGallery(*service), context.defaults);
  view->setQuarneActive(context.quarneActive);
  return view;
}

QWidget* makeGalleryHeaderControls(PageContext& context) {
  auto* service = dynamic_cast<ThemeLibraryServiceImpl*>(context.themes.get());
  if (!service) return nullptr;
  return new GalleryOnlineHeaderControls(*windowOnlineGallery(*service), context.defaults);
}

}  // namespace zavo::settings
