/*
 * Holds what is known about the model files on disk and changes them, with one long operation at a
 * time. refresh() re-reads the disk into the public fields and signals changed. Quick edits pass
 * through change() on the calling thread; downloads and copies pass through start(), which runs a
 * prepare step on a detached thread and then a finish or failed step on the main loop. Threads
 * work on copies and touch the store from functions queued to the main loop, which first check
 * that it still exists.
 */
#include "settings/models/model_store.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <thread>

#include "platform/notify/notify.h"
#include "settings/models/lumeric_store.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings::models {
namespace fs = std::filesystem;
using Sel = ModelLibrary::Selection;

namespace {
const char* kGrammarFile = "wanxiang-lts-zh-hans.gram";

// Runs `fn` on the main loop; `fn` checks itself whether its store still exists.
template <class F>
void onMain(F fn) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}
}  // namespace

ModelStore::ModelStore(fs::path userDataDir, std::optional<fs::path> rimeDir, fs::path catalogPath,
                       std::shared_ptr<ModelTransport> transport, ModelLibrary::References references,
                       QObject* parent)
    : QObject(parent),
      library_(std::move(userDataDir), std::move(rimeDir), std::move(references)),
      transport_(std::move(transport)) {
  try {
    models_ = ModelLibrary::loadCatalog(catalogPath);
  } catch (const std::exception&) {
    models_.clear();
    catalogError_ = Failure(Failure::Kind::catalog).what();
  }
  refresh();
}

// Signals both kinds of work but joins no thread: the threads own copies of what they use, and
// their queued functions find a null pointer and return.
ModelStore::~ModelStore() {
  if (task_) task_->cancel();
  if (identifyCancel_) identifyCancel_->store(true);
}

void ModelStore::refresh() {
  using Files = ModelLibrary::Files;
  const fs::path& user = library_.userDataDir;
  selection = library_.selection();
  hasLegacy = Files::fileSize(user / "zavo.gguf").value_or(0) >= 1 &&
              Files::fileSize(user / "zavo.vocab.txt").value_or(0) >= 1;
  auto files = library_.selectedFiles();
  hasCurrentFiles = files && Files::fileSize(files->weights).value_or(0) >= 1 &&
                    Files::fileSize(files->vocab).value_or(0) >= 1;
  cached.clear();
  stored.clear();
  for (const auto& m : models_) {
    if (library_.hasCached(m)) cached.insert(m.id);
    if (library_.containsFiles(m)) stored.insert(m.id);
  }
  grammarSize = Files::fileSize(user / kGrammarFile);
  grammarEnabled = library_.grammarEnabled();

  if (hasLegacy) {
    // identifyCancel_ doubles as the mark of a running identification, so refreshes in the
    // meantime don't start a second thread.
    if (!legacyModelID && !identifyCancel_) {
      identifyingLegacy = true;
      auto cancelled = std::make_shared<std::atomic<bool>>(false);
      identifyCancel_ = cancelled;
      QPointer<ModelStore> self(this);
      ModelLibrary lib = library_;
      std::vector<CatalogModel> catalog = models_;
      std::thread([self, lib, catalog, cancelled] {
        auto found = lib.identifyLegacy(catalog);
        onMain([self, found, cancelled] {
          // Checked on the main loop, where the flag is also raised, so a result for files that
          // have gone since is dropped.
          if (!self || cancelled->load()) return;
          self->legacyModelID = found ? std::optional(found->id) : std::nullopt;
          self->identifyingLegacy = false;
          self->identifyCancel_.reset();
          emit self->changed();
        });
      }).detach();
    }
  } else {
    if (identifyCancel_) identifyCancel_->store(true);
    identifyCancel_.reset();
    legacyModelID.reset();
    identifyingLegacy = false;
  }
  emit changed();
}

std::string ModelStore::legacyTitle() const {
  for (const auto& m : models_)
    if (legacyModelID && m.id == *legacyModelID) return m.title;
  return identifyingLegacy ? "正在识别模型…" : "自定义模型";
}

bool ModelStore::hasCustomLegacy() const { return hasLegacy && !legacyModelID && !identifyingLegacy; }

// A managed folder outside the catalog shows its folder name. A legacy selection without its files
// gives nothing, so it doesn't count as active.
std::optional<std::string> ModelStore::activeTitle() const {
  switch (selection.kind) {
    case Sel::Kind::managed:
      for (const auto& m : models_)
        if (m.folderName() == selection.name) return m.title;
      return selection.name;
    case Sel::Kind::legacy:
      if (hasLegacy) return legacyTitle();
      return std::nullopt;
    case Sel::Kind::disabled: break;
  }
  return std::nullopt;
}

std::optional<std::string> ModelStore::operationTitle() const {
  if (!operation) return std::nullopt;
  if (cancelling) return std::string("正在取消下载");
  // At fraction 1 the bytes are in and checking is left: a model titled X reads 正在下载X at 0.42 and
  // 正在校验X at 1.
  if (operation->downloading) return (progress >= 1 ? "正在校验" : "正在下载") + operation->title;
  return "正在复制" + operation->title;
}

bool ModelStore::isDownloading() const { return operation && operation->downloading && progress < 1; }
bool ModelStore::canCancel() const { return operation && operation->downloading && !cancelling; }

bool ModelStore::isSelected(const CatalogModel& m) const {
  if (selection == Sel::managed(m.folderName())) return true;
  return selection.kind == Sel::Kind::legacy && hasLegacy && legacyModelID == m.id;
}

bool ModelStore::isAvailable(const CatalogModel& m) const {
  return cached.count(m.id) || (hasLegacy && legacyModelID == m.id);
}

std::optional<std::string> ModelStore::progressTitle(const std::string& target) const {
  if (operation && operation->target == target) return operationTitle();
  return std::nullopt;
}

void ModelStore::report(QPointer<ModelStore> self, std::shared_ptr<Relay> relay, const QUuid& id,
                        double fraction) {
  // Keep the highest fraction; schedule one main-loop update while none is pending.
  double seen = relay->highest.load();
  // A failed exchange loads the current value into seen, so the loop ends once this fraction is
  // stored or one at least as high is there. With highest at 0.5, a report of 0.4 changes nothing.
  while (fraction > seen && !relay->highest.compare_exchange_weak(seen, fraction)) {
  }
  if (relay->scheduled.exchange(true)) return;
  onMain([self, relay, id] {
    // Cleared before highest is read: a fraction stored after the read then schedules its own
    // update instead of being lost.
    relay->scheduled.store(false);
    // The id drops a late update of an earlier operation, which would otherwise move the new one's
    // bar.
    if (!self || !self->operation || self->operation->id != id) return;
    double f = relay->highest.load();
    if (f > self->progress) {
      self->progress = f;
      emit self->changed();
    }
  });
}

// Returns false and changes nothing while an operation runs. prepare runs on the worker thread and
// must not touch the store; it reports failure by throwing. finish and failed run on the main loop
// with operation still set.
bool ModelStore::start(const std::string& title, const std::string& target, bool downloading, Prepare prepare,
                       Step finish, Step failed) {
  if (operation) return false;
  operation = Operation{QUuid::createUuid(), title, target, downloading};
  progress = 0;
  error.reset();
  feedback.reset();
  CancelToken token;
  task_ = token;
  auto relay = std::make_shared<Relay>();
  relay_ = relay;
  const QUuid id = operation->id;
  const std::string opTitle = title;
  emit changed();

  QPointer<ModelStore> self(this);
  std::thread([self, relay, token, id, opTitle, prepare = std::move(prepare), finish = std::move(finish),
               failed = std::move(failed)] {
    std::optional<std::string> failure;
    bool ok = false;
    // An exception leaving a thread's function would end the process, so each kind is turned into
    // text for the main loop.
    try {
      prepare(
          [self, relay, id](double f) { report(self, relay, id, f); },
          token);
      ok = true;
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = "未知错误";
    }
    onMain([self, token, ok, failure, opTitle, finish, failed] {
      if (!self) return;
      ModelStore& s = *self;
      // A prepare that completes after cancel() still counts as cancelled, so its finish step is
      // skipped.
      if (ok && !token.cancelled()) {
        if (finish) finish(s);
      } else {
        if (token.cancelled())
          s.feedback = "已取消下载。";
        else
          s.error = opTitle + "下载失败。" + failure.value_or("");
        if (failed) failed(s);
      }
      // finish and failed can signal listeners, and one of them may have deleted the store.
      if (!self) return;
      // The operation ends before refresh(), so listeners see the store idle. refresh() leaves
      // feedback and error alone, so the text set above is still there to show.
      s.operation.reset();
      s.task_.reset();
      s.relay_.reset();
      s.cancelling = false;
      s.refresh();
    });
  }).detach();
  return true;
}

void ModelStore::cancel() {
  if (!canCancel()) return;
  // This is a request: operation stays set until the worker returns. The flag makes canCancel()
  // false, so a second call does nothing.
  cancelling = true;
  if (task_) task_->cancel();
  emit changed();
}

void ModelStore::postDeploy() { platform::DistributedCenter::post(SettingsBridge::deployNotification); }

// Runs a quick edit in place. If it throws, the error is shown and neither the refresh nor the
// deploy notification follows; deploying comes after the files are changed.
void ModelStore::change(const std::function<void()>& act, const std::string& message) {
  feedback.reset();
  error.reset();
  try {
    act();
  } catch (const std::exception& e) {
    error = e.what();
    emit changed();
    return;
  }
  refresh();
  postDeploy();
  feedback = message;
  emit changed();
}

// Doesn't check operation, since use() calls this from its finish step while the operation is
// still set.
void ModelStore::select(const Sel& s, const std::string& message) {
  change([&] { library_.select(s); }, message);
}

void ModelStore::use(const CatalogModel& m) {
  // The legacy files are this very model, so selecting them saves a download.
  if (legacyModelID == m.id && !cached.count(m.id)) return useLegacy();
  ModelLibrary lib = library_;
  auto transport = transport_;
  const std::string name = m.folderName(), message = "已切换到 " + m.title + "。";
  // With the files cached the third argument is false: the title says copying and cancel() does
  // nothing.
  start(m.title, m.id, !cached.count(m.id),
        [lib, transport, m](const auto& progress, const CancelToken& cancel) {
          prepareModel(lib, *transport, m, progress, cancel);
        },
        [name, message](ModelStore& s) { s.select(Sel::managed(name), message); });
}

void ModelStore::useLegacy() {
  if (operation) return;
  select(Sel::legacy(), "已切换到 " + legacyTitle() + "。");
}

void ModelStore::disable() {
  if (operation) return;
  select(Sel::disabled(), "已停用 AI 排序。");
}

void ModelStore::download(const CatalogModel& m) {
  if (cached.count(m.id)) return;
  ModelLibrary lib = library_;
  auto transport = transport_;
  const std::string message = "已下载 " + m.title + "。";
  start(m.title, m.id, true,
        [lib, transport, m](const auto& progress, const CancelToken& cancel) {
          prepareModel(lib, *transport, m, progress, cancel);
        },
        [message](ModelStore& s) { s.feedback = message; });
}

void ModelStore::remove(const CatalogModel& m) {
  if (operation) return;
  feedback.reset();
  error.reset();
  try {
    library_.remove(m);
  } catch (const std::exception& e) {
    error = e.what();
    emit changed();
    return;
  }
  feedback = "已删除 " + m.title + " 的本地文件。";
  refresh();
}

void ModelStore::downloadGrammar() {
  ModelLibrary lib = library_;
  auto transport = transport_;
  start("万象语法模型", "grammar", true,
        [lib, transport](const auto& progress, const CancelToken& cancel) {
          prepareGrammar(lib, *transport, progress, cancel);
        },
        [](ModelStore& s) {
          std::string message = "已下载并启用语法模型。";
          s.refresh();
          s.postDeploy();
          s.feedback = message;
        });
}

void ModelStore::importGrammar(const fs::path& chosen) {
  ModelLibrary lib = library_;
  start("万象语法模型", "grammar", false,
        [lib, chosen](const auto&, const CancelToken&) {
          // Enabling follows the copy, so a copy that throws skips it.
          lib.importGrammar(chosen);
          lib.setGrammarEnabled(true);
        },
        [](ModelStore& s) {
          s.refresh();
          s.postDeploy();
          s.feedback = "已复制并启用语法模型。";
        });
}

void ModelStore::setGrammarEnabled(bool on) {
  if (operation) return;
  change([&] { library_.setGrammarEnabled(on); }, on ? "已启用语法模型。" : "已停用语法模型。");
}

void ModelStore::removeGrammar() {
  if (operation) return;
  change([&] { library_.removeGrammar(); }, "已删除语法模型。");
}

void ModelStore::download(const LumericModel& m, LumericStore* store) {
  QPointer<LumericStore> target(store);
  auto install = lumericInstall;
  start(m.title, "lumeric/" + m.id, true,
        [install, m](const auto& progress, const CancelToken& cancel) {
          // Thrown inside prepare, so an unset installer ends like any failed download, with an
          // error text.
          if (!install) throw Failure(Failure::Kind::missing);
          install({m}, progress, cancel);
        },
        [target](ModelStore&) {
          if (target) target->refresh();
        });
}

// Both endings report to the library store, cancelling included, so it learns when a pair won't
// arrive.
void ModelStore::downloadForCombination(const std::vector<LumericModel>& list, LumericStore* store,
                                        const LumericCombination& combination) {
  std::string title;
  for (size_t i = 0; i < list.size(); ++i) title += (i ? "、" : "") + list[i].pickerTitle();
  QPointer<LumericStore> target(store);
  auto install = lumericInstall;
  bool started = start(
      title, "lumeric-combination", true,
      [install, list](const auto& progress, const CancelToken& cancel) {
        if (!install) throw Failure(Failure::Kind::missing);
        install(list, progress, cancel);
      },
      [target, combination](ModelStore&) {
        if (target) target->downloadFinished(combination, true);
      },
      [target, combination](ModelStore&) {
        if (target) target->downloadFinished(combination, false);
      });
  // Set after start() returns but before the ending can run, as that is queued to the main loop
  // this call is on. A refused start leaves the mark untouched.
  if (started && store) store->awaitingDownload = combination;
}

}  // namespace zavo::settings::models
