/*
 * Connects the update flow to the settings window. One function builds the flow for a store; the
 * other two take the flow out of a page context and wrap it in a page or a dialog. Both widgets
 * keep only a reference to the flow, so the flow has to outlive them.
 */
#include "settings/update/views/update_pages.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/notify/notify.h"
#include "settings/store/settings_store.h"
#include "settings/ui/pages.h"
#include "settings/update/views/release_notes.h"
#include "settings/update/views/settings_update_flow.h"
#include "settings/update/views/update_section.h"
#include "settings/update/views/update_sheet.h"
#include "update/network_routes.h"
#include "update/update_endpoints.h"

namespace zavo::settings {

std::shared_ptr<SettingsUpdateFlow> makeSettingsUpdateFlow(SettingsStore& store) {
#ifdef ZAVO_UPDATE_TEST_ENDPOINTS
  // Only builds made with test endpoints read the table from the environment (loopback only).
  if (update::load_update_endpoints_from_environment())
    ReleaseNotes::addImageHostForTesting(update::url_authority(update::update_endpoints().codeHostWeb));
#endif
  update::NetworkRoutes::shared().configure(store.userDataDir());
  auto flow = std::make_shared<SettingsUpdateFlow>(store.userDataDir());
  std::weak_ptr<SettingsUpdateFlow> weak = flow;
  // The flow is the receiver, so its destruction ends the connection. The lambda holds a weak
  // pointer because a shared one, stored in the connection, would keep the flow alive as long as
  // the store.
  QObject::connect(&store, &SettingsStore::changed, flow.get(), [weak](const QString& name) {
    if (name != QLatin1String("updateState")) return;
    if (auto f = weak.lock()) f->reloadUpdateState();
  });
  return flow;
}

QWidget* makeUpdateAboutPage(PageContext& context) {
  // A null updater and one of another type both give null here.
  auto* flow = dynamic_cast<SettingsUpdateFlow*>(context.updates.get());
  if (!flow) return nullptr;
  auto* page = new QWidget;
  page->setObjectName(QStringLiteral("aboutPage"));
  auto* col = new QVBoxLayout(page);
  col->addWidget(new UpdateSection(*flow));
  col->addStretch();
  return page;
}

QDialog* makeFlowUpdateSheet(QWidget* parent, PageContext& context) {
  auto* flow = dynamic_cast<SettingsUpdateFlow*>(context.updates.get());
  return flow ? new UpdateSheet(*flow, parent) : nullptr;
}

}  // namespace zavo::settings
