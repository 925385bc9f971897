// The model catalog, installs, activation and removal, the asset locator and migration, on real
// files in temporary folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <string>

#include "core/services/models/assets.h"
#include "core/services/models/catalog.h"
#include "core/services/models/install.h"
#include "core/services/models/lumeric.h"
#include "core/services/models/migration.h"
#include "core/services/tests/temp_dir.h"

namespace zavo::input::models {
namespace {

using zavo::input::testing::TempDir;
namespace fs = std::filesystem;

// Keeps the four magic bytes as long as size is at least 4: gguf(100) is GGUF and 96 fill
// characters. Another fill gives a file of equal size with a different digest.
std::string gguf(size_t size, char fill = 'x') {
  std::string s = "GGUF";
  s.resize(size, fill);
  return s;
}

// Uses EXPECT_TRUE because the ASSERT macros return without a value and so cannot stand in a
// function that returns a string. The null third argument shows that the byte count is optional.
std::string hex_of(const std::string& path) {
  std::string h;
  EXPECT_TRUE(sha256_file(path, &h, nullptr));
  return h;
}

TEST(ModelDigest, EmptyFileAndBlocks) {
  TempDir d;
  d.write("e", "");
  std::string h;
  // Starts at 7 so that the zero checked below must have been written by the call.
  uint64_t n = 7;
  ASSERT_TRUE(sha256_file(d.file("e"), &h, &n));
  EXPECT_EQ(h, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(n, 0u);
  d.write("abc", "abc");
  EXPECT_EQ(hex_of(d.file("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_FALSE(sha256_file(d.file("missing"), &h, nullptr));
}

// Two kinds of fault are told apart: a catalog without a models array fails as a whole, while an
// unusable record or value inside the array is dropped or replaced and the rest is still read.
TEST(ModelCatalog, ReaderRules) {
  TempDir d;
  d.write("none.json", "{\"x\":[]}");
  d.write("nobracket.json", "{\"models\": 5}");
  std::vector<CatalogEntry> es;
  EXPECT_FALSE(parse_catalog(d.file("none.json"), &es));
  EXPECT_FALSE(parse_catalog(d.file("nobracket.json"), &es));
  // Five records, of which two survive. The second has no file, the third has a slash in its file
  // name and the fourth has ".." as its id. The last repeats the id "a" and is kept all the same;
  // the brace inside its nested string must not end the record early.
  d.write("c.json",
          "{\"models\":[{\"id\":\"a\",\"file\":\"a.gguf\",\"size\":\"12\",\"top_gate\":0.3,\"sha256\":\"ABCDEF\"},"
          "{\"id\":\"b\"},{\"id\":\"c\",\"file\":\"x/c\"},{\"id\":\"..\",\"file\":\"d\"},"
          "{\"id\":\"a\",\"file\":\"a2.gguf\",\"nested\":{\"k\":[1,{\"z\":\"}\"}]},\"size\":-3,\"vocab_size\":1e30}]}");
  ASSERT_TRUE(parse_catalog(d.file("c.json"), &es));
  ASSERT_EQ(es.size(), 2u);
  // A size given as a string is not converted: "12" reads as 0. In the same way the numeric
  // top_gate 0.3 reads as empty, since the gate is expected as a string.
  EXPECT_EQ(es[0].size, 0u);
  EXPECT_EQ(es[0].top_gate, "");
  // Digests are brought to lower case on reading, so later comparisons need not care about case.
  EXPECT_EQ(es[0].sha256, "abcdef");
  EXPECT_EQ(es[1].file, "a2.gguf");
  // Numbers are clamped to the unsigned range: -3 becomes 0 and 1e30 becomes UINT64_MAX.
  EXPECT_EQ(es[1].size, 0u);
  EXPECT_EQ(es[1].vocab_size, UINT64_MAX);
  std::string out;
  EXPECT_EQ(catalog_json(d.file("none.json"), d.path(), "", &out), 5u);
  d.write("empty.json", "{\"models\":[]}");
  // An empty models array is a valid catalog and lists nothing, in contrast to the status 5 for
  // the unreadable one above.
  ASSERT_EQ(catalog_json(d.file("empty.json"), "/m", "", &out), 0u);
  EXPECT_EQ(out, "{\"active_id\":\"\",\"models_dir\":\"/m\",\"models\":[]}");
}

// A catalog of one model with a vocabulary that must match, and staged files for it.
struct Catalog {
  // Declared first, so the folder exists before the paths are built from it.
  TempDir d;
  std::string catalog, models, state, staged, staged_vocab;
  Catalog() {
    models = d.file("models");
    state = d.file("state");
    // Only the state folder is created. The models folder is left out on purpose of the checks
    // below, which take its absence as proof that a refused install wrote nothing.
    fs::create_directories(state);
    d.write("staged.gguf", gguf(100));
    d.write("staged.txt", "vocab-v1");
    staged = d.file("staged.gguf");
    staged_vocab = d.file("staged.txt");
    catalog = d.file("models.json");
    // Written after the staged files because it contains their digests. The sizes match them too:
    // 100 bytes of model and 8 for "vocab-v1". The second record has neither size nor digest.
    d.write("models.json", "{\"models\":[{\"id\":\"m\",\"title\":\"M\",\"file\":\"m.gguf\",\"size\":100,"
                           "\"sha256\":\"" + hex_of(staged) + "\",\"vocab_size\":8,\"vocab_sha256\":\"" +
                           hex_of(staged_vocab) + "\",\"top_gate\":\"0.35\"},"
                           "{\"id\":\"loose\",\"file\":\"loose.gguf\"}]}");
  }
  // With the default empty st no state folder is passed, so the install leaves no active record in
  // state; tests that need an active model pass c.state.
  ZavoStatus install(std::string* err, const std::string& id = "m", const std::string& st = "") {
    return install_staged(catalog, id, staged, staged_vocab, models, st, err);
  }
};

TEST(ModelInstall, ChecksBeforeAnythingIsTouched) {
  Catalog c;
  std::string err;
  c.d.write("short.gguf", gguf(99));
  // The vocabulary path is empty too, yet the size is what gets reported: 99 bytes against 100 is
  // found first.
  EXPECT_EQ(install_staged(c.catalog, "m", c.d.file("short.gguf"), "", c.models, "", &err), 6u);
  EXPECT_EQ(err, "{\"code\":\"size_mismatch\",\"message\":\"模型文件大小与名录不符，已拒绝安装\"}");
  // The refusal came before the models folder was even created.
  EXPECT_FALSE(fs::exists(c.models));
  // Equal in size to the staged model, so only the digest can tell them apart.
  c.d.write("other.gguf", gguf(100, 'y'));
  EXPECT_EQ(install_staged(c.catalog, "m", c.d.file("other.gguf"), "", c.models, "", &err), 6u);
  EXPECT_NE(err.find("sha256_mismatch"), std::string::npos);
  // The right model, but the catalog records a vocabulary digest and no vocabulary was given.
  EXPECT_EQ(install_staged(c.catalog, "m", c.staged, "", c.models, "", &err), 6u);
  EXPECT_NE(err.find("vocab_required"), std::string::npos);
  // An unknown id gives 4, an empty catalog path 1 and a catalog file that cannot be read 5.
  EXPECT_EQ(install_staged(c.catalog, "zz", c.staged, "", c.models, "", &err), 4u);
  EXPECT_EQ(install_staged("", "m", c.staged, "", c.models, "", &err), 1u);
  EXPECT_EQ(err, "{\"code\":\"invalid_argument\",\"message\":\"缺少必要的模型安装参数\"}");
  EXPECT_EQ(install_staged(c.d.file("absent.json"), "m", c.staged, "", c.models, "", &err), 5u);
  // An entry without size or digest takes any readable file.
  EXPECT_EQ(install_staged(c.catalog, "loose", c.d.file("other.gguf"), "", c.models, "", &err), 0u);
}

// Follows one model through install, listing, reinstall and removal; the steps build on each
// other's files, so their order matters.
TEST(ModelInstall, FirstInstallActivatesAndSetsTheGate) {
  Catalog c;
  std::string err;
  ASSERT_EQ(c.install(&err, "m", c.state), 0u) << err;
  EXPECT_EQ(read_active_model_id(c.state), "m");
  // Compares the whole file, including its key order and final line break. The staged names are
  // gone: staged.txt has become m.vocab.txt beside m.gguf.
  EXPECT_EQ(c.d.read("state/zavo_active_model.json"),
            "{\"active_id\":\"m\",\"model_path\":\"" + c.models + "/m.gguf\",\"vocab_path\":\"" +
                c.models + "/m.vocab.txt\",\"top_gate\":\"0.35\"}\n");
  EXPECT_NE(c.d.read("state/zavo_settings.yaml").find("top_gate"), std::string::npos);
  std::string out;
  ASSERT_EQ(catalog_json(c.catalog, c.models, c.state, &out), 0u);
  // local_size is the size of the installed file, here the 100 staged bytes.
  EXPECT_NE(out.find("\"installed\":true,\"vocab_installed\":true,\"active\":true,\"local_size\":100"),
            std::string::npos) << out;
  // A second install with the identical vocabulary leaves it alone and makes no backup.
  const auto before = fs::last_write_time(c.models + "/m.vocab.txt");
  ASSERT_EQ(c.install(&err, "m", c.state), 0u);
  // An unchanged modification time shows that the identical vocabulary was not rewritten.
  EXPECT_EQ(fs::last_write_time(c.models + "/m.vocab.txt"), before);
  EXPECT_FALSE(fs::exists(c.models + "/m.vocab.txt.previous"));
  // Removing the active model is refused; with none active it goes.
  EXPECT_EQ(remove(c.catalog, "m", c.models, c.state, &err), 6u);
  EXPECT_EQ(err, "{\"code\":\"model_in_use\",\"message\":\"请先停用或切换当前模型，再删除文件。\"}");
  // Deleting the record by hand leaves no model active, which lifts the refusal.
  fs::remove(c.state + "/zavo_active_model.json");
  EXPECT_EQ(remove(c.catalog, "m", c.models, c.state, &err), 0u);
  EXPECT_FALSE(fs::exists(c.models + "/m.gguf"));
  EXPECT_EQ(remove(c.catalog, "m", c.models, c.state, &err), 0u);  // already gone
}

TEST(ModelInstall, FailedModelCopyPutsTheOldVocabularyBack) {
  Catalog c;
  std::string err;
  // An older vocabulary has to be in place, otherwise there would be nothing to put back.
  c.d.write("models/m.vocab.txt", "old-vocab");
  // A folder in the way of the model's final name makes its rename fail.
  fs::create_directories(c.models + "/m.gguf/blocker");
  // The vocabulary itself could be replaced; the failure comes from the model's rename, so the
  // install has to undo a step already taken.
  EXPECT_EQ(c.install(&err), 5u);
  EXPECT_NE(err.find("install_io_failed"), std::string::npos);
  EXPECT_EQ(c.d.read("models/m.vocab.txt"), "old-vocab");
  // The backup is moved back or cleaned up as part of the undo and must not stay behind.
  EXPECT_FALSE(fs::exists(c.models + "/m.vocab.txt.previous"));
}

// Goes through the checks one at a time, repairing one fault before the next call, so that each
// status can be tied to a single cause.
TEST(ModelActivate, ChecksAndGate) {
  Catalog c;
  std::string err;
  // The catalog knows the model, but its file is not in the models folder yet: 4.
  EXPECT_EQ(activate(c.catalog, "m", c.models, c.state, &err), 4u);
  EXPECT_NE(err.find("model_not_installed"), std::string::npos);
  EXPECT_EQ(activate(c.catalog, "", c.models, c.state, &err), 1u);
  EXPECT_EQ(err, "{\"code\":\"invalid_argument\",\"message\":\"缺少必要的模型切换参数\"}");
  // One byte short of the catalog's 100.
  c.d.write("models/m.gguf", gguf(99));
  EXPECT_EQ(activate(c.catalog, "m", c.models, c.state, &err), 6u);
  EXPECT_NE(err.find("model_corrupted"), std::string::npos);
  // Same size but not a model file.
  c.d.write("models/m.gguf", std::string(100, 'x'));
  EXPECT_EQ(activate(c.catalog, "m", c.models, c.state, &err), 6u);
  c.d.write("models/m.gguf", gguf(100));
  // The model is now in order, so the refusal is about the vocabulary, which was never copied to
  // the models folder.
  EXPECT_EQ(activate(c.catalog, "m", c.models, c.state, &err), 6u);
  EXPECT_NE(err.find("模型词表缺失或未通过校验"), std::string::npos);
  // A model needing no vocabulary: empty vocab_path, and a malformed gate writes no settings.
  c.d.write("models.json", "{\"models\":[{\"id\":\"n\",\"file\":\"m.gguf\",\"top_gate\":\"0.35x\"}]}");
  // Entry n points at the same m.gguf but records no size, digest or vocabulary, so the file
  // passes.
  ASSERT_EQ(activate(c.catalog, "n", c.models, c.state, &err), 0u);
  EXPECT_NE(c.d.read("state/zavo_active_model.json").find("\"vocab_path\":\"\""), std::string::npos);
  // "0.35x" starts with a number but is not one as a whole; the activation still succeeds and just
  // leaves the settings alone.
  EXPECT_FALSE(fs::exists(c.state + "/zavo_settings.yaml"));
}

TEST(ModelRemove, RefusedWhileACombinationUsesIt) {
  Catalog c;
  std::string err;
  // Installed without a state folder, so the model is not active and the refusal below can only
  // come from the combination.
  ASSERT_EQ(c.install(&err), 0u);
  // The model is named by its path in slot b and no id is given, so the match has to work on the
  // path.
  lumeric::Selection sel{{"lumeric/enabled", "true"},
                         {"lumeric/mode", "fused"},
                         {"lumeric/model_b", c.models + "/m.gguf"}};
  ASSERT_EQ(lumeric::write_selection(c.state, sel), 0);
  EXPECT_EQ(remove(c.catalog, "m", c.models, c.state, &err), 6u);
  EXPECT_NE(err.find("组合推理正在使用这个模型"), std::string::npos);
  // A refused removal must leave the file where it was.
  EXPECT_TRUE(fs::exists(c.models + "/m.gguf"));
}

// The text goes to a .tmp file next to the target and is then renamed over it, so a failure at the
// rename leaves the old content untouched.
TEST(AtomicWrite, KeepsTheOldFileWhenTheRenameFails) {
  TempDir d;
  d.write("t/state.json", "old");
  ASSERT_TRUE(atomic_write_text(d.file("t/state.json"), "new"));
  EXPECT_EQ(d.read("t/state.json"), "new");
  EXPECT_FALSE(d.exists("t/state.json.tmp"));
  // A target that is a non-empty folder cannot be replaced: it must survive.
  d.write("t/dir/x", "keep");
  EXPECT_FALSE(atomic_write_text(d.file("t/dir"), "text"));
  EXPECT_EQ(d.read("t/dir/x"), "keep");
}

TEST(AssetLocator, RequestsCacheAndSearch) {
  using assets::locate;
  using assets::Want;
  TempDir d;
  d.write("exp/f.bin", "hello");
  d.write("s1/other.bin", "world");
  // Digest of "world". f.bin holds "hello", also 5 bytes, so name and size fit while the content
  // does not.
  const std::string good = hex_of(d.file("s1/other.bin"));
  const std::string cache = d.file("exp/.asset_hashes");
  // Size 0: any file of that name, no search.
  EXPECT_EQ(locate(Want{"f.bin", good, 0, true}, d.file("exp"), {d.file("s1")}, cache), d.file("exp/f.bin"));
  // A 63-digit digest: no hashing at all.
  uint64_t n = assets::digest_count();
  // Dropping one digit makes the digest unusable, so the file is accepted by name and size
  // although verify is set.
  EXPECT_EQ(locate(Want{"f.bin", good.substr(1), 5, true}, d.file("exp"), {d.file("s1")}, cache),
            d.file("exp/f.bin"));
  // The counter rises with each file hashed; an unchanged value shows that the content was not
  // read for a digest.
  EXPECT_EQ(assets::digest_count(), n);
  // Strong without verify: accepted by name and size.
  EXPECT_EQ(locate(Want{"f.bin", good, 5, false}, d.file("exp"), {}, cache), d.file("exp/f.bin"));
  // Strong with verify, wrong content: found by content in the search folder, in upper case.
  std::string upper = good;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(ch));
  // The empty entry among the search folders is passed over.
  EXPECT_EQ(locate(Want{"f.bin", upper, 5, true}, d.file("exp"), {"", d.file("s1")}, cache),
            d.file("s1/other.bin"));
  const std::string cached = d.read("exp/.asset_hashes");
  // Cache lines keep the digest in lower case, followed by the size, with tabs between them, even
  // though the request came in upper case.
  EXPECT_NE(cached.find(good + "\t5\t"), std::string::npos);
  // Unchanged files are not hashed again.
  n = assets::digest_count();
  // The result is not needed: the call is made for its effect on the counter, which must stay
  // still because both files are already in the cache.
  locate(Want{"f.bin", good, 5, true}, d.file("exp"), {d.file("s1")}, cache);
  EXPECT_EQ(assets::digest_count(), n);
  // A deleted file drops out of the cache when it is next written.
  fs::remove(d.file("exp/f.bin"));
  d.write("s2/new.bin", "fresh");
  // A file not seen before has to be hashed, which makes the cache be written again; that is the
  // moment when the entry of the deleted f.bin is left out.
  locate(Want{"x", hex_of(d.file("s2/new.bin")), 5, true}, "", {d.file("s2")}, cache);
  EXPECT_EQ(d.read("exp/.asset_hashes").find("f.bin"), std::string::npos);
}

TEST(AssetLocator, PathsWithLineBreaksAreNeverCached) {
  TempDir d;
  // The cache holds one record per line, so a line break in a path would split its record in two.
  d.write("s/a\nb.bin", "12345");
  const std::string h = hex_of(d.file("s/a\nb.bin"));
  const std::string cache = d.file(".asset_hashes");
  // No file is called "none", so the match is made on the content; it works as usual and only the
  // caching is skipped.
  EXPECT_EQ(assets::locate({"none", h, 5, true}, "", {d.file("s")}, cache), d.file("s/a\nb.bin"));
  EXPECT_FALSE(d.exists(".asset_hashes"));
  // A forged line with a line break in its path never matches.
  d.write(".asset_hashes", h + "\t5\t0\t" + d.file("s/a") + "\n");
  EXPECT_EQ(assets::locate({"a", std::string(64, '0'), 5, true}, d.file("s"), {}, cache), "");
}

// The digests kept of the model library's files were read with fopen: a FIFO at
// lumeric/.asset_hashes (a writer held open) hung the session's activation, a link to /dev/zero
// grew the core past 2 GB. Neither is read: the model is found by its digest as without a cache.
// Each look runs in a child of bounded memory, ended if it overruns: a regression fails the row.
TEST(AssetLocator, AFifoOrADeviceAtTheKeptDigestsIsNotRead) {
  // The same expectation for both kinds of special file. The trace names the kind in a failure, as
  // the loop runs the same checks twice.
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "a FIFO" : "a link to /dev/zero");
    TempDir d;
    d.write("lumeric/f.bin", "hello");
    const std::string digest = hex_of(d.file("lumeric/f.bin"));
    const std::string cache = d.file("lumeric/.asset_hashes");
    int writer = -1;
    if (fifo) {
      ASSERT_EQ(::mkfifo(cache.c_str(), 0644), 0);
      // Opening for reading and writing does not wait for a second party on Linux, and it keeps a
      // write end open, so a reader would block instead of seeing the end of the file.
      writer = ::open(cache.c_str(), O_RDWR | O_CLOEXEC);
      ASSERT_GE(writer, 0);
    } else {
      fs::create_symlink("/dev/zero", cache);
    }
    // A blocked read cannot be stopped from within the same process, hence the child. It leaves
    // through _exit, so neither the destructor of TempDir nor the test runner's exit handlers run
    // twice.
    const pid_t child = ::fork();
    if (child == 0) {
      // 1u << 30 is 1 GiB of address space. Endless reading then ends in a bad_alloc, which the
      // catch turns into exit code 2 before the machine runs short.
      const rlimit memory{1u << 30, 1u << 30};
      ::setrlimit(RLIMIT_AS, &memory);
      try {
        const std::string found =
            assets::locate({"f.bin", digest, 5, true}, d.file("lumeric"), {}, cache);
        ::_exit(found == d.file("lumeric/f.bin") ? 0 : 1);
      } catch (...) {
        ::_exit(2);  // out of memory
      }
    }
    // fork returns -1 on failure, and waiting for that value would mean waiting for any child.
    ASSERT_GT(child, 0);
    int status = 0;
    pid_t done = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // With WNOHANG waitpid returns 0 while the child runs, so the loop looks every 20 ms until the
    // child ends or 60 seconds have passed.
    while ((done = ::waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The overrunning child is killed and then reaped, so no zombie stays. done keeps its 0, from
    // which the check below reports the hang.
    if (done == 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    if (writer >= 0) ::close(writer);
    EXPECT_NE(done, 0) << "the look hung";
    // Exit code 0 means the file was found; 1 is a wrong answer, 2 an exception, and death by a
    // signal fails WIFEXITED.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
}

// The test is strict: a folder is not inside itself. An empty path is inside nothing.
TEST(AssetLocator, Inside) {
  TempDir d;
  EXPECT_FALSE(assets::inside(d.path(), d.path()));
  EXPECT_TRUE(assets::inside(d.file("x/y"), d.path()));
  EXPECT_FALSE(assets::inside("/etc", d.path()));
  EXPECT_FALSE(assets::inside("", d.path()));
}

TEST(Migration, PreviewCountsAndLabels) {
  TempDir d;
  const std::string old = d.file("old"), target = d.file("new");
  fs::create_directories(target);
  // Live database folders are counted but cannot be copied as text. With two of them and no
  // snapshot, the preview asks for an export first.
  fs::create_directories(old + "/a.userdb");
  fs::create_directories(old + "/b.userdb");
  std::string out;
  ASSERT_EQ(migration::preview_json(old, target, "", &out), 0u);
  EXPECT_NE(out.find("\"total_files\":0"), std::string::npos);
  EXPECT_NE(out.find("\"live_userdb_dirs\":2,\"skipped_configs\":0,\"needs_sync_export\":true"),
            std::string::npos) << out;
  d.write("old/Luna.UserDB.txt", "1");
  d.write("old/sync/Luna.userdb.txt", "22");
  d.write("old/sync/我的 mac/luna.userdb.txt", "333");
  d.write("old/x.custom.yaml", "");
  d.write("old/installation.yaml", "");
  migration::ScanResult r;
  migration::collect_userdb_txt(old, target, &r);
  // Three snapshots were written and two remain: the one directly in the old folder is not listed,
  // while its namesake in sync is. The names differ in case, so the suffix is matched without
  // regard to it.
  ASSERT_EQ(r.items.size(), 2u);
  EXPECT_EQ(r.items[0].relative_path, "sync/Luna.userdb.txt");
  // A snapshot that lies directly in sync has no device folder to name it after and goes under the
  // label root.
  EXPECT_EQ(r.items[0].target, fs::path(target) / "sync/weasel_import_root/Luna.userdb.txt");
  // Bytes outside the plain set become underscores: the two Chinese characters take 3 bytes each
  // in UTF-8 and the blank 1, so 7 underscores follow the one that ends weasel_import_.
  EXPECT_EQ(r.items[1].target.parent_path().filename(), "weasel_import________mac");
  // x.custom.yaml and installation.yaml are counted, not copied.
  EXPECT_EQ(r.skipped_configs, 2u);
  // 250 more on top of the 2 above give the 252 expected as the total.
  for (int i = 0; i < 250; ++i) d.write("old/sync/dev/w" + std::to_string(i) + ".userdb.txt", "x");
  ASSERT_EQ(migration::preview_json(old, target, "", &out), 0u);
  EXPECT_NE(out.find("\"total_files\":252"), std::string::npos);
  size_t items = 0;
  // Counts the listed items by a key that appears once in each. The list stops at 200 while the
  // total still gives the full number.
  for (size_t at = 0; (at = out.find("\"category\"", at)) != std::string::npos; ++at) ++items;
  EXPECT_EQ(items, 200u);
  EXPECT_EQ(migration::preview_json(d.file("missing"), target, "", &out), 4u);
}

TEST(Migration, ExecuteCopiesSkipsAndRollsBack) {
  TempDir d;
  const std::string old = d.file("old"), target = d.file("new"), staging = d.file("stage");
  d.write("old/sync/dev/a.userdb.txt", "A");
  d.write("old/sync/dev/b.userdb.txt", "B");
  d.write("old/sync/dev/c.userdb.txt", "C");
  // Already present at the target, so without the overwrite option it is skipped and keeps its
  // content.
  d.write("new/sync/weasel_import_dev/a.userdb.txt", "old-a");
  std::string out;
  ASSERT_EQ(migration::execute_json(old, target, "", staging, "", &out), 0u) << out;
  EXPECT_NE(out.find("\"copied_files\":2,\"skipped_files\":1"), std::string::npos) << out;
  EXPECT_EQ(d.read("new/sync/weasel_import_dev/a.userdb.txt"), "old-a");
  EXPECT_EQ(d.read("new/sync/weasel_import_dev/c.userdb.txt"), "C");
  // The staging folder is used on the way but is empty again after a success, and after a rollback
  // too.
  EXPECT_TRUE(fs::is_empty(staging));
  // The third target cannot be written: the first two come back as they were.
  fs::remove(d.file("new/sync/weasel_import_dev/c.userdb.txt"));
  // A folder that is not empty cannot be replaced by a file, which makes the third copy fail after
  // a and b were overwritten.
  fs::create_directories(d.file("new/sync/weasel_import_dev/c.userdb.txt/x"));
  // Given content of its own, so that a restored b can be told from a copied one, which would read
  // "B".
  d.write("new/sync/weasel_import_dev/b.userdb.txt", "old-b");
  ASSERT_EQ(migration::execute_json(old, target, "", staging, "{\"overwrite_existing\":true}", &out), 5u);
  EXPECT_NE(out.find("\"rolled_back\":true"), std::string::npos) << out;
  EXPECT_EQ(d.read("new/sync/weasel_import_dev/a.userdb.txt"), "old-a");
  EXPECT_EQ(d.read("new/sync/weasel_import_dev/b.userdb.txt"), "old-b");
  EXPECT_TRUE(fs::is_empty(staging));
  // Options must be a JSON object; an array gives 6.
  EXPECT_EQ(migration::execute_json(old, target, "", staging, "[1]", &out), 6u);
  // The target is the old folder written another way. It is recognised as the same place and
  // refused, not compared as text.
  EXPECT_EQ(migration::execute_json(old, old + "/../old", "", staging, "", &out), 6u);
  EXPECT_EQ(migration::execute_json(d.file("gone"), target, "", staging, "", &out), 4u);
}

TEST(Migration, LinksAreNotFollowedAndSyncDirIsLibrimes) {
  TempDir d;
  // Lies outside the old folder and is linked twice, from a device folder and from the top, so
  // both places where snapshots are looked for are covered.
  d.write("secret.userdb.txt", "private");
  fs::create_directories(d.file("old/sync/dev"));
  fs::create_symlink(d.file("secret.userdb.txt"), d.file("old/sync/dev/s.userdb.txt"));
  fs::create_symlink(d.file("secret.userdb.txt"), d.file("old/t.userdb.txt"));
  d.write("old/sync/dev/real.userdb.txt", "R");
  // The target's own installation.yaml names another sync folder, and the copies have to go there
  // instead of to new/sync.
  d.write("new/installation.yaml", "sync_dir: \"" + d.file("elsewhere") + "\"\n");
  std::string out;
  ASSERT_EQ(migration::execute_json(d.file("old"), d.file("new"), "", d.file("stage"), "", &out), 0u);
  // Only the regular file is copied; the two links do not count.
  EXPECT_NE(out.find("\"copied_files\":1"), std::string::npos) << out;
  EXPECT_NE(out.find("\"sync_dir\":\"" + d.file("elsewhere") + "\""), std::string::npos) << out;
  EXPECT_EQ(d.read("elsewhere/weasel_import_dev/real.userdb.txt"), "R");
}

}  // namespace
}  // namespace zavo::input::models
