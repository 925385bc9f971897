// Digests, the hedged race and the checked unpacking of pack archives.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zstd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <thread>

#include "settings/dicts/dict_transfer.h"
#include "settings/store/zip_reader.h"
#include "settings/tests/support.h"

namespace zavo::settings::dicts {
namespace {

namespace fs = std::filesystem;
using Millis = std::chrono::milliseconds;

TEST(Transfer, StreamedDigest) {
  settings::test::TempDir dir;
  settings::test::writeText(dir / "abc", "abc");
  int64_t size = 0;
  EXPECT_EQ(sha256File(dir / "abc", &size),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(sha256File(dir / "missing"));
}

TEST(Transfer, HedgedRace) {
  using R = NetResult<std::string>;
  auto after = [](int ms, R r) {
    return [ms, r] {
      std::this_thread::sleep_for(Millis(ms));
      return r;
    };
  };
  // The first to succeed wins even when it started later.
  auto r = hedged({after(400, R::success("slow")), after(0, R::success("fast"))}, Millis(50));
  EXPECT_EQ(r.value, "fast");
  // A failure starts the next one at once instead of after the delay.
  auto start = std::chrono::steady_clock::now();
  r = hedged({after(0, R::failed("down")), after(0, R::success("mirror"))}, Millis(5000));
  EXPECT_EQ(r.value, "mirror");
  EXPECT_LT(std::chrono::steady_clock::now() - start, Millis(4000));
  // All failing: the first attempt's error.
  r = hedged({after(30, R::failed("first")), after(0, R::failed("second"))}, Millis(10));
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.error.description, "first");
  EXPECT_FALSE(hedged({}, Millis(1)).ok());
}

class Unzip : public ::testing::Test {
 protected:
  void SetUp() override {
    src = dir / "src";
    fs::create_directories(src / "cn_dicts");
    settings::test::writeText(src / "cn_dicts" / "a.dict.yaml", "words");
  }
  // Zips the given names (relative to src) with `zip -y`, keeping links as links.
  fs::path zip(const std::vector<std::string>& names, const std::string& extra = "") {
    fs::path out = dir / ("t" + std::to_string(++n) + ".zip");
    std::string cmd = "cd '" + src.string() + "' && zip -qry " + extra + " '" + out.string() + "'";
    for (const auto& name : names) cmd += " '" + name + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return out;
  }
  // Writes the entries as given, names included, with no tool reading them on the way.
  fs::path write(const std::vector<std::pair<std::string, std::string>>& files) {
    fs::path out = dir / ("w" + std::to_string(++n) + ".zip");
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    EXPECT_EQ(archive_write_open_filename(a, out.c_str()), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    for (const auto& [name, data] : files) {
      archive_entry_clear(e);
      archive_entry_set_pathname(e, name.c_str());
      archive_entry_set_filetype(e, AE_IFREG);
      archive_entry_set_perm(e, 0644);
      archive_entry_set_size(e, la_int64_t(data.size()));
      archive_write_header(a, e);
      archive_write_data(a, data.data(), data.size());
    }
    archive_entry_free(e);
    archive_write_close(a);
    archive_write_free(a);
    return out;
  }
  settings::test::TempDir dir;
  fs::path src;
  int n = 0;
};

TEST_F(Unzip, PlainArchiveUnpacks) {
  fs::path target = dir / "out";
  std::string why;
  ASSERT_TRUE(safeUnzip(zip({"cn_dicts"}), target, &why)) << why;
  EXPECT_EQ(settings::test::readText(target / "cn_dicts" / "a.dict.yaml"), "words");
}

TEST_F(Unzip, RefusesLinksAndEscapes) {
  fs::create_symlink("/etc/passwd", src / "cn_dicts" / "link");
  std::string why;
  fs::path target = dir / "out";
  EXPECT_FALSE(safeUnzip(zip({"cn_dicts"}), target, &why));
  EXPECT_NE(why.find("special"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(target / "cn_dicts" / "link"));

  // Names with ".." or a leading "/" (written with Python's zipfile: zip itself refuses).
  for (const char* name : {"../evil.txt", "/abs.txt", "a/../../evil.txt"}) {
    fs::path archive = dir / "names.zip";
    std::string cmd = "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                      "z.writestr(sys.argv[2],'x'); z.close()\" '" + archive.string() + "' '" + name + "'";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "no python3";
    EXPECT_FALSE(safeUnzip(archive, dir / "out2", &why)) << name;
    EXPECT_FALSE(fs::exists(dir / "evil.txt"));
  }
}

// Sets the uncompressed size the archive claims for `name`: in the central directory, and in
// the local header too unless `centralOnly`.
void claimSize(std::string& bytes, const std::string& name, uint32_t size, bool centralOnly = false) {
  auto patch = [&](const char* magic, size_t nameAt, size_t sizeAt) {
    for (size_t at = 0; (at = bytes.find(std::string(magic, 4), at)) != std::string::npos; ++at) {
      if (bytes.compare(at + nameAt, name.size(), name) != 0) continue;
      for (int i = 0; i < 4; ++i) bytes[at + sizeAt + i] = static_cast<char>((size >> (8 * i)) & 0xff);
    }
  };
  patch("PK\x01\x02", 46, 24);
  if (!centralOnly) patch("PK\x03\x04", 30, 22);
}

TEST_F(Unzip, RefusesArchivesThatExpandPast2GiB) {
  // The archive claims 2 GiB + 1 bytes for a small entry: refused before anything is written,
  // whether both headers say so or only the central directory does.
  for (bool centralOnly : {false, true}) {
    fs::path archive = zip({"cn_dicts/a.dict.yaml"});
    std::string bytes = settings::test::readText(archive);
    claimSize(bytes, "cn_dicts/a.dict.yaml", 0x80000001u, centralOnly);
    settings::test::writeText(archive, bytes);
    std::string why;
    EXPECT_FALSE(safeUnzip(archive, dir / "out", &why)) << centralOnly;
    if (!centralOnly) EXPECT_NE(why.find("2 GiB"), std::string::npos) << why;
    EXPECT_FALSE(fs::exists(dir / "out" / "cn_dicts")) << centralOnly;
  }
}

// Bytes on disk under a folder, however the files got there.
uint64_t bytesUnder(const fs::path& folder) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file(ec)) total += it->file_size(ec);
  }
  return total;
}

TEST_F(Unzip, CountsWhatIsWrittenNotWhatIsClaimed) {
  // The archive says 1,000 bytes for an entry that inflates to 5,000,000.
  settings::test::writeText(src / "big.bin", std::string(5'000'000, '\0'));
  fs::path lying = zip({"cn_dicts", "big.bin"});
  std::string bytes = settings::test::readText(lying);
  claimSize(bytes, "big.bin", 1000);
  settings::test::writeText(lying, bytes);
  // Stored as it is, not deflated: its two sizes disagree, so it is refused before anything
  // of it is written.
  // (kept apart: it is larger than what the unpack may leave)
  settings::test::TempDir apart;
  const fs::path lyingStored = apart / "stored.zip";
  fs::rename(zip({"cn_dicts", "big.bin"}, "-0"), lyingStored);
  bytes = settings::test::readText(lyingStored);
  claimSize(bytes, "big.bin", 1000);
  settings::test::writeText(lyingStored, bytes);
  fs::remove(src / "big.bin");
  // Names unzip would read as patterns come out as they are.
  settings::test::writeText(src / "cn_dicts" / "a[1].txt", "bracket");
  settings::test::writeText(src / "cn_dicts" / "a1.txt", "plain");
  settings::test::writeText(src / "cn_dicts" / "*x?.txt", "star");
  fs::path patterns = zip({"cn_dicts"});

  const uint64_t cap = 1'000'000;
  using Files = std::map<std::string, std::string>;
  struct Row {
    const char* name;
    fs::path archive;
    bool existing;  // the target folder holds "keep.txt" beforehand
    bool ok;
    Files files;    // what an unpack that succeeds leaves, by name
    const char* why = "";  // part of the reason for a refusal
  };
  const Row rows[] = {
      {"lying entry, fresh folder", lying, false, false, {}},
      {"lying entry, existing folder", lying, true, false, {}},
      {"lying stored entry", lyingStored, false, false, {}, "damaged"},
      {"pattern names", patterns, false, true,
       {{"cn_dicts/a[1].txt", "bracket"}, {"cn_dicts/a1.txt", "plain"}, {"cn_dicts/*x?.txt", "star"},
        {"cn_dicts/a.dict.yaml", "words"}}},
      {"names that read as options", write({{"-x", "dash x"}, {"-dout", "dash d"}, {"a.txt", "plain"}}),
       false, true, {{"-x", "dash x"}, {"-dout", "dash d"}, {"a.txt", "plain"}}},
      {"an entry over a file already there", write({{"a.txt", "new"}, {"keep.txt", "other"}}), true, false, {}},
  };
  for (const auto& row : rows) {
    fs::path target = dir / ("out-" + std::to_string(++n));
    if (row.existing) settings::test::writeText(target / "keep.txt", "kept");
    std::string why;
    EXPECT_EQ(safeUnzip(row.archive, target, &why, cap), row.ok) << row.name << ": " << why;
    if (!row.ok) {
      EXPECT_NE(why.find(row.why), std::string::npos) << row.name << ": " << why;
      EXPECT_LT(bytesUnder(dir.path), cap + 100'000) << row.name;  // the archives themselves are small
      // The folder is as it was: gone when it was made here, only the old file otherwise.
      EXPECT_EQ(fs::exists(target), row.existing) << row.name;
      if (row.existing) {
        EXPECT_EQ(bytesUnder(target), 4u) << row.name;
        EXPECT_EQ(settings::test::readText(target / "keep.txt"), "kept") << row.name;
      }
    } else {
      for (const auto& [name, text] : row.files)
        EXPECT_EQ(settings::test::readText(target / name), text) << row.name << ": " << name;
    }
  }
}

TEST_F(Unzip, EncryptedEntryIsRefusedWithoutAskingEvenOnATerminal) {
  fs::path locked = zip({"cn_dicts"}, "-P secret");
  fs::path target = dir / "out";
  // 0: refused as encrypted; -1: still waiting for a password.
  const int status = settings::test::exitOnTerminal([&] {
    std::string why;
    if (safeUnzip(locked, target, &why)) return 1;
    return why.find("encrypted") == std::string::npos ? 2 : 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_FALSE(fs::exists(target));
}

TEST_F(Unzip, ManyTinyEntriesUnpackInOnePass) {
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 0; i < 65535; ++i) files.emplace_back("d/" + std::to_string(i), std::to_string(i * 7));
  fs::path archive = write(files);
  // Opens of the archive: a few in all, never one an entry.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, archive.c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  std::string why;
  fs::path target = dir / "out";
  ASSERT_TRUE(safeUnzip(archive, target, &why)) << why;
  int opens = 0;
  bool overflow = false;
  alignas(inotify_event) char buffer[1 << 16];
  for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      auto* event = reinterpret_cast<inotify_event*>(at);
      opens += (event->mask & IN_OPEN) != 0;
      overflow = overflow || (event->mask & IN_Q_OVERFLOW) != 0;
      at += sizeof(inotify_event) + event->len;
    }
  }
  ::close(watch);
  EXPECT_FALSE(overflow);
  EXPECT_LE(opens, 4);
  size_t count = 0;
  for (const auto& entry : fs::directory_iterator(target / "d")) {
    ++count;
    const int i = std::stoi(entry.path().filename().string());
    ASSERT_EQ(settings::test::readText(entry.path()), std::to_string(i * 7)) << i;
  }
  EXPECT_EQ(count, files.size());
}

// A pack of more entries than any pack needs is refused before anything is written, however
// small each entry is; one just within the bound still unpacks.
TEST_F(Unzip, PacksPastTheEntryBoundAreRefused) {
  for (const uint64_t count : {ZipReader::kMaxEntries, ZipReader::kMaxEntries + 1}) {
    std::vector<std::pair<std::string, std::string>> files;
    for (uint64_t i = 0; i < count; ++i) files.emplace_back("d/" + std::to_string(i), "");
    fs::path archive = write(files);
    std::string why;
    fs::path target = dir / ("out" + std::to_string(count));
    const bool within = count <= ZipReader::kMaxEntries;
    EXPECT_EQ(safeUnzip(archive, target, &why), within) << count << ": " << why;
    if (!within) {
      EXPECT_NE(why.find("entries"), std::string::npos) << why;
      EXPECT_FALSE(fs::exists(target));
    }
    fs::remove(archive);
    fs::remove_all(target);
  }
}

// An entry named one way in its own header and another in the directory is damage: which one
// is meant cannot be told, so nothing is written.
TEST_F(Unzip, AnEntryWhoseTwoNamesDisagreeIsRefused) {
  fs::path archive = write({{"cn_dicts/a.dict.yaml", "words"}, {"cn_dicts/b.dict.yaml", "more"}});
  std::string bytes = settings::test::readText(archive);
  const size_t local = bytes.find("PK\x03\x04");
  ASSERT_EQ(bytes.compare(local + 30, 20, "cn_dicts/a.dict.yaml"), 0);
  bytes[local + 39] = 'z';  // "cn_dicts/z.dict.yaml" in the local header only
  settings::test::writeText(archive, bytes);
  std::string why;
  EXPECT_FALSE(safeUnzip(archive, dir / "out", &why));
  EXPECT_NE(why.find("damaged"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A last end record the reader would not take as it stands, or that puts the directory elsewhere
// than the records before it say, leaves the pack without a directory to check names against:
// it is refused as damaged, and nothing is written. Under each, an entry named otherwise in its
// own header than in the directory, and one the directory does not list.
TEST_F(Unzip, PacksWhoseDirectoryDisagreesWithTheirEndRecordAreRefused) {
  for (const auto& [fixture, pack] : settings::test::entriesPastTheDirectory("cn_dicts/a.dict.yaml", "words")) {
    for (const auto& decoy : settings::test::decoyEnds()) {
      const fs::path archive = dir / "decoy.zip", target = dir / "out";
      settings::test::writeText(archive, decoy.wrap(pack));
      std::string why;
      EXPECT_FALSE(safeUnzip(archive, target, &why)) << fixture << ", " << decoy.what;
      EXPECT_NE(why.find("damaged archive"), std::string::npos) << fixture << ", " << decoy.what << ": " << why;
      EXPECT_FALSE(fs::exists(target)) << fixture << ", " << decoy.what;
      fs::remove_all(target);
    }
  }
}

// Whatever the length of its comment (the end record far from the end, where a reader that
// looks only near it reads the entries' own headers in order instead), a pack is unpacked as its
// directory lists it: an ordinary one whole; one with an entry the directory does not list, of
// the listed one's name and spanning it, or beside a listed one, as the listed bytes alone.
TEST_F(Unzip, APackIsUnpackedAsItsDirectoryListsItWhateverItsComment) {
  const std::string good = "GOOD words", evil = "EVIL words";
  const std::map<std::string, std::string> both = {{"a.dict.yaml", "words"}, {"good.txt", good}};
  const struct {
    const char* what;
    std::string zip;
    std::map<std::string, std::string> unpacked;  // below cn_dicts
  } packs[] = {
      {"ordinary", settings::test::readText(write({{"cn_dicts/a.dict.yaml", "words"}, {"cn_dicts/good.txt", good}})), both},
      {"spanning",
       settings::test::spanningZip({{"cn_dicts/a.dict.yaml", "words", "", ""}, {"cn_dicts/good.txt", good, "", ""}},
                                   "cn_dicts/good.txt", evil),
       both},
      {"unlisted", settings::test::entriesPastTheDirectory("cn_dicts/a.dict.yaml", "words").at(1).second,
       {{"a.dict.yaml.txt", "x"}}},
  };
  for (const auto& pack : packs) {
    for (const size_t comment : {0, 16384, 20000, 65535}) {
      const fs::path archive = dir / "commented.zip", target = dir / "out";
      settings::test::writeText(archive, settings::test::withComment(pack.zip, comment));
      std::string why;
      EXPECT_TRUE(safeUnzip(archive, target, &why)) << pack.what << ", " << comment << ": " << why;
      std::map<std::string, std::string> unpacked;
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(target / "cn_dicts", ec))
        unpacked[entry.path().filename().string()] = settings::test::readText(entry.path());
      EXPECT_EQ(unpacked, pack.unpacked) << pack.what << ", " << comment;
      fs::remove_all(target);
    }
  }
}

// A Unicode Path field names an entry anew. The name an entry is written under is the one the
// directory lists for it: a field that only one of its two records carries, or two fields,
// make the pack damaged; a field both carry names the entry; one whose check of the raw name
// fails is no name at all.
TEST_F(Unzip, UnicodePathNamesAreTheNamesChecked) {
  const std::string raw = "cn_dicts/a.dict.yaml", other = "cn_dicts/b.dict.yaml";
  const std::string field = settings::test::unicodePathField(raw, other);
  const struct {
    const char* what;
    std::string local, central;
    const char* written;  // nullptr: refused
  } rows[] = {
      {"in its own header only", field, "", nullptr},
      {"in the directory only", "", field, nullptr},
      {"twice in its own header", field + field, field, nullptr},
      {"in both", field, field, "b.dict.yaml"},
      {"failing its check of the raw name", settings::test::unicodePathField("x", other), "", "a.dict.yaml"},
  };
  for (const auto& row : rows) {
    fs::path archive = dir / "up.zip", target = dir / "out";
    settings::test::writeText(archive, settings::test::storedZip({{raw, "words", row.local, row.central},
                                                                  {"cn_dicts/c.dict.yaml", "more", "", ""}}));
    std::string why;
    EXPECT_EQ(safeUnzip(archive, target, &why), row.written != nullptr) << row.what << ": " << why;
    if (row.written) {
      EXPECT_EQ(settings::test::readText(target / "cn_dicts" / row.written), "words") << row.what;
      EXPECT_EQ(std::distance(fs::directory_iterator(target / "cn_dicts"), fs::directory_iterator()), 2) << row.what;
    } else {
      EXPECT_NE(why.find("damaged"), std::string::npos) << row.what << ": " << why;
      EXPECT_FALSE(fs::exists(target)) << row.what;
    }
    fs::remove_all(target);
  }
}

// Into a folder that already holds links, an unpack writes nothing through them, and one that
// refuses afterwards takes back what it wrote.
TEST_F(Unzip, NothingIsWrittenThroughALinkInTheTarget) {
  fs::path target = dir / "out", elsewhere = dir / "elsewhere";
  fs::create_directories(target);
  fs::create_directories(elsewhere / "deeper");
  fs::create_directory_symlink(elsewhere, target / "cn_dicts");
  std::string why;
  for (const char* name : {"cn_dicts/a.dict.yaml", "cn_dicts/deeper/a.dict.yaml"}) {
    EXPECT_FALSE(safeUnzip(write({{name, "words"}}), target, &why)) << name;
    EXPECT_FALSE(fs::exists(elsewhere / "a.dict.yaml")) << name;
    EXPECT_FALSE(fs::exists(elsewhere / "deeper" / "a.dict.yaml")) << name;
  }
  // The link is left alone but the unpack beside it is refused and taken back.
  EXPECT_FALSE(safeUnzip(write({{"other/b.dict.yaml", "words"}}), target, &why));
  EXPECT_NE(why.find("special"), std::string::npos) << why;
  EXPECT_FALSE(fs::exists(target / "other"));
  EXPECT_TRUE(fs::is_symlink(target / "cn_dicts"));
}

// Nothing is ever created behind a link already in the target, at any depth, not even for the
// moment before the unpack sees the link and takes back what it made: the folder the link
// leads to is watched while the unpack runs.
TEST_F(Unzip, NothingIsEverCreatedBehindALink) {
  const struct {
    const char* link;  // below the target, leading to "elsewhere"
    const char* entry;
  } rows[] = {
      {"cn_dicts", "cn_dicts/a.dict.yaml"},
      {"cn_dicts", "cn_dicts/new/a.dict.yaml"},
      {"cn_dicts", "cn_dicts/new/"},
      {"cn_dicts", "cn_dicts/deeper/a.dict.yaml"},
      {"cn_dicts/inner", "cn_dicts/inner/a.dict.yaml"},
      {"cn_dicts/inner", "cn_dicts/inner/new/a.dict.yaml"},
      {"cn_dicts/inner", "cn_dicts/inner/deeper/new/"},
      {"a/b/c", "a/b/c/deeper/a.dict.yaml"},
  };
  for (const auto& row : rows) {
    fs::path target = dir / "out", elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere / "deeper");
    fs::create_directories((target / row.link).parent_path());
    fs::create_directory_symlink(elsewhere, target / row.link);
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    for (const fs::path& folder : {elsewhere, elsewhere / "deeper"})
      ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE | IN_MOVED_TO), 0);
    std::string why;
    EXPECT_FALSE(safeUnzip(write({{row.entry, "words"}}), target, &why))
        << row.entry;
    alignas(inotify_event) char buffer[4096];
    std::vector<std::string> created;
    for (ssize_t got; (got = ::read(watch, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        created.push_back(event->len ? event->name : "?");
        at += sizeof(inotify_event) + event->len;
      }
    }
    ::close(watch);
    EXPECT_EQ(created, std::vector<std::string>()) << row.link << " " << row.entry;
    EXPECT_TRUE(fs::is_symlink(target / row.link)) << row.entry;
    fs::remove_all(target);
    fs::remove_all(elsewhere);
  }
}

// A 64-bit pack whose end records could be read two ways is read by the directory checked, or
// refused: never from the second set of headers that a reader falling back on the 32-bit end
// record finds. Through the unpack, and through the reader of an archive in memory.
TEST_F(Unzip, A64BitPackIsReadByTheDirectoryChecked) {
  using settings::test::Zip64Ends;
  const std::string name = "cn_dicts/a.dict.yaml", good = "GOOD words ####", evil = "EVIL words ####";
  const struct {
    const char* what;
    Zip64Ends ends;
    const char* refused;  // part of the reason; nullptr: unpacked
  } rows[] = {
      {"a locator of no disks", {.disks = 0, .narrowAgrees = false}, "on another disk"},
      {"a record on disk 1", {.recordDisk = 1, .narrowAgrees = false}, "on another disk"},
      {"a record of size 0", {.recordSize = 0, .narrowAgrees = false}, "not of its own size"},
      {"a record of size 20,000", {.recordSize = 20000, .narrowAgrees = false}, "not of its own size"},
      {"a 32-bit record of another directory", {.narrowAgrees = false}, "disagree"},
      {"a record whose data ends with another record", {.shadowed = true}, "holds more than its fields"},
      {"ordinary", {}, nullptr},
  };
  for (const auto& row : rows) {
    const std::string zip = settings::test::zip64WithSecondSet(name, good, evil, row.ends);
    const fs::path archive = dir / "wide.zip", target = dir / "out";
    settings::test::writeText(archive, zip);
    std::string why;
    const bool unpacked = safeUnzip(archive, target, &why);
    if (unpacked) {
      EXPECT_EQ(settings::test::readText(target / name), good) << row.what;
    }
    EXPECT_EQ(unpacked, row.refused == nullptr) << row.what << ": " << why;
    if (row.refused) {
      EXPECT_NE(why.find(row.refused), std::string::npos) << row.what << ": " << why;
      EXPECT_FALSE(fs::exists(target)) << row.what;
    }
    std::string read;
    if (auto reader = ZipReader::openMemory(zip, &why)) {
      ZipReader::Entry entry;
      while (reader->next(&entry))
        reader->read([&](const char* data, size_t n) { return read.append(data, n), true; });
    }
    EXPECT_EQ(read, row.refused ? "" : good) << row.what;
    fs::remove_all(target);
  }
}

// An entry is read by the method and flags its directory gives, and one whose own header gives
// others is refused: stored by the one and deflated by the other, or encrypted by one alone.
TEST_F(Unzip, AnEntryIsReadByTheMethodAndFlagsOfItsDirectory) {
  const std::string name = "cn_dicts/a.dict.yaml", words = std::string(300, 'w') + "words";
  const struct {
    const char* what;
    settings::test::ZipRecord record;
    bool unpacked;
  } rows[] = {
      {"stored in the directory, deflated in its header", {name, words, "", "", true, 8, 0}, false},
      {"deflated in the directory, stored in its header", {name, words, "", "", true, 0, 8}, false},
      {"encrypted in the directory only", {name, words, "", "", false, -1, -1, 0, 1}, false},
      {"encrypted in its header only", {name, words, "", "", false, -1, -1, 1, 0}, false},
      {"deflated in both", {name, words, "", "", true}, true},
      {"stored in both", {name, words, "", ""}, true},
  };
  for (const auto& row : rows) {
    const fs::path archive = dir / "methods.zip", target = dir / "out";
    settings::test::writeText(archive, settings::test::storedZip({row.record, {"cn_dicts/b.dict.yaml", "more", "", ""}}));
    std::string why;
    EXPECT_EQ(safeUnzip(archive, target, &why), row.unpacked) << row.what << ": " << why;
    if (row.unpacked) {
      EXPECT_EQ(settings::test::readText(target / name), words) << row.what;
    } else {
      EXPECT_FALSE(fs::exists(target)) << row.what;
    }
    fs::remove_all(target);
  }
}

TEST_F(Unzip, BrokenArchiveFails) {
  settings::test::writeText(dir / "bad.zip", "PK not really");
  std::string why;
  EXPECT_FALSE(safeUnzip(dir / "bad.zip", dir / "out", &why));
}

// The directory check tells each fault of a directory it cannot take as its own, before any
// entry is read: none at all, one split across disks, one placed past its end record, and a
// file that is no regular file (a FIFO among them, which is not waited on).
TEST_F(Unzip, EachFaultOfTheDirectoryIsToldByTheCheck) {
  const std::string zip = settings::test::storedZip({{"cn_dicts/a.dict.yaml", "words", "", ""}});
  const size_t end = zip.size() - 22;
  auto patched = [&](size_t at, uint32_t value, int bytes) {
    std::string out = zip;
    for (int i = 0; i < bytes; ++i) out[at + size_t(i)] = char(value >> (8 * i) & 0xff);
    return out;
  };
  // The entries on this disk and in all, alike.
  const auto counted = [&](uint32_t count) {
    std::string out = patched(end + 8, count, 2);
    out.replace(end + 10, 2, out.substr(end + 8, 2));
    return out;
  };
  const struct {
    const char* what;
    std::string bytes;
    const char* told;
  } rows[] = {
      {"no directory", zip.substr(0, zip.find("PK\x01\x02")), "damaged archive: no central directory"},
      {"on the second disk", patched(end + 4, 1, 2), "damaged archive: split across disks"},
      {"its directory on the second disk", patched(end + 6, 1, 2), "damaged archive: split across disks"},
      {"none of its entries on this disk", patched(end + 8, 0, 2), "damaged archive: split across disks"},
      {"its directory past its end record", patched(end + 16, uint32_t(zip.size()), 4),
       "damaged archive: its directory runs past its end record"},
      {"counting two entries of one", counted(2), "damaged archive: its end record counts other entries than its directory holds"},
      {"counting no entries of one", counted(0), "damaged archive: its end record counts other entries than its directory holds"},
  };
  for (const auto& row : rows) {
    settings::test::writeText(dir / "faulty.zip", row.bytes);
    std::string why;
    EXPECT_FALSE(ZipReader::openFile(dir / "faulty.zip", &why)) << row.what;
    EXPECT_EQ(why, row.told) << row.what;
  }
  ASSERT_EQ(::mkfifo((dir / "fifo.zip").c_str(), 0600), 0);
  fs::create_directory(dir / "folder.zip");
  for (const fs::path& special : {dir / "fifo.zip", dir / "folder.zip", fs::path("/dev/null")}) {
    std::string why;
    EXPECT_FALSE(ZipReader::openFile(special, &why)) << special;
    EXPECT_EQ(why, "not a regular file") << special;
  }
}

// Archives of the makers here (stored, deflated, bzip2, LZMA, 64-bit, streamed to a pipe, behind
// a stub) unpack with long comments as with none.
TEST_F(Unzip, OrdinaryArchivesOfEveryMakerUnpackWithLongComments) {
  const std::string in = "cd '" + src.string() + "' && ", out = "'" + (dir / "made.zip").string() + "'";
  const std::string python = in + "python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED); ";
  const std::pair<const char*, std::string> makers[] = {
      {"zip", in + "zip -qr " + out + " cn_dicts"},
      {"zip -0", in + "zip -qr0 " + out + " cn_dicts"},
      {"zip -fz", in + "zip -qr -fz " + out + " cn_dicts"},
      {"zip to a pipe", in + "zip -qr - cn_dicts | cat > " + out},
      {"zip behind a stub", in + "zip -qr stubless.zip cn_dicts && (head -c 4096 /dev/zero; cat stubless.zip) > " + out +
                                " && rm stubless.zip"},
      {"python", python + "z.write('cn_dicts/a.dict.yaml'); z.close()\" " + out},
      {"python, 64-bit", python + "z.open('cn_dicts/a.dict.yaml','w',force_zip64=True).write(b'words'); z.close()\" " + out},
      {"python, bzip2", python + "z.write('cn_dicts/a.dict.yaml', compress_type=zipfile.ZIP_BZIP2); z.close()\" " + out},
      {"python, LZMA", python + "z.write('cn_dicts/a.dict.yaml', compress_type=zipfile.ZIP_LZMA); z.close()\" " + out},
      {"jar", in + "jar cfM " + out + " cn_dicts"},
  };
  for (const auto& [maker, command] : makers) {
    fs::remove(dir / "made.zip");
    // Info-ZIP comes with the set-up; the others are tried where they are installed.
    std::string tool = std::string(maker).substr(0, std::string(maker).find_first_of(" ,"));
    if (tool == "python") tool = "python3";
    if (tool != "zip" && std::system(("command -v " + tool + " >/dev/null").c_str()) != 0) continue;
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << maker << ": " << command;
    const std::string plain = settings::test::readText(dir / "made.zip");
    for (const size_t comment : {0, 16384, 20000, 65535}) {
      const fs::path archive = dir / "commented.zip", target = dir / "out";
      settings::test::writeText(archive, settings::test::withComment(plain, comment));
      std::string why;
      EXPECT_TRUE(safeUnzip(archive, target, &why)) << maker << ", " << comment << ": " << why;
      EXPECT_EQ(settings::test::readText(target / "cn_dicts" / "a.dict.yaml"), "words") << maker << ", " << comment;
      fs::remove_all(target);
    }
  }
}

// Packs Python writes, of each method it writes, unpack as Python reads them: LZMA with the
// 3·2ⁿ dictionaries 7-Zip picks (behind 7-Zip's version bytes), empty files, and files that are
// themselves compressed with the entry's method.
TEST_F(Unzip, PacksOfEveryMethodUnpackAsPythonReadsThem) {
  if (std::system("command -v python3 >/dev/null") != 0) GTEST_SKIP() << "no python3";
  // Makes the pack (argv[1]) by the row's lines, then writes what Python reads of each file
  // under argv[2].
  const std::string head =
      "import bz2, lzma, os, struct, sys, zipfile\n"
      "class Seven(zipfile.LZMACompressor):\n"
      "    def _init(self):\n"
      "        props = lzma._encode_filter_properties({'id': lzma.FILTER_LZMA1, 'dict_size': 3 << 20})\n"
      "        self._comp = lzma.LZMACompressor(lzma.FORMAT_RAW,\n"
      "            filters=[lzma._decode_filter_properties(lzma.FILTER_LZMA1, props)])\n"
      "        return struct.pack('<BBH', 9, 20, len(props)) + props\n"
      "words = ('词条\\tci tiao\\t1\\n' * 200).encode()\n"
      "z = zipfile.ZipFile(sys.argv[1], 'w')\n";
  const std::string tail =
      "z.close()\n"
      "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
      "    out = os.path.join(sys.argv[2], i.filename)\n"
      "    os.makedirs(os.path.dirname(out), exist_ok=True)\n"
      "    open(out, 'wb').write(zipfile.ZipFile(sys.argv[1]).read(i))\n";
  const std::pair<const char*, std::string> rows[] = {
      {"7-Zip's LZMA, a dictionary of 3 MiB",
       "zipfile.LZMACompressor = Seven\n"
       "z.writestr('cn_dicts/a.dict.yaml', words, zipfile.ZIP_LZMA)\n"},
      {"bzip2, an empty file beside another",
       "z.writestr('cn_dicts/empty.dict.yaml', b'', zipfile.ZIP_BZIP2)\n"
       "z.writestr('cn_dicts/a.dict.yaml', words, zipfile.ZIP_BZIP2)\n"},
      {"LZMA, an empty file", "z.writestr('cn_dicts/empty.dict.yaml', b'', zipfile.ZIP_LZMA)\n"},
      {"a .bz2 file packed with bzip2",
       "z.writestr('cn_dicts/a.dict.yaml.bz2', bz2.compress(words), zipfile.ZIP_BZIP2)\n"},
      {"a .lzma and an .xz file packed with LZMA",
       "z.writestr('cn_dicts/a.dict.yaml.lzma', lzma.compress(words, lzma.FORMAT_ALONE), zipfile.ZIP_LZMA)\n"
       "z.writestr('cn_dicts/a.dict.yaml.xz', lzma.compress(words), zipfile.ZIP_LZMA)\n"},
  };
  for (const auto& [what, lines] : rows) {
    const fs::path script = dir / "make.py", archive = dir / "made.zip", expected = dir / "python", target = dir / "out";
    settings::test::writeText(script, head + lines + tail);
    fs::create_directories(expected);
    const std::string command = "python3 '" + script.string() + "' '" + archive.string() + "' '" + expected.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << what;
    std::string why;
    EXPECT_TRUE(safeUnzip(archive, target, &why)) << what << ": " << why;
    for (const auto& file : fs::recursive_directory_iterator(expected)) {
      if (!file.is_regular_file()) continue;
      const fs::path name = file.path().lexically_relative(expected);
      EXPECT_EQ(settings::test::readText(target / name), settings::test::readText(file.path())) << what << ": " << name;
    }
    fs::remove_all(target), fs::remove_all(expected);
  }
}

// Each entry is one stream of its method, decoded once, that ends where its packed bytes end and
// gives the directory's size: a stream packed twice over (whose directory gives the innermost
// bytes) is refused, as is one followed by more; an empty entry of any method is empty, and a
// stream declaring a dictionary or window past what any pack may take is refused as damaged
// before its decoder is made, while one larger than its entry needs is taken at the entry's size.
TEST_F(Unzip, AnEntryIsOneStreamOfItsMethodDecodedOnceWithinTheBound) {
  using settings::test::packedBy;
  const std::string name = "cn_dicts/a.dict.yaml", words = std::string(5000, 'w') + "词条";
  const auto twice = [&](int method, int times) {
    std::string out = words;
    for (int i = 0; i < times; ++i) out = packedBy(method, out);
    return out;
  };
  // A window of 2³¹ in the frame header of a stream made without its size.
  std::string wideWindow = packedBy(93, words);
  {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 0);
    std::string out(ZSTD_compressBound(words.size()), '\0');
    ZSTD_inBuffer in{words.data(), words.size(), 0};
    ZSTD_outBuffer o{out.data(), out.size(), 0};
    ZSTD_compressStream2(c, &o, &in, ZSTD_e_end);
    ZSTD_freeCCtx(c);
    out.resize(o.pos);
    out[5] = char((31 - 10) << 3);  // past the magic and the frame header's descriptor
    wideWindow = out;
  }
  // ZIP's LZMA declaring a dictionary of 3 GiB (0xc0000000) for its few kilobytes.
  std::string wideLzma = packedBy(14, words);
  wideLzma.replace(5, 4, std::string("\x00\x00\x00\xc0", 4));
  const struct {
    const char* what;
    int method;
    std::string packed, data;
    const char* refused;  // part of the reason; nullptr: unpacked
  } rows[] = {
      {"bzip2", 12, packedBy(12, words), words, nullptr},
      {"LZMA", 14, packedBy(14, words), words, nullptr},
      {"Zstandard", 93, packedBy(93, words), words, nullptr},
      {"xz", 95, packedBy(95, words), words, nullptr},
      {"bzip2 twice", 12, twice(12, 2), words, "damaged"},
      {"bzip2 five times", 12, twice(12, 5), words, "damaged"},
      {"xz twice", 95, twice(95, 2), words, "damaged"},
      {"Zstandard twice", 93, twice(93, 2), words, "damaged"},
      {"bzip2, a second stream after the first", 12, packedBy(12, words) + packedBy(12, words), words, "damaged"},
      {"xz, padding after the stream", 95, packedBy(95, words) + std::string(4, '\0'), words, "damaged"},
      {"Zstandard, bytes after the frame", 93, packedBy(93, words) + "more", words, "damaged"},
      {"bzip2, nothing packed", 12, "", "", nullptr},
      {"xz, nothing packed", 95, "", "", nullptr},
      {"Zstandard, an empty frame", 93, packedBy(93, ""), "", nullptr},
      {"xz, an empty stream", 95, packedBy(95, ""), "", nullptr},
      {"xz declaring a dictionary of 3 GiB", 95, settings::test::xzDeclaring(words, 39), words, "needs more memory"},
      {"Zstandard declaring a window of 2 GiB", 93, wideWindow, words, "needs more memory"},
      {"LZMA declaring a dictionary of 3 GiB", 14, wideLzma, words, nullptr},
  };
  for (const auto& row : rows) {
    settings::test::ZipRecord record{name, row.data, "", ""};
    record.localMethod = record.centralMethod = row.method;
    record.packed = row.packed;
    const fs::path archive = dir / "methods.zip", target = dir / "out";
    settings::test::writeText(archive, settings::test::storedZip({record}));
    std::string why;
    EXPECT_EQ(safeUnzip(archive, target, &why), row.refused == nullptr) << row.what << ": " << why;
    if (row.refused) {
      EXPECT_NE(why.find(row.refused), std::string::npos) << row.what << ": " << why;
      EXPECT_NE(why.find("damaged"), std::string::npos) << row.what << ": " << why;
      EXPECT_FALSE(fs::exists(target)) << row.what;
    } else {
      EXPECT_EQ(settings::test::readText(target / name), row.data) << row.what;
    }
    fs::remove_all(target);
  }
}

// A backslash in a name is a folder separator, as Info-ZIP reads one, and the path it gives is
// held to the same rules: never a file of that name, never outside the target, never twice.
TEST_F(Unzip, ABackslashIsAFolderSeparator) {
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    bool unpacked;
  } rows[] = {
      {"a file in a folder", {{"cn_dicts\\a.dict.yaml", "words"}}, true},
      {"a file two folders down", {{"cn_dicts\\more\\a.dict.yaml", "words"}}, true},
      {"out of the target", {{"cn_dicts\\..\\..\\a.dict.yaml", "words"}}, false},
      {"from the root", {{"\\cn_dicts\\a.dict.yaml", "words"}}, false},
      {"a second entry of one path", {{"cn_dicts/a.dict.yaml", "words"}, {"cn_dicts\\a.dict.yaml", "other"}}, false},
  };
  for (const auto& row : rows) {
    const fs::path target = dir / "out";
    std::string why;
    EXPECT_EQ(safeUnzip(write(row.files), target, &why), row.unpacked) << row.what << ": " << why;
    if (row.unpacked) {
      std::string path = row.files[0].first;
      std::replace(path.begin(), path.end(), '\\', '/');
      EXPECT_EQ(settings::test::readText(target / path), "words") << row.what;
    } else {
      EXPECT_FALSE(fs::exists(target)) << row.what;
    }
    std::error_code ec;
    for (const auto& file : fs::recursive_directory_iterator(target, ec))
      EXPECT_EQ(file.path().filename().string().find('\\'), std::string::npos) << row.what << ": " << file.path();
    fs::remove_all(target);
  }
}

}  // namespace
}  // namespace zavo::settings::dicts
