// Add-ons and the main dictionary pack over a scripted network and core: verification,
// cleanup, the catalog's rules and the check and update phases.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <random>

#include "settings/dicts/dict_catalog.h"
#include "settings/dicts/dict_store.h"
#include "settings/dicts/dict_transfer.h"
#include "settings/dicts/tests/dicts_support.h"
#include "settings/dicts/tests/fake_network.h"
#include "settings/store/services.h"
#include "settings/tests/support.h"

namespace zavo::settings::dicts {
namespace {

namespace fs = std::filesystem;
using test::FakeCore;
using test::FakeNetwork;
using test::pump;

const std::string kOld = std::string(40, '1');
const std::string kNew = std::string(40, '2');
const char* kPackURL = "https://github.com/morveth/zavo-dicts/releases/download/v2/pack.zip";
const char* kRepo = "https://github.com/morveth/zavo-dicts.git";

// sha256File takes a path, so the bytes go through a file in a temporary folder that lasts only
// for this call.
std::string digestOf(const std::string& bytes) {
  settings::test::TempDir dir;
  settings::test::writeText(dir / "f", bytes);
  return *sha256File(dir / "f");
}

// The shape of GitHub's commit list with a single entry. Only the id and the committer date are
// filled in.
std::string commitsJSON(const std::string& sha, const std::string& date) {
  return R"([{"sha":")" + sha + R"(","commit":{"committer":{"date":")" + date + R"("}}}])";
}

// Each test scripts the core's answers and the network's bodies first, then builds the store with
// make() and drives it by pumping the loop. What the store did is read back from the calls and
// requests that the two fakes recorded.
class PackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::loop();
    // Commit dates are remembered beyond one catalog object. Without this reset, a date learnt in
    // an earlier test would change the request counts that later tests check.
    PackCatalog::forgetDatesForTesting();
    Notifications::setPoster([](const std::string&, const std::string&) { return true; });
    core.answer("list", 0, test::listJSON({}).c_str());
    core.answer("packStatus", 0,
                (R"({"pack":"main","commit":")" + kOld + R"(","bundled_commit":")" + kOld +
                 R"(","downloaded":false})")
                    .c_str());
    net = std::make_shared<FakeNetwork>();
    fs::create_directories(dir.path / "shared" / "cn_dicts");
  }
  void TearDown() override {
    // The order matters: destroy the store, let queued callbacks run, and only then compare the
    // counts. Strings still held by the store or by a pending callback would otherwise look like
    // leaks. Each string the core handed out must have been freed by now.
    store.reset();
    pump([] { return false; }, 20);
    EXPECT_EQ(core.handedOut.load(), core.freed.load());
    Notifications::setPoster(nullptr);
  }
  // Builds a fresh store and replaces the previous one, so references from an earlier call are
  // dead after it. An empty argument writes an empty catalog object, which offers no add-ons.
  DictStore& make(const std::string& addons = "") {
    DictStoreServices services;
    services.core = core.table();
    services.network = net;
    services.clock = [] { return test::loop().now(); };
    services.downloadDir = dir.path / "downloads";
    settings::test::writeText(dir / "addons.json", addons.empty() ? "{}" : addons);
    services.addonCatalog = dir / "addons.json";
    store = std::make_unique<DictStore>(dir.path / "user", dir.path / "shared", services);
    return *store;
  }
  // A pack archive of a little more than 1 MiB, its catalog and the two commit dates.
  std::string offerPack(int extraBytes = 0, const std::string& newDate = "2025-01-03T00:00:00Z") {
    fs::path src = dir.path / "packsrc";
    fs::create_directories(src / "cn_dicts");
    // 1100 * 1024 is 1,126,400 bytes, above the 1,048,576 that a catalog entry must have at least.
    // The noise is stored uncompressed, so the archive can't shrink below that, and the fixed seed
    // gives the same content on each run.
    std::string noise(1100 * 1024, '\0');
    std::mt19937 rng(7);
    for (char& c : noise) c = static_cast<char>(rng());
    settings::test::writeText(src / "cn_dicts" / "base.dict.yaml", noise);
    fs::path zip = dir.path / "pack.zip";
    // zip adds to an archive that already exists, so an old one has to go first.
    fs::remove(zip);
    // Changing into the source folder keeps the entry names relative, starting at cn_dicts.
    std::string cmd = "cd '" + src.string() + "' && zip -q -0 -r '" + zip.string() + "' cn_dicts";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::string archive = settings::test::readText(zip);
    // Digest and size describe the archive alone. The extra bytes are added only to the served
    // body, so any value above zero makes the download longer than its record says.
    std::string digest = digestOf(archive);
    net->serve(kPackURL, archive + std::string(static_cast<size_t>(extraBytes), 'x'));
    net->serve(GitHubHosts().catalogURL(),
               R"({"packs":[{"id":"main","repo":")" + std::string(kRepo) + R"(","commit":")" + kNew +
                   R"(","url":")" + kPackURL + R"(","sha256":")" + digest + R"(","size":)" +
                   std::to_string(archive.size()) + "}]}");
    std::string api = GitHubHosts().api + "/repos/morveth/zavo-dicts/commits?sha=";
    // The installed commit is dated 2 January. The default date of the new one is a day later and
    // makes it an update; a test that passes an earlier date gets an offer that is no update.
    net->serve(api + kOld + "&per_page=1", commitsJSON(kOld, "2025-01-02T00:00:00Z"));
    net->serve(api + kNew + "&per_page=1", commitsJSON(kNew, newDate));
    return archive;
  }
  // Waits for both flags, since a pack check or update and a dictionary change are reported
  // separately. Returns false if the time runs out first.
  bool settled() {
    return pump([&] { return !store->packBusy() && !store->changing(); });
  }
  // Counts entries whose names start with the prefix. The error code keeps a missing folder from
  // throwing: it simply counts as zero.
  size_t leftovers(const fs::path& root, const std::string& prefix) {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec))
      if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
  }

  // The store is declared last and so destroyed first, before the network and the core it uses.
  settings::test::TempDir dir;
  FakeCore core;
  std::shared_ptr<FakeNetwork> net;
  std::unique_ptr<DictStore> store;
};

// The same outcome, nothing newer, is shown in two ways: a quiet check goes back to idle, and one
// the user asked for says upToDate. An offer with a different commit but an older date is not an
// update.
TEST_F(PackTest, QuietCheckStaysIdleTheButtonSaysUpToDate) {
  offerPack(0, "2025-01-01T00:00:00Z");  // a day older than the installed commit
  DictStore& s = make();
  s.refreshPackStatus();
  ASSERT_TRUE(s.packStatus());
  s.checkPackUpdate(true);
  EXPECT_EQ(s.packPhase(), PackPhase::checking);
  s.updatePack();  // ignored while checking
  ASSERT_TRUE(settled());
  EXPECT_EQ(s.packPhase(), PackPhase::idle);
  EXPECT_FALSE(s.packUpdate());
  s.checkPackUpdate(false);
  ASSERT_TRUE(settled());
  EXPECT_EQ(s.packPhase(), PackPhase::upToDate);
  // The call to updatePack made during the check was dropped, not queued, so the archive was never
  // requested.
  EXPECT_EQ(net->count("pack.zip"), 0u);
  // Commit dates are remembered: the second check asked the catalog only.
  EXPECT_EQ(net->count("/commits?"), 2u);
}

// The installed commit is compared, not the bundled one: here the bundled commit is still kOld,
// yet the offer of kNew is up to date. With equal ids the dates can't change the result, so they
// are not fetched.
TEST_F(PackTest, EqualCommitsNeedNoDateLookup) {
  offerPack();
  core.answer("packStatus", 0,
              (R"({"pack":"main","commit":")" + kNew + R"(","bundled_commit":")" + kOld +
               R"(","downloaded":true})")
                  .c_str());
  DictStore& s = make();
  s.refreshPackStatus();
  s.checkPackUpdate(false);
  ASSERT_TRUE(settled());
  EXPECT_EQ(s.packPhase(), PackPhase::upToDate);
  EXPECT_EQ(net->count("/commits?"), 0u);
  EXPECT_EQ(net->count("mirror-date"), 0u);
}

// Both checks fail in the same way because no address answers. The quiet one leaves no error
// behind; the other one sets it.
TEST_F(PackTest, FailedCheckShowsOnlyWhenAsked) {
  DictStore& s = make();  // nothing served
  s.refreshPackStatus();
  s.checkPackUpdate(true);
  ASSERT_TRUE(settled());
  EXPECT_FALSE(s.packError());
  s.checkPackUpdate(false);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(s.packError());
  // Only the start of the message is compared, because the cause of the failure follows it.
  EXPECT_EQ(s.packError()->rfind("检查更新失败：", 0), 0u) << *s.packError();
}

TEST_F(PackTest, OversizedArchiveIsRefusedAndNothingStays) {
  // A single byte past the recorded size is enough for a refusal.
  offerPack(1);
  DictStore& s = make();
  s.refreshPackStatus();
  s.checkPackUpdate(true);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(s.packUpdate());
  s.updatePack();
  // The phase changes inside the call, before the loop runs, so a caller sees the download at
  // once.
  EXPECT_EQ(s.packPhase(), PackPhase::downloading);
  ASSERT_TRUE(settled());
  EXPECT_EQ(s.packError(), "更新白霜词库失败：文件校验没有通过，请重试");
  EXPECT_TRUE(s.packUpdate()) << "the offer stays";
  EXPECT_EQ(leftovers(dir.path / "user", ".dict-pack-"), 0u);
  // The size and digest are checked before the core is involved, so a refused archive never gets
  // as far as an install call.
  EXPECT_TRUE(core.calls("packInstall").empty());
}

// Runs two installs from one check. The core refuses the first, and the offer has to survive that,
// or the second updatePack would have nothing to install.
TEST_F(PackTest, InstallsAndReportsTheCoresAnswer) {
  offerPack();
  DictStore& s = make();
  s.refreshPackStatus();
  s.checkPackUpdate(true);
  ASSERT_TRUE(settled());
  ASSERT_TRUE(s.packUpdate());

  // The download itself succeeds here; status 6 with an error code comes from the core. The store
  // must show the words for that code instead of its general failure text.
  core.answer("packInstall", 6, R"({"error":"pack_not_bundled"})");
  s.updatePack();
  ASSERT_TRUE(settled());
  EXPECT_EQ(s.packError(), "这个词库包和内置主词库不是同一个");
  EXPECT_EQ(s.packPhase(), PackPhase::idle);
  EXPECT_TRUE(s.packUpdate());
  ASSERT_EQ(core.calls("packInstall").size(), 1u);
  // The third argument is the unpacked folder inside the staging folder. It was there for the
  // call, and the staging folder is removed afterwards although the install failed.
  fs::path unpacked = core.calls("packInstall")[0].args[2];
  EXPECT_EQ(unpacked.filename(), "pack");
  EXPECT_EQ(leftovers(dir.path / "user", ".dict-pack-"), 0u);

  // Success returns the new status in the same form as packStatus. The store takes it over: the
  // error and the offer are cleared, downloaded becomes true, and the watch on the following build
  // starts.
  core.answer("packInstall", 0,
              (R"({"pack":"main","commit":")" + kNew + R"(","bundled_commit":")" + kOld +
               R"(","downloaded":true})")
                  .c_str());
  s.updatePack();
  ASSERT_TRUE(settled());
  EXPECT_FALSE(s.packError());
  EXPECT_FALSE(s.packUpdate());
  ASSERT_TRUE(s.packStatus());
  EXPECT_TRUE(s.packStatus()->downloaded);
  EXPECT_TRUE(s.watching());
}

// The largest accepted catalog body is 262,143 bytes; at 262,144 it is refused.
TEST_F(PackTest, CatalogBodyLimit) {
  offerPack();
  DictStore& s = make();
  s.refreshPackStatus();
  PackCatalog catalog(*net, GitHubHosts(), 1);
  std::string body = R"({"packs":[]})";
  for (size_t size : {size_t(262143), size_t(262144)}) {
    // Eleven bytes of body, 8 for the key and opening quote, size - 21 letters and 2 to close add
    // up to size. The assertion below guards this sum, as an error of one byte would make the
    // limit check meaningless.
    std::string padded = body.substr(0, body.size() - 1) + ",\"pad\":\"" +
                         std::string(size - body.size() - 9, 'p') + "\"}";
    ASSERT_EQ(padded.size(), size);
    // Both hosts serve the same body. If only the first did, a fallback to the mirror could hide
    // or cause the result.
    net->serve(GitHubHosts().catalogURL(), padded);
    net->serve(net->mirror + "catalog/dicts.json", padded);
    auto r = catalog.fetchRemotePack("main");
    EXPECT_EQ(r.ok(), size == 262143) << size;
  }
}

// A small dictionary with a comment ahead of its header and one entry, whose word and reading are
// separated by a tab.
const char* kAddonBody = "# Rime dictionary\n---\nname: extra\n...\n佐沃\tzuo wo\n";

// A catalog with one add-on. Tests vary the digest, the size and the weight, which are the fields
// that decide whether the file is accepted and how it is imported.
std::string addonCatalog(const std::string& sha, int64_t size, const std::string& weight) {
  return R"({"addons":[{"id":"extra","title":"扩展词库","source":"S","license":"CC","url":"https://github.com/morveth/extra.dict.yaml","sha256":")" +
         sha + R"(","size":)" + std::to_string(size) + R"(,"weight":")" + weight + R"("}]})";
}

// Follows one add-on the whole way: download from the mirror, digest check, preview by the core,
// then a commit without any further step by the user.
TEST_F(PackTest, AddonInstallsThroughPreviewAndCommit) {
  std::string body = kAddonBody;
  std::string sha = digestOf(body);
  for (char& c : sha) c = static_cast<char>(std::toupper(c));
  // Only the mirror has it, under the lower-case digest.
  net->serve(net->mirror + "blob/" + lowercase(sha), body);
  DictStore& s = make(addonCatalog(sha, static_cast<int64_t>(body.size()), "preserve"));
  ASSERT_EQ(s.addons().size(), 1u);
  // The preview has to succeed, as the commit follows only from a preview the core accepted.
  core.answer("preview", 0,
              R"({"token":"t1","name":"extra","format":"rime_yaml","bad_lines":0,"dup_in_file":0,"counts":{"total":1,"with_reading":1,"from_file":1,"inferred":0,"low_confidence":0,"no_reading":0,"bad_file_reading":0,"ai_limited":0,"dup_main":0,"certain":1},"weights":{"supplement":1,"common":2},"samples":[]})");
  core.answer("commit", 0, (R"({"compose":"ok","dict":)" + test::dictJSON("extra", 5) + "}").c_str());
  s.setAddonEnabled(s.addons()[0], true);
  // While the add-on is downloading, a second switch-on is ignored; the single blob request below
  // shows it.
  s.setAddonEnabled(s.addons()[0], true);  // once is enough
  EXPECT_EQ(s.downloading().count("extra"), 1u);
  // Waits for the change as well as the download: the commit comes after the file has arrived, so
  // an empty download list alone doesn't mean the install is finished.
  ASSERT_TRUE(pump([&] { return s.downloading().empty() && !s.changing(); }));
  EXPECT_FALSE(s.addonError()) << *s.addonError();
  EXPECT_EQ(net->count("blob/"), 1u);
  ASSERT_EQ(core.calls("commit").size(), 1u);
  // The catalog's values are translated on the way to the core: weight "preserve" becomes mode
  // "source", and the title becomes the dictionary's name. The id stays, which is how the
  // installed dictionary is later matched to its add-on.
  EXPECT_EQ(core.calls("commit")[0].args[3],
            R"({"enabled":true,"id":"extra","mode":"source","name":"扩展词库"})");
  EXPECT_EQ(leftovers(dir.path / "downloads", "zavo-dict-"), 0u);
  struct stat st{};
  ASSERT_EQ(::stat((dir.path / "downloads").c_str(), &st), 0);
  // The mask drops the file type bits. What remains must be owner access only, so other users
  // can't read or replace a file between its check and its import.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The digest has the right form and the size matches the body, so the digest comparison alone
// causes the refusal. The core must not see the file at all.
TEST_F(PackTest, AddonDigestMismatchLeavesNothing) {
  std::string body = kAddonBody;
  net->serve("https://github.com/morveth/extra.dict.yaml", body);
  DictStore& s = make(addonCatalog(std::string(64, 'a'), static_cast<int64_t>(body.size()), ""));
  s.setAddonEnabled(s.addons()[0], true);
  ASSERT_TRUE(pump([&] { return s.downloading().empty(); }));
  EXPECT_EQ(s.addonError(), "下载扩展词库失败：文件校验没有通过，请重试");
  EXPECT_EQ(leftovers(dir.path / "downloads", "zavo-dict-"), 0u);
  EXPECT_TRUE(core.calls("preview").empty());
}

TEST_F(PackTest, AddonSwitchOffAndMissingSharedData) {
  // The core already lists a dictionary with the add-on's id, so the add-on counts as installed
  // from the start.
  core.answer("list", 0, test::listJSON({{"extra", 5}}).c_str());
  core.answer("update", 0, "{}");
  DictStore& s = make(addonCatalog(std::string(64, 'a'), 10, "supplement"));
  EXPECT_TRUE(s.imported().empty()) << "add-on dictionaries are listed apart";
  // Switching off only disables the installed dictionary through an update call. It neither
  // deletes it nor needs the network, so the made-up digest and size in the catalog don't matter.
  s.setAddonEnabled(s.addons()[0], false);
  ASSERT_TRUE(pump([&] { return !s.changing(); }));
  ASSERT_EQ(core.calls("update").size(), 1u);
  EXPECT_EQ(core.calls("update")[0].args[3], R"({"enabled":false})");
  EXPECT_TRUE(net->requests().empty());

  // With an empty list the add-on is not installed, so switching it on would need a download.
  core.answer("list", 0, test::listJSON({}).c_str());
  DictStoreServices services;
  services.core = core.table();
  services.addonCatalog = dir / "addons.json";
  // Without a shared data folder the request is refused inside the call: the error is there before
  // any loop turn and no download has begun.
  DictStore bare(dir.path / "user", std::nullopt, services);
  bare.setAddonEnabled(bare.addons()[0], true);
  EXPECT_EQ(bare.addonError(), "找不到 Zavo 内置词库，请先安装 Zavo 输入法。");
  EXPECT_TRUE(bare.downloading().empty());
}


// The shipped copy serves when it is the catalog's file; a copy that differs is downloaded.
TEST_F(PackTest, ShippedAddonInstallsFromSharedData) {
  std::string body = kAddonBody;
  std::string sha = digestOf(body);
  net->serve("https://github.com/morveth/extra.dict.yaml", body);
  core.answer("preview", 0,
              R"({"token":"t1","name":"extra","format":"rime_yaml","bad_lines":0,"dup_in_file":0,"counts":{"total":1,"with_reading":1,"from_file":1,"inferred":0,"low_confidence":0,"no_reading":0,"bad_file_reading":0,"ai_limited":0,"dup_main":0,"certain":1},"weights":{"supplement":1,"common":2},"samples":[]})");
  core.answer("commit", 0, (R"({"compose":"ok","dict":)" + test::dictJSON("extra", 5) + "}").c_str());
  const fs::path shipped = dir.path / "shared" / "cn_dicts" / "extra.dict.yaml";
  // Runs once with an exact copy and once with one that has a character added. Both rounds end in
  // an install; only the source of the bytes differs.
  for (const std::string& copy : {body, body + "改"}) {
    settings::test::writeText(shipped, copy);
    // Forgets the requests of the previous round, so the count below covers this copy alone. The
    // served body must remain, as the second round downloads it.
    net->clear();
    DictStore& s = make(addonCatalog(sha, static_cast<int64_t>(body.size()), ""));
    s.setAddonEnabled(s.addons()[0], true);
    ASSERT_TRUE(pump([&] { return s.downloading().empty() && !s.changing(); }));
    EXPECT_FALSE(s.addonError()) << *s.addonError();
    // The exact copy needs no request. The changed one fails the comparison and costs a single
    // download from the add-on's own address.
    EXPECT_EQ(net->requests().size(), copy == body ? 0u : 1u) << copy;
    EXPECT_EQ(settings::test::readText(shipped), copy) << "the shared data is only read";
    EXPECT_EQ(leftovers(dir.path / "downloads", "zavo-dict-"), 0u);
  }
  // One commit for each round, so the changed copy didn't stop the install.
  EXPECT_EQ(core.calls("commit").size(), 2u);
}

// A pack archive at a file address: refused unless local files are allowed (the self-check,
// tests), and then held to the record's size and digest like any download.
TEST_F(PackTest, PackFromAFileAddressOnlyWhereAllowed) {
  // Calls downloadPack directly, without a store or a catalog. The archive can therefore be tiny,
  // although a catalog entry below 1 MiB would be refused.
  fs::path src = dir.path / "src";
  fs::create_directories(src / "cn_dicts_frost");
  settings::test::writeText(src / "cn_dicts_frost" / "pack.lock", "pack\tfrost\n");
  fs::path zip = dir.path / "frost.zip";
  std::string cmd = "cd '" + src.string() + "' && zip -q -r '" + zip.string() + "' .";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  const std::string archive = settings::test::readText(zip);
  const std::string url = "file://" + zip.string();
  // Each of the first three cases breaks one condition: local files not allowed, a wrong digest, a
  // size one byte too small. The last meets them all and is the only one that unpacks.
  struct Case {
    bool allowed;
    std::string sha256;
    int64_t size;
    bool unpacks;
  } cases[] = {
      {false, digestOf(archive), static_cast<int64_t>(archive.size()), false},
      {true, std::string(64, '0'), static_cast<int64_t>(archive.size()), false},
      {true, digestOf(archive), static_cast<int64_t>(archive.size()) - 1, false},
      {true, digestOf(archive), static_cast<int64_t>(archive.size()), true},
  };
  // Local files must be off unless someone turns them on.
  ASSERT_FALSE(DictStore::localPackFilesAllowed());
  for (const Case& c : cases) {
    const fs::path staging = dir.path / "staging";
    // Starts each case with no staging folder, so files from an earlier case can't satisfy or
    // spoil the checks below.
    fs::remove_all(staging);
    DictStore::allowLocalPackFiles(c.allowed);
    auto r = DictStore::downloadPack({"frost", kRepo, kNew, url, c.sha256, c.size}, staging, net.get());
    // The switch belongs to the class, not to an object, so it is turned off right after the call
    // to keep it from reaching later cases and tests.
    DictStore::allowLocalPackFiles(false);
    EXPECT_EQ(r.ok(), c.unpacks) << c.allowed << " " << c.size << " " << r.error.description;
    // The archive is removed from staging after success as well as after failure.
    EXPECT_FALSE(fs::exists(staging / "pack.zip"));
    EXPECT_EQ(fs::exists(staging / "pack" / "cn_dicts_frost" / "pack.lock"), c.unpacks);
    if (!c.allowed) {
      EXPECT_EQ(r.error.description, "不接受本地文件地址");
    }
  }
  EXPECT_TRUE(net->requests().empty()) << "a file address never goes to the network";
}

// A pack archive is installed as its directory lists it, whatever the length of its comment: an
// ordinary one whole, and one whose entry is spanned by an unlisted one of its name before it
// as the listed bytes.
TEST_F(PackTest, APackIsInstalledAsItsDirectoryListsItWhateverItsComment) {
  // The two contents have the same length, so a mix-up can't be noticed by size. Only comparing
  // the text shows which entry was unpacked.
  const std::string lock = "pack\tfrost\n", good = "GOOD words", evil = "EVIL words";
  fs::path src = dir.path / "src";
  fs::create_directories(src / "cn_dicts_frost");
  settings::test::writeText(src / "cn_dicts_frost" / "pack.lock", lock);
  settings::test::writeText(src / "cn_dicts_frost" / "good.dict.yaml", good);
  const fs::path zip = dir.path / "made.zip";
  ASSERT_EQ(std::system(("cd '" + src.string() + "' && zip -q -r '" + zip.string() + "' .").c_str()), 0);
  const std::pair<const char*, std::string> packs[] = {
      {"ordinary", settings::test::readText(zip)},
      {"spanning", settings::test::spanningZip({{"cn_dicts_frost/pack.lock", lock, "", ""},
                                                {"cn_dicts_frost/good.dict.yaml", good, "", ""}},
                                               "cn_dicts_frost/good.dict.yaml", evil)},
  };
  for (const auto& [what, plain] : packs) {
    // A zip file ends with a 22-byte record followed by the comment, whose length is a 16-bit
    // field. At the maximum of 65,535 a reader has to look back 65,557 bytes to find that record.
    for (const size_t comment : {16384, 20000, 65535}) {
      // The comment is added before the digest and size are taken, so the archive matches its
      // record and the result depends on unpacking alone.
      const std::string archive = settings::test::withComment(plain, comment);
      const fs::path file = dir.path / "frost.zip", staging = dir.path / "staging";
      settings::test::writeText(file, archive);
      fs::remove_all(staging);
      DictStore::allowLocalPackFiles(true);
      auto r = DictStore::downloadPack({"frost", kRepo, kNew, "file://" + file.string(), digestOf(archive),
                                        static_cast<int64_t>(archive.size())},
                                       staging, net.get());
      DictStore::allowLocalPackFiles(false);
      EXPECT_TRUE(r.ok()) << what << ", " << comment << ": " << r.error.description;
      // Names and contents are collected and compared as a whole, so an extra file, a missing one
      // or wrong bytes all fail. If the folder doesn't exist, the error code leaves the map empty
      // and the comparison fails without an exception.
      std::map<std::string, std::string> installed;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(staging / "pack" / "cn_dicts_frost", ec))
        installed[entry.path().filename().string()] = settings::test::readText(entry.path());
      const std::map<std::string, std::string> listed = {{"good.dict.yaml", good}, {"pack.lock", lock}};
      EXPECT_EQ(installed, listed) << what << ", " << comment;
    }
  }
}

}  // namespace
}  // namespace zavo::settings::dicts
