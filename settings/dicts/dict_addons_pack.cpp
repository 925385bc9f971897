// Add-ons and the main dictionary pack: downloads, verification and installation.
#include <QUrl>
#include <atomic>
#include <algorithm>
#include <vector>
#include <QUuid>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/bundle/bundle.h"
#include "platform/runtime/loop.h"
#include "settings/dicts/dict_catalog.h"
#include "settings/dicts/dict_store.h"
#include "settings/dicts/dict_transfer.h"
#include "settings/dicts/http_network.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings::dicts {
namespace fs = std::filesystem;
namespace {

constexpr const char* kNoShared = "找不到 Zavo 内置词库，请先安装 Zavo 输入法。";

bool validURL(const std::string& text) {
  QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

std::string upperUUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

void removeAll(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// A folder of this user only; a link or someone else's folder in its place is refused.
std::optional<fs::path> privateFolder(const fs::path& dir) {
  std::error_code ec;
  // A failure here shows up in the lstat below, which judges what is really at the path.
  fs::create_directories(dir, ec);
  struct stat st{};
  // lstat looks at the link itself, so a link to a folder fails S_ISDIR.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
    return std::nullopt;
  ::chmod(dir.c_str(), 0700);
  return dir;
}

fs::path cacheRoot() {
  // A relative XDG_CACHE_HOME is skipped, as the XDG rules ask; without HOME the result is
  // /.cache.
  if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && xdg[0] == '/') return fs::path(xdg);
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/") / ".cache";
}

// Streams one file from the candidates into `file`, stopping past `size`.
NetResult<int64_t> fetchFile(DictNetwork& net, const std::vector<std::string>& urls,
                             const fs::path& file, int64_t size) {
  return firstSuccess<int64_t>(urls, [&](const std::string& url) {
    auto r = net.download(url, file, size);
    if (!r.ok()) {
      // A failed candidate may have written part of the file; it goes before the next one is
      // tried.
      std::error_code ec;
      fs::remove(file, ec);
    }
    return r;
  });
}

// Copies a local file into `file`, keeping at most one byte past `size` for the size check.
NetResult<int64_t> copyLocal(const fs::path& from, const fs::path& file, int64_t size) {
  std::ifstream in(from, std::ios::binary);
  if (!in) return NetResult<int64_t>::failed("无法读取文件：" + from.string());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return NetResult<int64_t>::failed("无法写入下载的文件。");
  std::vector<char> buffer(1 << 16);
  int64_t kept = 0;
  while (in && kept <= size) {
    // For size 100 the first read asks for 101 bytes. A 150-byte source ends the loop at 101,
    // which verified then refuses; a 100-byte one stops at end of file with 100.
    int64_t room = std::min<int64_t>(static_cast<int64_t>(buffer.size()), size + 1 - kept);
    in.read(buffer.data(), room);
    out.write(buffer.data(), in.gcount());
    kept += in.gcount();
  }
  // Closing flushes the last bytes, so a full disk shows in the test that follows.
  out.close();
  if (!out) return NetResult<int64_t>::failed("无法写入下载的文件。");
  return NetResult<int64_t>::success(kept);
}

// Size and digest against the catalog's; the digest is read in pieces.
bool verified(const fs::path& file, int64_t size, const std::string& sha256) {
  int64_t got = -1;
  auto digest = sha256File(file, &got);
  // Only the catalog's digest is lowered, so sha256File has to return lowercase hex for a match.
  return digest && got == size && *digest == lowercase(sha256);
}

}  // namespace

// A catalog that cannot be read or decoded leaves addons_ as it was.
void DictStore::loadAddons() {
  fs::path catalog = services_.addonCatalog.value_or(
      platform::Bundle::main().contents() / "Resources" / "dicts.json");
  auto text = readFile(catalog, 1024 * 1024);
  if (!text) return;
  if (auto addons = decodeAddonCatalog(*text)) addons_ = std::move(*addons);
}

std::optional<Dict> DictStore::installed(const Addon& addon) const {
  for (const auto& d : dicts_)
    if (d.id == addon.id) return d;
  return std::nullopt;
}

void DictStore::setAddonEnabled(const Addon& addon, bool enabled) {
  // An add-on already in dicts_ is just switched. Otherwise only turning it on does anything, and
  // a second request during a download is ignored.
  if (auto dict = installed(addon)) {
    setEnabled(*dict, enabled);
    return;
  }
  if (!enabled || downloading_.count(addon.id)) return;
  if (!sharedDataDir_) {
    set(addonError_, std::optional<std::string>(kNoShared), "addonError");
    return;
  }
  // The id stays in downloading_ until finish in installAddon takes it out, whichever way the
  // install ends.
  auto ids = downloading_;
  ids.insert(addon.id);
  set(downloading_, std::move(ids), "downloading");
  set(addonError_, std::optional<std::string>(), "addonError");
  installAddon(addon);
}

// Fetches, checks and previews the file on a worker thread, then commits the preview's token from
// the main loop. sharedDataDir_ must be set, as setAddonEnabled makes sure before calling.
void DictStore::installAddon(Addon addon) {
  auto net = services_.network;
  auto core = services_.core;
  std::string user = userDataDir_.string(), shared = sharedDataDir_->string();
  fs::path root = services_.downloadDir.value_or(cacheRoot() / "zavo" / "dict-downloads");
  std::weak_ptr<DictStore*> weak = self_;
  std::thread([=] {
    // Download and verify, then preview; the folder goes on every path.
    std::optional<std::string> downloadError;
    CoreReply preview;
    auto folder = privateFolder(root);
    fs::path dir;
    if (!net) {
      downloadError = "网络不可用";
    } else if (!validURL(addon.url)) {
      downloadError = kIntegrityText;
    } else if (!folder) {
      downloadError = "无法创建下载目录";
    } else {
      dir = *folder / ("zavo-dict-" + upperUUID());
      std::error_code ec;
      fs::create_directory(dir, ec);
      if (ec) {
        downloadError = ec.message();
        // Cleared so that the cleanup below leaves a folder alone that was not made here.
        dir.clear();
      } else {
        fs::path file = dir / (addon.id + ".dict.yaml");
        std::string mirror = net->mirrorBase() + "blob/" + lowercase(addon.sha256);
        // The add-ons the program ships in its shared data install from there when they are
        // the catalog's files; anything else is downloaded.
        fs::path shipped = fs::path(shared) / "cn_dicts" / (addon.id + ".dict.yaml");
        NetResult<int64_t> got;
        // A link in place of the shipped file is not followed, and the copy must match the
        // catalog's size and digest; an outdated shipped file therefore falls through to the
        // download.
        if (fs::is_regular_file(fs::symlink_status(shipped, ec)) &&
            copyLocal(shipped, file, addon.size).ok() && verified(file, addon.size, addon.sha256))
          got = NetResult<int64_t>::success(addon.size);
        else
          got = fetchFile(*net, net->orderedResourceURLs(addon.url, mirror), file, addon.size);
        if (!got.ok()) downloadError = got.error.description;
        else if (!verified(file, addon.size, addon.sha256)) downloadError = kIntegrityText;
        else preview = runPreview(*core, user, shared, file.string());
      }
    }
    // The file can go now: commit works from the token in the preview, not from the path.
    if (!dir.empty()) removeAll(dir);
    platform::main_loop().post([weak, addon, downloadError, preview] {
      auto self = weak.lock();
      if (!self || !*self) return;
      DictStore& s = **self;
      // Takes the id out of downloading_. It locks the store again by itself because its last use
      // comes from mutate's callback, when the store may be gone.
      auto finish = [weak, id = addon.id] {
        auto self = weak.lock();
        if (!self || !*self) return;
        auto ids = (*self)->downloading_;
        ids.erase(id);
        (*self)->set((*self)->downloading_, std::move(ids), "downloading");
      };
      if (downloadError) {
        s.set(s.addonError_,
              std::optional<std::string>("下载" + addon.title + "失败：" + *downloadError),
              "addonError");
        finish();
        return;
      }
      auto p = preview.status == 0 ? decodePreview(preview.text) : std::nullopt;
      if (!p) {
        s.set(s.addonError_,
              std::optional<std::string>(failure(preview.status, preview.text, "无法读取下载的词库")),
              "addonError");
        finish();
        return;
      }
      // Looked at again on the main thread, since the worker's copy of the folder dates from
      // before the download.
      if (!s.sharedDataDir_) {
        finish();
        return;
      }
      // installed finds the dictionary later by this id. A weight of preserve commits as source,
      // any other as supplement.
      nlohmann::json options = {{"id", addon.id},
                                {"name", addon.title},
                                {"enabled", true},
                                {"mode", addon.weight == "preserve" ? "source" : "supplement"}};
      std::string shared = s.sharedDataDir_->string(), token = p->token, text = json(options);
      auto core = s.services_.core;
      // The lambda owns its strings, so the c_str pointers hold whenever mutate runs it. finish is
      // called whether or not the commit worked.
      s.mutate(
          [core, shared, token, text](const char* user, char** out) {
            return core->commit(user, shared.c_str(), token.c_str(), text.c_str(), out);
          },
          [finish](bool, const CoreReply&) { finish(); });
    });
  }).detach();
}

// ---- main dictionary pack

std::optional<fs::path> DictStore::locateSharedData() {
  // The running bundle comes first: for Contents/Helpers/ZavoSettings.app two steps up give
  // Contents, where SharedSupport is looked for. Installed copies follow in the order the platform
  // lists them.
  std::vector<fs::path> candidates;
  candidates.push_back(platform::Bundle::main().path().parent_path().parent_path() /
                       "SharedSupport");
  for (const auto& folder : platform::input_method_folders())
    candidates.push_back(folder / "Zavo.app" / "Contents" / "SharedSupport");
  for (const auto& c : candidates) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(c / "cn_dicts", ec))) return c;
  }
  return std::nullopt;
}

void DictStore::refreshPackStatus() {
  if (!sharedDataDir_) return;
  std::string user = userDataDir_.string(), shared = sharedDataDir_->string();
  auto& core = *services_.core;
  // Runs on the calling thread. A failed call or an undecodable reply keeps the last known status.
  CoreReply r = runCore(core, [&](char** out) { return core.packStatus(user.c_str(), shared.c_str(), out); });
  if (r.status != 0) return;
  if (auto status = decodePackStatus(r.text)) set(packStatus_, std::optional<PackStatus>(*status), "packStatus");
}

void DictStore::checkPackUpdate(bool quiet) {
  if (packBusy() || !packStatus_ || packStatus_->pack.empty()) return;
  setPackPhase(PackPhase::checking);
  set(packError_, std::optional<std::string>(), "packError");
  // Copied here so the worker compares against the commit known at the start and never reads the
  // store.
  PackStatus status = *packStatus_;
  auto net = services_.network;
  GitHubHosts hosts = services_.hosts;
  int64_t now = services_.unixTime();
  std::weak_ptr<DictStore*> weak = self_;
  std::thread([=] {
    NetResult<std::optional<RemotePack>> outcome{std::nullopt, {"网络不可用", false}};
    if (net) {
      PackCatalog catalog(*net, hosts, now);
      outcome = catalog.fetchRemotePack(status.pack);
      // Two levels: ok says the question was answered, the inner optional whether a pack is on
      // offer. A pack that is not newer becomes ok with nothing inside.
      if (outcome.ok() && *outcome.value) {
        auto newer = catalog.isNewer(**outcome.value, status.commit);
        if (!newer.ok()) outcome = {std::nullopt, newer.error};
        else if (!*newer.value) outcome = NetResult<std::optional<RemotePack>>::success(std::nullopt);
      }
    }
    platform::main_loop().post([weak, outcome, quiet] {
      auto self = weak.lock();
      if (!self || !*self) return;
      DictStore& s = **self;
      if (!outcome.ok()) {
        s.setPackPhase(PackPhase::idle);
        if (!quiet)
          s.set(s.packError_, std::optional<std::string>("检查更新失败：" + outcome.error.description),
                "packError");
        return;
      }
      // Also clears an earlier offer when nothing newer was found; after a failed check that offer
      // stays.
      s.set(s.packUpdate_, *outcome.value, "packUpdate");
      // An offer, or a quiet check without one, ends idle; only a check that is not quiet and
      // finds nothing ends in upToDate.
      s.setPackPhase((*outcome.value || quiet) ? PackPhase::idle : PackPhase::upToDate);
    });
  }).detach();
}

namespace {

// Atomic because downloadPack reads it on a worker thread. File URLs are refused until it is
// turned on.
std::atomic<bool> g_localPackFiles{false};

}  // namespace

void DictStore::allowLocalPackFiles(bool on) { g_localPackFiles.store(on); }
bool DictStore::localPackFilesAllowed() { return g_localPackFiles.load(); }

// Leaves the unpacked folder at into/pack and removes the archive on every path after the
// download. The folder given as into belongs to the caller, who has to delete it.
NetResult<fs::path> DictStore::downloadPack(const RemotePack& entry, const fs::path& into,
                                            DictNetwork* network) {
  using R = NetResult<fs::path>;
  QUrl url(QString::fromStdString(entry.url), QUrl::StrictMode);
  const bool local = url.isValid() && url.isLocalFile();
  if (local && !localPackFilesAllowed()) return R::failed("不接受本地文件地址");
  if (!local && !validURL(entry.url)) return R::failed(kIntegrityText);
  // Owns the default network for the length of this call; a network passed in is only borrowed.
  std::shared_ptr<DictNetwork> standard;
  if (!local && !network) {
    standard = HttpDictNetwork::standard();
    network = standard.get();
  }
  std::error_code ec;
  fs::create_directories(into, ec);
  if (ec) return R::failed(ec.message());
  fs::path archive = into / "pack.zip";
  NetResult<int64_t> got;
  if (local) {
    got = copyLocal(url.toLocalFile().toStdString(), archive, entry.size);
  } else {
    std::string mirror = network->mirrorBase() + "blob/" + lowercase(entry.sha256);
    got = fetchFile(*network, network->orderedResourceURLs(entry.url, mirror), archive, entry.size);
  }
  if (!got.ok()) {
    fs::remove(archive, ec);
    return {std::nullopt, got.error};
  }
  // Nothing is unpacked until size and digest match the catalog.
  if (!verified(archive, entry.size, entry.sha256)) {
    fs::remove(archive, ec);
    return R::failed(kIntegrityText);
  }
  fs::path pack = into / "pack";
  std::string why;
  if (!safeUnzip(archive, pack, &why)) {
    fs::remove(archive, ec);
    // Unzipping may have stopped halfway, so what it wrote goes too.
    fs::remove_all(pack, ec);
    return R::failed(kIntegrityText);
  }
  fs::remove(archive, ec);
  return R::success(pack);
}

void DictStore::updatePack() {
  if (!packUpdate_ || !packStatus_ || packBusy() || !sharedDataDir_) return;
  setPackPhase(PackPhase::downloading);
  set(packError_, std::optional<std::string>(), "packError");
  // Only the id of this offer is used later; the worker asks the catalog again and installs what
  // it finds then.
  RemotePack offer = *packUpdate_;
  PackStatus status = *packStatus_;
  std::string user = userDataDir_.string(), shared = sharedDataDir_->string();
  auto net = services_.network;
  auto core = services_.core;
  GitHubHosts hosts = services_.hosts;
  int64_t now = services_.unixTime();
  std::weak_ptr<DictStore*> weak = self_;
  // A fresh name for each run; the worker removes the folder whatever the outcome.
  fs::path work = userDataDir_ / (".dict-pack-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString());
  std::thread([=] {
    // Starting at failed lets the error branches set just the text. installed means packInstall
    // was called, not that it succeeded; install.status decides that on the main loop.
    enum class End { upToDate, failed, installed } end = End::failed;
    std::string error;
    CoreReply install;
    if (!net) {
      error = "网络不可用";
    } else {
      PackCatalog catalog(*net, hosts, now);
      auto fresh = catalog.fetchRemotePack(offer.id);
      if (!fresh.ok()) {
        error = fresh.error.description;
      } else if (!*fresh.value) {
        end = End::upToDate;
      } else {
        auto newer = catalog.isNewer(**fresh.value, status.commit);
        if (!newer.ok()) {
          error = newer.error.description;
        } else if (!*newer.value) {
          end = End::upToDate;
        } else {
          auto pack = downloadPack(**fresh.value, work, net.get());
          if (!pack.ok()) {
            error = pack.error.description;
          } else {
            // The phase belongs to the store, so the worker posts this change to the main loop
            // instead of making it.
            platform::main_loop().post([weak] {
              auto self = weak.lock();
              if (self && *self) (*self)->setPackPhase(PackPhase::installing);
            });
            install = runCore(*core, [&](char** out) {
              return core->packInstall(user.c_str(), shared.c_str(), pack.value->c_str(), out);
            });
            end = End::installed;
          }
        }
      }
    }
    removeAll(work);
    platform::main_loop().post([weak, end, error, install] {
      auto self = weak.lock();
      if (!self || !*self) return;
      DictStore& s = **self;
      if (end == End::upToDate) {
        s.set(s.packUpdate_, std::optional<RemotePack>(), "packUpdate");
        s.setPackPhase(PackPhase::upToDate);
        return;
      }
      // The phase is reset before the result is looked at. On either failure below packUpdate_
      // stays set, so the offer is still there for another updatePack.
      s.setPackPhase(PackPhase::idle);
      if (end == End::failed) {
        s.set(s.packError_, std::optional<std::string>("更新白霜词库失败：" + error), "packError");
        return;
      }
      // A finished install replies with the pack's new status, so a reply that does not decode
      // counts as a failure even with status 0.
      auto next = install.status == 0 ? decodePackStatus(install.text) : std::nullopt;
      if (!next) {
        s.set(s.packError_,
              std::optional<std::string>(failure(install.status, install.text, "更新白霜词库失败")),
              "packError");
        return;
      }
      s.set(s.packStatus_, next, "packStatus");
      s.set(s.packUpdate_, std::optional<RemotePack>(), "packUpdate");
      s.refresh();
      if (s.notifiesInputMethod_) {
        Notifications::post(SettingsBridge::deployNotification);
        s.watchBuild();
      }
    });
  }).detach();
}

}  // namespace zavo::settings::dicts
