#pragma once

#include <QDialog>
#include <QWidget>
#include <memory>

namespace zavo::settings {

struct PageContext;
class SettingsStore;
class SettingsUpdateFlow;

// The program's update flow for a store: the state in its user data folder, the routes
// configured there, and (in builds made with test endpoints) the loopback release server.
std::shared_ptr<SettingsUpdateFlow> makeSettingsUpdateFlow(SettingsStore& store);

// The About page's update part, for the window's "about" section; null when the context's
// updater is a stand-in.
QWidget* makeUpdateAboutPage(PageContext& context);
// The update sheet for the window; null when the context's updater is a stand-in.
QDialog* makeFlowUpdateSheet(QWidget* parent, PageContext& context);

}  // namespace zavo::settings
