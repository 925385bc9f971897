#include "settings/gallery/gallery_page.h"

#include "settings/gallery/gallery_view.h"
#include "settings/gallery/online_gallery.h"
#include "settings/themes/theme_library_service.h"
#include "settings/ui/pages.h"

namespace zavo::settings {

QWidget* makeGalleryPage(PageContext& context) {
  auto* service = dynamic_cast<ThemeLibraryServiceImpl*>(context.themes.get());
  if (!service) return nullptr;
  auto* online = new OnlineGallery();
  auto* page = new GalleryView(service->library(), service->host(), *online, context.defaults);
  online->setParent(page);
  return page;
}

}  // namespace zavo::settings
