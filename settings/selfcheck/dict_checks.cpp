/*
 * Runs two end-to-end checks on real files below a work directory and throws at the first
 * mismatch. The first zips a tiny pack, downloads it through DictStore, installs it through the
 * core and reads the resulting files. The second takes one word list through preview, commit,
 * review, mode change, disabling and removal on a single store. Its steps build on the state left
 * by the step before, so their order matters, and settle() stands between a change made on the
 * worker and the tests of its result.
 */
#include "settings/selfcheck/dict_checks.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/runtime/loop.h"
#include "platform/runtime/qt_loop.h"
#include "settings/dicts/dict_catalog.h"
#include "settings/dicts/dict_store.h"
#include "settings/dicts/dict_transfer.h"
#include "settings/selfcheck/self_check.h"
#include "settings/store/settings_bridge.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;
using namespace dicts;

namespace {

// Local pack archives are taken only while the check runs.
struct LocalPackFiles {
  // Initialized before the constructor body runs, so it holds the setting from before the switch.
  // If local files were already allowed, they stay allowed afterwards.
  bool before = DictStore::localPackFilesAllowed();
  LocalPackFiles() { DictStore::allowLocalPackFiles(true); }
  ~LocalPackFiles() { DictStore::allowLocalPackFiles(before); }
};

[[noreturn]] void packFailure(const std::string& message) { throw CheckFailure("ZavoSettings", message); }

// One download on a thread of its own while this one waits.
NetResult<fs::path> download(const RemotePack& pack, const fs::path& staging) {
  // get() blocks until the download ends, which keeps the captured references valid, and rethrows
  // here whatever the thread threw.
  return std::async(std::launch::async, [&] { return DictStore::downloadPack(pack, staging); }).get();
}

// Turns an empty result into an exception, so callers can search the text straight away.
std::string readText(const fs::path& file) {
  auto text = readFile(file, 64 * 1024 * 1024);
  if (!text) throw FileError("cannot read " + file.string());
  return *text;
}

}  // namespace

void checkDictPackUpdate(const fs::path& work) {
  const fs::path dir = work / "dict-pack-check";
  removeQuietly(dir);
  RemovedAtEnd cleanup{dir};
  // The destructor also runs when packFailure() throws, so a failed check does not leave the
  // setting switched on.
  LocalPackFiles allowed;
  const fs::path shared = dir / "shared", user = dir / "user", src = dir / "src",
                 pack = src / "cn_dicts_frost", archive = dir / "frost.zip",
                 staging = dir / "staging";
  for (const fs::path& d : {shared, user, pack}) ensureDirectory(d);
  // The shared directory carries the old commit and the archive the new one, so newCommit in the
  // install reply cannot come from the shared lock file.
  const std::string oldCommit(40, 'a'), newCommit(40, 'b');
  writeFileAtomically(shared / "dict_pack.lock", "pack\tfrost\ncommit\t" + oldCommit + "\n");
  writeFileAtomically(shared / "zavo_pack.yaml", "patch:\n  schema/name: 白霜\n");
  writeFileAtomically(pack / "pack.main.yaml",
                      "---\nname: zavo\nimport_tables:\n  - cn_dicts_frost/base\n...\n");
  writeFileAtomically(pack / "pack.lock", "pack\tfrost\ncommit\t" + newCommit + "\n");
  writeFileAtomically(pack / "base.dict.yaml", "---\nname: base\n...\n你好\tni hao\t1\n");

  // The contents of "src", entries below "cn_dicts_frost/", as the pack's author zips them.
  QProcess zip;
  zip.setWorkingDirectory(QString::fromStdString(src.string()));
  zip.start("/usr/bin/zip", {"-q", "-r", QString::fromStdString(archive.string()), "."});
  if (!zip.waitForStarted(-1)) throw FileError("cannot start /usr/bin/zip: " + zip.errorString().toStdString());
  // No time limit: the archive must be finished before its digest and size are taken.
  zip.waitForFinished(-1);
  int64_t size = 0;
  // Fills size as well, which goes into the pack record below.
  const auto digest = sha256File(archive, &size);
  if (!digest) throw FileError("cannot read " + archive.string());

  const GitHubHosts hosts;
  const std::string repo = hosts.web + "/zavo-check/frost-pack.git";
  // The first address must lose its host and ".git" and give "zavo-check/frost-pack". A path with
  // ".." and an address on another host must both give no value.
  if (PackCatalog::githubSlug(repo, hosts) != std::optional<std::string>("zavo-check/frost-pack") ||
      PackCatalog::githubSlug(hosts.web + "/a/../b.git", hosts) ||
      PackCatalog::githubSlug("https://example.com/a/b.git", hosts))
    packFailure("repo slug");

  // The path is made absolute first, since a file URL built from a relative path would not point
  // to the archive.
  RemotePack record{"frost", repo, newCommit,
                    QUrl::fromLocalFile(QString::fromStdString(fs::absolute(archive).string()))
                        .toString()
                        .toStdString(),
                    std::string(64, '0'), size};
  // This download must fail. The next one differs only in the digest, so its success shows that
  // the digest made the difference.
  if (download(record, staging).ok()) packFailure("bad checksum accepted");
  // Clears anything the refused download left, so the second one starts with no staging directory.
  removeQuietly(staging);

  record.sha256 = *digest;
  const auto unpacked = download(record, staging);
  if (!unpacked.ok()) throw std::runtime_error(unpacked.error.description);

  const auto core = DictCoreCalls::standard();
  // These strings outlive the call, which keeps the c_str() pointers valid while the core runs.
  const std::string u = user.string(), s = shared.string(), p = unpacked.value->string();
  const CoreReply installed = runCore(*core, [&](char** out) {
    return core->packInstall(u.c_str(), s.c_str(), p.c_str(), out);
  });
  // Status 0 alone is not enough: the reply must also report a download and name the new commit.
  if (installed.status != 0 || installed.text.find("\"downloaded\":true") == std::string::npos ||
      installed.text.find(newCommit) == std::string::npos)
    packFailure("install failed: " + std::to_string(installed.status) + " " + installed.text);

  // rfind with position 0 tests only the start of the text. The pack's main file says "name: zavo"
  // and the shared zavo_pack.yaml has no lexicon_dir, so plain copies of either would not pass.
  if (readText(user / "rime_ice.dict.yaml").rfind("---\nname: rime_ice\n", 0) != 0 ||
      readText(user / "zavo_pack.yaml").find("lexicon_dir: cn_dicts_frost") == std::string::npos ||
      !fs::exists(user / "cn_dicts_frost" / "base.dict.yaml"))
    packFailure("installed files are wrong");
}

namespace {

[[noreturn]] void fail(const std::string& message) { throw CheckFailure("ZavoSettings", "dicts: " + message); }

std::string storeError(const DictStore& store) { return store.error().value_or("-"); }

std::string countsText(const Counts& c) {
  std::ostringstream o;
  o << "Counts(total: " << c.total << ", with_reading: " << c.with_reading
    << ", from_file: " << c.from_file << ", inferred: " << c.inferred
    << ", low_confidence: " << c.low_confidence << ", no_reading: " << c.no_reading
    << ", bad_file_reading: " << c.bad_file_reading << ", ai_limited: " << c.ai_limited
    << ", dup_main: " << c.dup_main << ", certain: " << c.certain << ")";
  return o.str();
}

// "nil" stands for a missing build as well as for a missing user entry count, so failure messages
// can show both.
std::string buildText(const std::optional<Build>& b) {
  if (!b) return "nil";
  std::ostringstream o;
  o << "Build(state: \"" << b->state << "\", last: \"" << b->last << "\", message: \""
    << b->message << "\", time: " << b->time << ", active_entries: " << b->active_entries
    << ", active_user_entries: "
    << (b->active_user_entries ? std::to_string(*b->active_user_entries) : std::string("nil"))
    << ", next_entries: " << b->next_entries << ", compose_error: \"" << b->compose_error
    << "\")";
  return o.str();
}

std::string quotedList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    // The text starts as "[", so its length exceeds 1 only after the first item. Two items a and b
    // give ["a", "b"], and an empty list gives [].
    if (out.size() > 1) out += ", ";
    out += "\"" + item + "\"";
  }
  return out + "]";
}

// The store applies its changes on a worker and lands them through the main loop: run the loop
// until the change in progress has landed.
void settle(const DictStore& store) {
  // A steady clock keeps the limit unaffected by changes to the system time. When two minutes
  // pass, the function just returns, and the caller's next test judges the state.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (store.changing() && std::chrono::steady_clock::now() < deadline) {
    QEventLoop loop;
    // Ends the inner loop after about 20 ms so that changing() is read again. Results posted to
    // the main loop are delivered inside exec().
    QTimer::singleShot(20, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

// The mode runs before the window sets the program's main loop.
void ensureMainLoop() {
  // Static, because the pointer handed over must stay valid after this function returns. A main
  // loop that is already set is kept.
  static platform::QtMainLoop loop;
  if (!platform::has_main_loop()) platform::set_main_loop(&loop);
}

}  // namespace

void checkDictStore(const fs::path& work) {
  const fs::path dir = work / "dicts-user";
  removeQuietly(dir);
  ensureDirectory(dir);
  const auto shared = DictStore::locateSharedData();
  if (!shared) fail("SharedSupport with cn_dicts not found next to the settings app");

  const fs::path list = dir / "测试词表.txt";
  // Four words, of which only the first has a reading. The preview must therefore report total 4
  // and from_file 1, with 还乐 as the one low-confidence word and the other three certain.
  writeFileAtomically(list, "星宫荔枝\txing gong li zhi\n野兽先辈\n重庆火锅\n还乐\n");
  // Must come before the store's first change, whose result arrives through the main loop.
  ensureMainLoop();
  DictStore store(dir, *shared);

  std::vector<std::string> ids;
  for (const Addon& a : store.addons()) ids.push_back(a.id);
  // Compared as sets, so the order of the catalog does not matter.
  if (std::set<std::string>(ids.begin(), ids.end()) != std::set<std::string>{"moegirl", "colloquial"})
    fail("addon catalog " + quotedList(ids));
  for (const Addon& a : store.addons())
    if (a.sha256.size() != 64 || a.size < 1 || a.url.rfind("https://", 0) != 0)
      fail("addon catalog fields");

  store.setNotifiesInputMethod(false);
  if (!store.dicts().empty() || store.error()) fail("fresh directory is not empty");

  const CoreReply reply =
      DictStore::runPreview(*DictCoreCalls::standard(), dir.string(), shared->string(), list.string());
  std::optional<Preview> preview = reply.status == 0 ? decodePreview(reply.text) : std::nullopt;
  if (!preview) fail("preview failed: " + failure(reply.status, reply.text, "无法读取这个文件"));
  // The name is set here from the file name without its extension: "测试词表.txt" gives "测试词表".
  preview->name = list.stem().string();
  store.setPreview(preview);
  // Used only up to the commit, after which the store must no longer have a preview.
  const Counts& counts = store.preview()->counts;
  if (counts.total != 4 || counts.from_file != 1) fail("preview counts " + countsText(counts));
  if (counts.low_confidence != 1 || counts.certain != 3) fail("pending counts " + countsText(counts));
  if (store.preview()->name != "测试词表") fail("preview name " + store.preview()->name);

  store.commitPreview("自检词库", "supplement", "review");
  settle(store);
  if (store.preview() || store.error()) fail("commit failed: " + storeError(store));
  // Looks the entry up afresh on each call, because a pointer into the list may not survive a
  // change. It is null unless exactly one dictionary is listed, so the tests check it before
  // reading through it.
  auto only = [&]() -> const Dict* { return store.dicts().size() == 1 ? &store.dicts()[0] : nullptr; };
  if (!only() || !only()->enabled || only()->name != "自检词库") fail("list after commit");
  // Committing with a low-confidence word left must open the review on that same dictionary by
  // itself.
  if (only()->pending != "skip" || only()->counts.low_confidence != 1 || !store.reviewing() ||
      store.reviewing()->id != only()->id)
    fail("review not opened");
  std::vector<std::string> words;
  for (const Entry& e : store.reviewEntries()) words.push_back(e.word);
  if (words != std::vector<std::string>{"还乐"}) fail("review entries " + quotedList(words));

  // A copy, since the accepted reading below takes the entry out of the review list.
  const Entry entry = store.reviewEntries().front();
  // The bad reading comes first, while the entry is still listed. The good one then shows that a
  // refusal leaves the entry open to correction.
  if (store.setReading(entry, "qqqq")) fail("invalid reading accepted");
  if (!store.setReading(entry, "huan le")) fail("valid reading rejected: " + storeError(store));
  if (!store.reviewEntries().empty() || store.reviewMatched() != 0) fail("fixed entry still listed");

  store.finishReview();
  settle(store);
  // "skip" may remain only when no low-confidence word is left to skip.
  if (store.reviewing() || !only() ||
      (only()->pending == "skip" && only()->counts.low_confidence != 0))
    fail("review not finished");

  bool addonListed = false;
  for (const Dict& d : store.dicts())
    for (const Addon& a : store.addons()) addonListed = addonListed || a.id == d.id;
  // The list made from the file must count as imported, and no listed dictionary may share an id
  // with an add-on.
  if (store.imported().size() != 1 || addonListed) fail("imported filter");

  const auto& build = store.build();
  // The enabled dictionary must already count towards the next build, which is still waiting.
  if (!build || build->next_entries < 1 || build->state != "waiting")
    fail("build after commit " + buildText(build));

  if (!only()) fail("mode not changed");
  store.setMode(*only(), "common");
  settle(store);
  if (!only() || only()->mode != "common") fail("mode not changed");
  store.setEnabled(*only(), false);
  settle(store);
  // A disabled dictionary stays listed but adds nothing, so next_entries falls to 0.
  if (!only() || only()->enabled || !store.build() || store.build()->next_entries != 0)
    fail("disable not applied");
  store.remove(*only());
  settle(store);
  if (!store.dicts().empty() || store.error()) fail("delete failed");
  // Reached only on success. A failed check throws earlier and leaves the files, which the next
  // run removes at its start.
  removeQuietly(dir);
}

}  // namespace zavo::settings::selfcheck
