// Installing, reporting and reconciling downloaded dictionary packs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/include/zavo_dicts.h"
#include "core/services/dicts/pack.h"
#include "core/services/tests/temp_dir.h"
#include "platform/sys/testing/file_size_limit.h"

namespace pk = zavo::input::dict_pack;
namespace fs = std::filesystem;
using zavo::input::testing::TempDir;

namespace {

// Three different commits in the accepted form, 40 lower-case hex digits; a case below shows that
// capitals are refused.
const std::string kShipped(40, 'a');
const std::string kNew(40, 'b');
const std::string kThird(40, 'c');

// A shipped state in s, a download in c, and an empty u to install into. The members are temporary
// folders, so each object starts from nothing.
struct Dirs {
  TempDir u, s, c;
  Dirs(const std::string& shipped_commit = kShipped) {
    // The spaces after the commit, and the double space and carriage return in the patch, check
    // that values are trimmed before they are compared or written again.
    s.write("dict_pack.lock", "pack\tice\ncommit\t" + shipped_commit + "  \n");
    s.write("zavo_pack.yaml", "patch:\n  schema/name:  雾凇拼音\r\n");
  }
  // Writes a pack that installs with the default arguments. The pack argument changes just the
  // lock and dir just the folder, so a test can make the two disagree. The main file has an
  // indented and a second "name", and the lock a false "bundled", to show what the install
  // rewrites.
  void download(const std::string& commit = kNew, const std::string& pack = "ice",
                bool cell = false, const std::string& dir = "cn_dicts_ice") {
    c.write(dir + "/pack.main.yaml",
            "---\n  name: keep\nname: ice_main\nname: second\nimport_tables:\n  - base\n...\n");
    c.write(dir + "/base.dict.yaml", "---\n...\n");
    c.write(dir + "/pack.lock", "zeta\t1\npack\t" + pack + "\ncommit\t" + commit +
                                    "\nbundled\tx\nalpha\t2\r\n");
    if (cell) c.write(dir + "_cell/cell.dict.yaml", "cell");
  }
  int install(std::string* out) { return pk::install(u.path(), s.path(), c.path(), out); }
  std::string status() {
    std::string out;
    EXPECT_EQ(pk::status(u.path(), s.path(), &out), 0);
    return out;
  }
};

// The shipped commit is fixed here, so this fits only states in which that lock still has its
// first value.
std::string status_doc(const std::string& commit, bool downloaded) {
  return "{\"pack\":\"ice\",\"commit\":\"" + commit + "\",\"bundled_commit\":\"" + kShipped +
         "\",\"downloaded\":" + (downloaded ? "true" : "false") + "}";
}

}  // namespace

TEST(PackInstall, InstallsAndReportsTheDownload) {
  Dirs d;
  EXPECT_EQ(d.status(), status_doc(kShipped, false));
  d.download(kNew, "ice", true);
  // Files that desktop systems add to folders and archives are ignored; another stray file makes
  // the install fail, as the next test shows.
  d.c.write(".DS_Store", "x");
  d.c.write("__MACOSX/._x", "x");
  std::string out;
  ASSERT_EQ(d.install(&out), 0) << out;
  EXPECT_EQ(out, status_doc(kNew, true));
  // The install replies with the same document that a later status call reads back from disk.
  EXPECT_EQ(d.status(), out);
  EXPECT_TRUE(d.u.exists("cn_dicts_ice/base.dict.yaml"));
  EXPECT_TRUE(d.u.exists("cn_dicts_ice_cell/cell.dict.yaml"));
  // The pack folder is moved, not copied, so the download is used up.
  EXPECT_FALSE(d.c.exists("cn_dicts_ice"));
  // Just the first unindented "name" becomes the main dictionary's name; the indented one and the
  // later one stay as they were.
  EXPECT_EQ(d.u.read("rime_ice.dict.yaml"),
            "---\n  name: keep\nname: rime_ice\nname: second\nimport_tables:\n  - base\n...\n");
  // The schema name is carried over from the shipped patch, trimmed, and the line that points to
  // the pack's folder is added.
  EXPECT_EQ(d.u.read("zavo_pack.yaml"),
            "patch:\n  schema/name: 雾凇拼音\n  llm_rerank/lexicon_dir: cn_dicts_ice\n");
  // The keys are sorted, with "bundled" put last. Its value is the commit shipped at install time,
  // not the "x" of the download; reconciling later depends on it.
  EXPECT_EQ(d.u.read("dict_pack.lock"),
            "alpha\t2\ncommit\t" + kNew + "\npack\tice\nzeta\t1\nbundled\t" + kShipped + "\n");

  // Again, without the cell folder: the directories are swapped and no backup stays.
  d.download(kThird);
  ASSERT_EQ(d.install(&out), 0) << out;
  EXPECT_EQ(out, status_doc(kThird, true));
  // The new pack has no cell folder, so the one from the earlier install must not stay behind and
  // mix with it.
  EXPECT_FALSE(d.u.exists("cn_dicts_ice_cell"));
  EXPECT_FALSE(d.u.exists(".cn_dicts_ice.old"));
  EXPECT_TRUE(d.u.exists("cn_dicts_ice/pack.lock"));
}

TEST(PackInstall, RefusalsChangeNothing) {
  struct Case {
    const char* name;
    const char* code;
    // The lambdas capture nothing, so they convert to plain function pointers and change only the
    // folders passed in.
    void (*setup)(Dirs&);
  } cases[] = {
      {"empty", "pack_missing_files", [](Dirs&) {}},
      {"foreign file", "pack_content_mismatch",
       [](Dirs& d) {
         d.download();
         d.c.write("readme.txt", "x");
       }},
      {"two packs", "pack_content_mismatch",
       [](Dirs& d) {
         d.download();
         d.download(kNew, "ice", false, "cn_dicts_other");
       }},
      {"capital commit", "pack_content_mismatch",
       [](Dirs& d) { d.download(std::string(40, 'B')); }},
      {"lock names another pack", "pack_content_mismatch",
       [](Dirs& d) { d.download(kNew, "other"); }},
      {"bad pack name", "pack_missing_files",
       [](Dirs& d) { d.download(kNew, "Ice", false, "cn_dicts_Ice"); }},
      {"not shipped", "pack_not_bundled",
       [](Dirs& d) {
         d.download();
         d.s.write("dict_pack.lock", "pack\tother\ncommit\t" + kShipped + "\n");
       }},
      {"no base", "pack_missing_files",
       [](Dirs& d) {
         d.download();
         fs::remove(d.c.file("cn_dicts_ice/base.dict.yaml"));
       }},
      {"no import tables", "pack_missing_files",
       [](Dirs& d) {
         d.download();
         // The main file has a usable name but no list of tables, which is reported like a missing
         // file.
         d.c.write("cn_dicts_ice/pack.main.yaml", "---\nname: x\n...\n");
       }},
      {"only an indented name", "pack_missing_files",
       [](Dirs& d) {
         d.download();
         d.c.write("cn_dicts_ice/pack.main.yaml", "---\n  name: x\nimport_tables:\n...\n");
       }},
      {"link inside the pack", "pack_content_mismatch",
       [](Dirs& d) {
         d.download();
         // The link has a name that would be accepted for a regular file, so it is refused for
         // being a link.
         fs::create_symlink("/etc/passwd", d.c.file("cn_dicts_ice/evil.dict.yaml"));
       }},
      {"linked pack folder", "pack_missing_files",
       [](Dirs& d) {
         d.s.write("elsewhere/pack.main.yaml", "import_tables:\nname: x\n");
         // The target has a main file, but a linked folder is not taken as a pack, so the result
         // is the same as for no pack at all.
         fs::create_symlink(d.s.file("elsewhere"), d.c.file("cn_dicts_ice"));
       }},
  };
  for (const auto& c : cases) {
    Dirs d;
    c.setup(d);
    std::string out;
    EXPECT_EQ(d.install(&out), 6) << c.name;
    EXPECT_EQ(out, std::string("{\"error\":\"") + c.code + "\"}") << c.name;
    // Not even a lock, a backup or a temporary file may be left by a refused install.
    EXPECT_TRUE(fs::is_empty(d.u.path())) << c.name;
  }
}

TEST(PackInstall, AnotherPackReplacesTheOldDownload) {
  Dirs d;
  // The record names the pack installed before. It tells the install which folder to remove once
  // the new pack is in place.
  d.u.write("dict_pack.lock", "pack\told\ncommit\t" + kNew + "\nbundled\t" + kShipped + "\n");
  d.u.write("cn_dicts_old/base.dict.yaml", "x");
  d.download();
  std::string out;
  ASSERT_EQ(d.install(&out), 0) << out;
  EXPECT_FALSE(d.u.exists("cn_dicts_old"));
}

TEST(PackInstall, PatchWithoutSchemaAndWriteFailure) {
  Dirs d;
  // With no shipped patch there is no schema name to carry over, and the written patch has just
  // the folder line.
  fs::remove(d.s.file("zavo_pack.yaml"));
  d.download();
  std::string out;
  ASSERT_EQ(d.install(&out), 0);
  EXPECT_EQ(d.u.read("zavo_pack.yaml"), "patch:\n  llm_rerank/lexicon_dir: cn_dicts_ice\n");

  Dirs f;
  f.download();
  {
    // The limit lasts until the end of this block, so the checks after it run with normal writes
    // again. All that was already moved or written must have been taken back.
    const zavo::sys::testing::FileSizeLimit full;
    EXPECT_EQ(f.install(&out), 5);
  }
  EXPECT_EQ(out, "{\"error\":\"write_failed\"}");
  EXPECT_FALSE(f.u.exists("cn_dicts_ice"));
  EXPECT_FALSE(f.u.exists("rime_ice.dict.yaml"));
  EXPECT_FALSE(f.u.exists("zavo_pack.yaml"));
  EXPECT_EQ(f.status(), status_doc(kShipped, false));
}

// What a killed install or build left beside the user's files goes at the next call; a file a
// live writer holds, and other programs' files, stay.
TEST(PackStatus, SweepsTheTemporariesOfKilledWritesOnly) {
  Dirs d;
  // Carries this process's id, so its writer is alive; the others use a process id meant to match
  // no running process.
  const std::string live = "zavo_pack.yaml.tmp." + std::to_string(::getpid()) + ".7";
  const struct {
    std::string name;
    bool removed;
  } cases[] = {
      {"rime_ice.dict.yaml.tmp.99999999.0", true},
      {"dict_pack.lock.tmp.99999999.1", true},
      {"dict_pack.lock.tmp", true},  // an older version's fixed name
      {"zavo_dicts.yaml.tmp.99999999.2", true},
      {"zavo_ud_3.dict.yaml.tmp.99999999.3", true},
      {"zavo_dicts/active.txt.tmp.99999999.4", true},
      {live, false},
      {"zavo_settings.yaml.tmp.99999999.5", false},  // not a dictionary file
  };
  for (const auto& c : cases) d.u.write(c.name, "part");
  const int held = ::open(d.u.file(live).c_str(), O_RDONLY | O_CLOEXEC);
  // The lock belongs to this open file, so an attempt through another descriptor conflicts with
  // it, even within one process.
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  // Called for its side effect: asking for the status also sweeps the folder.
  d.status();
  for (const auto& c : cases) EXPECT_EQ(d.u.exists(c.name), !c.removed) << c.name;
  ::close(held);
}

TEST(PackReconcile, RemovesObsoleteDownloads) {
  // A download is kept while the shipped commit is still the one recorded at install time and
  // differs from the download. With a third commit shipped, the record says "a" and the lock "c",
  // so the download goes even though neither equals it.
  struct Case {
    std::string shipped_after;  // shipped commit at reconcile time
    std::string download;       // downloaded commit
    bool removed;
  } cases[] = {
      {kShipped, kNew, false},     // still newer than what ships
      {kNew, kNew, true},          // the program now ships the download
      {kThird, kNew, true},        // the program ships a third commit
      {kShipped, kShipped, true},  // the download is the shipped commit
      {"", kNew, false},           // no valid shipped commit: keep
  };
  for (const auto& c : cases) {
    Dirs d;
    d.download(c.download);
    std::string out;
    ASSERT_EQ(d.install(&out), 0) << out;
    // Overwritten after the install, this stands for a program update; the record in the user
    // folder still has the earlier commit.
    d.s.write("dict_pack.lock", "pack\tice\ncommit\t" + c.shipped_after + "\n");
    EXPECT_EQ(pk::reconcile(d.u.path(), d.s.path()), c.removed) << c.download;
    EXPECT_EQ(d.u.exists("cn_dicts_ice"), !c.removed);
    EXPECT_EQ(d.u.exists("dict_pack.lock"), !c.removed);
  }
  // Without a download there is nothing to remove, and the result is false.
  Dirs none;
  EXPECT_FALSE(pk::reconcile(none.u.path(), none.s.path()));
}

TEST(PackHelpers, LockAndSchemaName) {
  TempDir t;
  // The line with an empty key and the one without a tab are skipped, values lose spaces, tabs and
  // the carriage return at their end, and the later "a" replaces the first.
  t.write("l", "a\t1 \t\n\tx\nnotab\nb\tv\r\na\t2\n");
  auto kv = pk::detail::read_lock(t.file("l"));
  // Checked before the lookups, because [] would add a missing key and hide the error.
  EXPECT_EQ(kv.size(), 2u);
  EXPECT_EQ(kv["a"], "2");
  EXPECT_EQ(kv["b"], "v");
  // The key is found anywhere in the line. Blanks before the value go, but the one after it stays,
  // so callers that need it trimmed do that themselves.
  EXPECT_EQ(pk::detail::schema_name("x schema/name:\tice \n"), "ice ");
  // An empty value does not end the search; the next line that has one is used.
  EXPECT_EQ(pk::detail::schema_name("schema/name:\nschema/name: b"), "b");
  EXPECT_EQ(pk::detail::schema_name("none"), "");
}

TEST(PackC, EntryPoints) {
  Dirs d;
  char* out = nullptr;
  EXPECT_EQ(zavo_dict_pack_status_json(nullptr, "", &out), 1u);
  EXPECT_EQ(zavo_dict_pack_install_json(d.u.path().c_str(), d.s.path().c_str(), nullptr, &out), 1u);
  ASSERT_EQ(zavo_dict_pack_status_json(d.u.path().c_str(), d.s.path().c_str(), &out), 0u);
  EXPECT_EQ(std::string(out), status_doc(kShipped, false));
  std::free(out);
  // The download folder is empty. A refusal still hands out a text, and the caller has to free it
  // as after a success.
  ASSERT_EQ(zavo_dict_pack_install_json(d.u.path().c_str(), d.s.path().c_str(),
                                        d.c.path().c_str(), &out),
            6u);
  EXPECT_STREQ(out, "{\"error\":\"pack_missing_files\"}");
  std::free(out);
}

TEST(PackInstall, AMainDictionaryNothingComposesAgainstIsNotInstalled) {
  Dirs d;
  // An enabled import makes composition read the pack's main dictionary, which has no words.
  d.u.write("zavo_dicts/enabled.txt", "words\n");
  d.u.write("zavo_dicts/words/manifest.txt", "name=w\n");
  // The word needs the main dictionary to be weighed against, and the download's tables have no
  // rows at all.
  d.u.write("zavo_dicts/words/entries.tsv", "中国\tzhong guo\t\tfile\thigh\t\n");
  d.download();
  std::string out;
  EXPECT_EQ(d.install(&out), 5);
  EXPECT_EQ(out, "{\"error\":\"compose_failed\"}");
  // The failure comes after the new files were put in place, so the install has to undo them and
  // the shipped pack is reported again.
  EXPECT_EQ(d.status(), status_doc(kShipped, false));
  EXPECT_FALSE(d.u.exists("rime_ice.dict.yaml"));
}
