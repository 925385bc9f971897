/*
 * Builds the two model stores over one user folder and one transport, then shows the model view on
 * them inside a scroll area. ModelServices ties the stores together through callbacks: the model
 * store asks the joint-inference store about file references and installs through a downloads
 * object. The window can make these services once with makeModelServices and hand them to the page
 * in its context; otherwise the page makes its own.
 */
#include "settings/models/models_page.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "platform/bundle/bundle.h"
#include "platform/bundle/shipped_models.h"
#include "settings/models/routed_transport.h"
#include "settings/store/settings_store.h"
#include "settings/ui/pages.h"

namespace zavo::settings::models {
namespace fs = std::filesystem;

// Returned by value, so cleanup, install and the partial check each work on a fresh object and
// have just the folder and the transport in common.
LumericDownloads lumericDownloadsFor(const fs::path& userDataDir, std::shared_ptr<ModelTransport> transport) {
  return LumericDownloads(userDataDir / "lumeric", 30, std::move(transport));
}

ModelServices::ModelServices(const fs::path& userDataDir, const fs::path& rimeDir,
                             std::shared_ptr<ModelTransport> t)
    : transport(t ? t : programTransport()), userDataDir(userDataDir) {
  // The core reads the program's joint-inference library first; "" when the program has none.
  const fs::path library = lumericResourcePath();
  // With an error code the file check does not throw; a path that cannot be examined counts as no
  // library.
  std::error_code ec;
  lumeric = std::make_unique<LumericStore>(userDataDir, fs::is_regular_file(library, ec) ? library.string() : "");
  // The model store keeps this raw pointer in its reference lookup. That holds because `store` is
  // declared after `lumeric` in the class and is therefore destroyed first; keep that order.
  LumericStore* joint = lumeric.get();
  store = std::make_unique<ModelStore>(userDataDir, rimeDir, catalogResourcePath(), transport,
                                       [joint](const fs::path& file) { return joint->references(file); });
  // The hooks capture copies of the path and the shared transport, not `this`, so they do not
  // depend on the services' own members.
  auto downloads = transport;
  lumeric->cleanupHook = [userDataDir, downloads] { lumericDownloadsFor(userDataDir, downloads).cleanup(); };
  store->lumericInstall = [userDataDir, downloads](const std::vector<LumericModel>& list,
                                                   const std::function<void(double)>& progress,
                                                   const CancelToken& cancel) {
    lumericDownloadsFor(userDataDir, downloads).install(list, progress, cancel);
  };
  // Connected before the refresh below, so a change signalled by it already reaches setQuarne.
  connect(lumeric.get(), &LumericStore::changed, this, [this] { setQuarne(lumeric->isQuarne()); });
  // Without a user folder (a bare page context) there is nothing to ask the core about.
  if (!userDataDir.empty()) lumeric->refresh();
}

namespace {
// The model the input method ships goes into the library on a first start, whichever program
// starts first; the settings program lies inside the input method's bundle or beside it.
void seedShippedModel(const fs::path& userDataDir) {
  if (userDataDir.empty()) return;
  // Two levels up from the program's own bundle: from Zavo.app/Contents/X/Y.app this gives
  // Zavo.app/Contents/SharedSupport.
  std::vector<fs::path> candidates = {platform::Bundle::main().path().parent_path().parent_path() / "SharedSupport"};
  for (const auto& folder : platform::input_method_folders())
    candidates.push_back(folder / "Zavo.app" / "Contents" / "SharedSupport");
  // The first candidate with a models folder wins and ends the search, so the bundle around this
  // program goes before the input method folders.
  for (const auto& c : candidates) {
    std::error_code ec;
    if (!fs::is_directory(c / "models", ec)) continue;
    platform::seed_shipped_model(c, userDataDir);
    return;
  }
}
}  // namespace

std::shared_ptr<LumericService> makeModelServices(SettingsStore* store) {
  if (!store) return std::make_shared<LumericService>();
  // Seeding comes first so that the stores are built over a folder the shipped model has already
  // been offered to.
  seedShippedModel(store->userDataDir());
  return std::make_shared<ModelServices>(store->userDataDir(), store->rimeDir());
}

ModelsPage::ModelsPage(const fs::path& userDataDir, const fs::path& rimeDir,
                       std::shared_ptr<ModelTransport> transport, QWidget* parent)
    : QWidget(parent), services_(std::make_shared<ModelServices>(userDataDir, rimeDir, std::move(transport))) {
  build();
}

ModelsPage::ModelsPage(PageContext& context, QWidget* parent) : QWidget(parent) {
  // The cast yields null for an empty context entry as well as for the plain LumericService. The
  // page then builds its own services, with empty paths if there is no settings store, and the
  // constructor skips the joint-inference refresh.
  services_ = std::dynamic_pointer_cast<ModelServices>(context.lumeric);
  if (!services_)
    services_ = std::make_shared<ModelServices>(context.store ? context.store->userDataDir() : fs::path(),
                                                context.store ? context.store->rimeDir() : fs::path());
  build();
}

// Needs services_ to be set, so both constructors call it last. The scroll area takes ownership of
// the view, and the layout makes the scroll area a child of the page.
void ModelsPage::build() {
  setObjectName(QStringLiteral("page:models"));
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  view_ = new ModelSettingsView(services_->store.get(), services_->lumeric.get());
  fs::path user = services_->userDataDir;
  auto transport = services_->transport;
  view_->hasPartial = [user, transport](const LumericModel& m) {
    return lumericDownloadsFor(user, transport).hasPartial(m);
  };
  scroll->setWidget(view_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(scroll);
}

}  // namespace zavo::settings::models
