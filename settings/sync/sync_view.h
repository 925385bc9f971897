#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "settings/sync/sync_store.h"


namespace zavo::settings {

class FormPage;
class FormSection;

// The pairing-code sheet; its buttons answer Escape and Return.
class PairSheet : public QDialog {
  Q_OBJECT
 public:
  PairSheet(const SyncPrompt& prompt, QWidget* parent);
  const SyncPrompt& prompt() const { return prompt_; }
  // Six code points show as "123 456"; any other code unchanged.
  static QString codeText(const std::string& code);

 signals:
  void chose(bool accept);

 private:
  SyncPrompt prompt_;
};

// The sync page: this device, the paired devices, nearby devices with the role and pair
// controls, the discovery switch, then the sections it is given (the migration sections).
class SyncView : public QWidget {
  Q_OBJECT
 public:
  using Sections = std::function<QWidget*()>;
  using Now = std::function<double()>;  // seconds since 1970

  // The sync store works on the settings store's user data folder; `trailing` makes the
  // sections under the device sections (the migration sections), once.
  SyncView(const std::filesystem::path& userDataDir, Sections trailing = {},
           SyncStore::Transport transport = {}, AppToast* toasts = nullptr,
           QWidget* parent = nullptr);
  ~SyncView() override;

  SyncStore& store() { return *store_; }
  void setNow(Now now) { now_ = std::move(now); }
  // Rebuilds the sections from the store now (changes are otherwise coalesced on the loop).
  void refresh();
  PairSheet* sheet() const { return sheet_; }
  QMessageBox* forgetDialog() const { return forgetDialog_; }
  const std::optional<SyncPeer>& forgetting() const { return forgetting_; }
  FormPage* page() const { return page_; }

  // ---- parts of the page, also used by the tests
  static QString status(const SyncPeer& peer, const SyncStore& store, double now);
  static QString peerOptionsSummary(const SyncPeer& peer);
  static QWidget* roleBadge(bool host, QWidget* parent = nullptr);
  static QString platformSymbol(const std::string& platform);

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;

 private:
  void scheduleRefresh();
  void syncSheet();
  void askForget(const SyncPeer& peer);
  FormSection* peerSection(const SyncPeer& peer, bool first);
  QWidget* peerOptions(const SyncPeer& peer);
  QWidget* nearbyRow(const SyncNearby& device);
  QWidget* searchRow();

  std::unique_ptr<SyncStore> store_;
  Sections trailing_;
  Now now_;
  FormPage* page_;
  QPointer<PairSheet> sheet_;
  QPointer<QMessageBox> forgetDialog_;
  std::optional<SyncPeer> forgetting_;
  std::map<std::string, bool> nearbyAsHost_;
  std::set<std::string> expandedPeers_;
  bool refreshQueued_ = false;
};

}  // namespace zavo::settings
