#include "settings/models/lumeric_store.h"

#include <QDesktopServices>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cmath>

#include "platform/notify/notify.h"
#include "settings/core/settings_core.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings::models {
namespace fs = std::filesystem;

std::optional<LumericCore> LumericCore::fromSettingsCore(std::string* error) {
  std::string why;
  const SettingsCore* core = SettingsCore::get(&why);
  if (!core) {
    if (error) *error = why;
    return std::nullopt;
  }
  const ZavoSettingsApi& api = core->api();
  LumericCore c;
  c.library = api.zavo_lumeric_library_json_ex;
  c.read = api.zavo_lumeric_read_json_ex;
  c.write = api.zavo_lumeric_write_json_ex;
  c.remove = api.zavo_lumeric_remove_json_ex;
  c.references = api.zavo_lumeric_references;
  c.freeString = core->core().zavo_string_free;
  return c;
}

LumericStore::LumericStore(fs::path userDataDir, std::string catalogPath,
                           std::optional<LumericCore> core, QObject* parent)
    : QObject(parent),
      userDataDir(std::move(userDataDir)),
      catalogPath(std::move(catalogPath)),
      core_(std::move(core)) {
  timer_.setInterval(1000);
  // The timer belongs to the store, so it never outlives it.
  connect(&timer_, &QTimer::timeout, this, [this] { refreshStatus(false); });
}

bool LumericStore::ensureCore() {
  if (!core_) core_ = LumericCore::fromSettingsCore();
  return core_.has_value();
}

template <class Record>
std::optional<Record> LumericStore::call(
    const std::function<int32_t(const char*, const char*, const char*, char**)>& entry) const {
  if (!core_ || !entry) return std::nullopt;
  const std::string user = userDataDir.string(), models = (modelsDir() / "").string();
  return lumericCall<Record>(
      [&](char** out) { return entry(user.c_str(), catalogPath.c_str(), models.c_str(), out); },
      core_->freeString);
}

bool LumericStore::perform(
    const std::function<int32_t(const char*, const char*, const char*, char**)>& body) {
  error.reset();
  if (!ensureCore()) {
    error = "保存失败";
    emit changed();
    return false;
  }
  const std::string user = userDataDir.string(), models = (modelsDir() / "").string();
  char* out = nullptr;
  int32_t status = body(user.c_str(), catalogPath.c_str(), models.c_str(), &out);
  if (status != 0) {
    std::optional<std::string> joined;
    if (out) {
      try {
        auto j = parseCoreText(out);
        if (j.is_object()) {
          std::vector<std::string> messages;
          for (auto& [key, value] : j.items()) {
            if (!value.is_string()) throw DecodeError("not text");
            messages.push_back(value.get<std::string>());
          }
          std::sort(messages.begin(), messages.end());
          std::string text;
          for (size_t i = 0; i < messages.size(); ++i) text += (i ? "，" : "") + messages[i];
          joined = text;
        }
      } catch (const std::exception&) {
      }
    }
    error = joined.value_or("保存失败");
  }
  if (out) core_->freeString(out);
  emit changed();
  return status == 0;
}

void LumericStore::write(const nlohmann::json& payload) {
  std::string text;
  try {
    // nlohmann keeps object keys sorted and writes no extra white space.
    text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (const std::exception&) {
    return;
  }
  bool ok = perform([&](const char* u, const char* c, const char* m, char** out) {
    return core_->write ? core_->write(u, c, m, text.c_str(), out) : 8;
  });
  if (!ok) return;
  // Through the program's poster: the command-line modes post nothing.
  Notifications::post(SettingsBridge::settingsChangedNotification);
  refreshStatus(true);
}

void LumericStore::refresh() {
  if (ensureCore()) {
    if (auto lib = call<LumericLibrary>(core_->library)) {
      models = std::move(lib->models);
      presets = std::move(lib->presets);
      libraryDir = lib->dir;
      emit changed();
    }
  }
  refreshStatus(true);
}

void LumericStore::refreshStatus(bool full) {
  if (!ensureCore()) return;
  auto sel = call<LumericSelection>(core_->read);
  if (!sel) return;
  enabled = sel->enabled;
  mode = sel->mode;
  idA = sel->id_a;
  idB = sel->id_b;
  idSingle = sel->id_single;
  modelA = sel->model_a;
  modelB = sel->model_b;
  modelSingle = sel->model_single;
  if (full) weightA = sel->weight_a;
  updateStatusText(sel->status);
  emit changed();
}

void LumericStore::updateStatusText(const std::optional<LumericStatus>& status) {
  const std::string waiting = "等待输入法加载，打字时生效";
  auto set = [&](std::string text, bool ok) {
    statusText = std::move(text);
    statusOK = ok;
  };
  if (!enabled) return set("", false);
  if (!status) return set(waiting, false);
  if (status->error && status->state == "failed") return set("加载失败：" + *status->error, false);
  if (status->state == "loading") return set("正在加载", false);
  if (status->state != "ready" || !status->loaded) return set(waiting, false);
  const LumericLoaded& l = *status->loaded;
  const bool oneSuffices = mode == "single" || weightA <= 0 || weightA >= 1;
  if (mode == "fused" && l.mode == "fused" && l.model == modelA && l.model_b && *l.model_b == modelB)
    return set("已加载两个模型", true);
  if (l.mode == "single" && oneSuffices && mode != "fused" && l.model != modelSingle)
    return set(waiting, false);
  if (l.mode == "single" && oneSuffices)
    return set(mode == "fused" ? "已加载 1 个模型，权重为 0% 的模型不参与计算" : "已加载", true);
  set(waiting, false);
}

void LumericStore::startWatching() {
  // A relative folder would be the working directory's: nothing to watch there.
  if (userDataDir.empty() || !userDataDir.is_absolute()) return;
  // Stale partial downloads are cleared by the download service before the first read.
  if (cleanupHook) cleanupHook();
  refresh();
  timer_.start();
}

void LumericStore::stopWatching() { timer_.stop(); }

std::optional<LumericCombination> LumericStore::combination() const {
  if (!idA.empty() && !idB.empty() && idA != idB) return LumericCombination{idA, idB, weightA};
  for (const auto& p : presets)
    if (p.id == "general") return LumericCombination{p.a, p.b, p.weight_a};
  if (!presets.empty()) return LumericCombination{presets[0].a, presets[0].b, presets[0].weight_a};
  return std::nullopt;
}

std::optional<LumericPreset> LumericStore::currentPreset() const {
  auto c = combination();
  if (!c) return std::nullopt;
  for (const auto& p : presets)
    if (p.a == c->a && p.b == c->b && std::fabs(p.weight_a - c->weightA) < 0.005) return p;
  return std::nullopt;
}

std::vector<LumericModel> LumericStore::availableModels() const {
  std::vector<LumericModel> out;
  for (const auto& m : models)
    if (m.available) out.push_back(m);
  return out;
}

std::vector<LumericModel> LumericStore::missingModels(const LumericCombination& c) const {
  std::vector<LumericModel> out;
  for (const std::string* id : {&c.a, &c.b}) {
    for (const auto& m : models) {
      if (m.id == *id && !m.available) {
        out.push_back(m);
        break;
      }
    }
  }
  return out;
}

LumericActivationPlan LumericStore::plan(const LumericCombination& c) const {
  auto missing = missingModels(c);
  if (missing.empty()) return {LumericActivationPlan::Kind::ready, {}};
  for (const auto& m : missing)
    if (!m.canDownload()) return {LumericActivationPlan::Kind::unavailable, {}};
  LumericActivationPlan p{LumericActivationPlan::Kind::download, {}};
  for (const auto& m : missing) p.ids.push_back(m.id);
  return p;
}

void LumericStore::apply(const LumericCombination& c) {
  awaitingDownload.reset();
  nlohmann::json payload = {{"enabled", true}, {"mode", "fused"}, {"weight_a", c.weightA}};
  auto listed = [&](const std::string& id) {
    return std::any_of(models.begin(), models.end(), [&](const auto& m) { return m.id == id; });
  };
  if (!(c.a == idA && !listed(c.a))) payload["id_a"] = c.a;
  if (!(c.b == idB && !listed(c.b))) payload["id_b"] = c.b;
  write(payload);
}

void LumericStore::useSingle(const std::string& id) {
  awaitingDownload.reset();
  write({{"enabled", true}, {"mode", "single"}, {"id_single", id}});
}

bool LumericStore::resumeSingle() {
  awaitingDownload.reset();
  auto avail = availableModels();
  bool can = !idSingle.empty() &&
             std::any_of(avail.begin(), avail.end(), [&](const auto& m) { return m.id == idSingle; });
  write({{"enabled", can}, {"mode", "single"}});
  return can;
}

void LumericStore::yieldToCatalog() {
  awaitingDownload.reset();
  write({{"enabled", false}, {"mode", "single"}, {"id_single", ""}});
}

void LumericStore::disable() {
  awaitingDownload.reset();
  write({{"enabled", false}});
}

void LumericStore::setWeightA(double w) {
  weightA = w;
  emit changed();
}

void LumericStore::commitWeight() {
  double w = std::round(weightA * 100.0) / 100.0;  // std::round is half away from zero
  if (std::isnan(w)) w = 0;
  w = std::clamp(w, 0.0, 1.0);
  weightA = w;
  write({{"weight_a", w}});
}

void LumericStore::remove(const LumericModel& m) {
  bool ok = perform([&](const char* u, const char* c, const char* d, char** out) {
    return core_->remove ? core_->remove(u, c, d, m.id.c_str(), out) : 8;
  });
  if (ok) refresh();
}

void LumericStore::downloadFinished(const LumericCombination& c, bool succeeded) {
  refresh();
  if (awaitingDownload && *awaitingDownload == c) {
    awaitingDownload.reset();
    if (succeeded) apply(c);
  }
}

bool LumericStore::uses(const std::string& id) const {
  if (isQuarne() && (id == idA || id == idB)) return true;
  return isLibrarySingle() && id == idSingle;
}

std::string LumericStore::shortTitle(const std::string& id) const {
  const QString wanted = QString::fromStdString(id);
  for (const auto& m : models)
    if (QString::fromStdString(m.id).compare(wanted, Qt::CaseInsensitive) == 0) return m.shortTitle();
  return id;
}

bool LumericStore::references(const fs::path& file) const {
  if (!core_ || !core_->references) return true;
  return core_->references(userDataDir.string().c_str(), file.string().c_str()) != 0;
}

void LumericStore::revealLibrary() {
  if (libraryDir.empty()) return;
  // The folder comes from the core's document: only one inside the user data folder is made.
  fs::path dir = fs::path(libraryDir).lexically_normal();
  std::error_code ec;
  fs::path base = fs::weakly_canonical(userDataDir, ec);
  fs::path target = fs::weakly_canonical(dir, ec);
  auto rel = target.lexically_relative(base);
  bool inside = !ec && dir.is_absolute() && !rel.empty() && *rel.begin() != "..";
  if (!inside) {
    if (!fs::is_directory(dir, ec)) return;
  } else {
    fs::create_directories(target, ec);
  }
  if (openFolder) {
    openFolder(inside ? target : dir);
    return;
  }
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString((inside ? target : dir).string())));
}

}  // namespace zavo::settings::models
