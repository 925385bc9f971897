/*
 * Exercises the file helpers on real files: reading lines, appending, replacing, and archiving
 * with rotation and compression. Each fixture test gets its own temporary folder and a clock that
 * stands still, so names carrying a time stamp can be worked out again in the expectations. Many
 * tests force a failure first and then check that the old content is still there, which is the
 * main promise these helpers make.
 */
#include "core/logic/files.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/logic/text.h"
#include "core/logic/tests/fakes.h"
#include "platform/sys/testing/file_size_limit.h"

namespace zavo::logic {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so absence is checked with file_exists
// instead.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string gunzip(const std::string& path) {
  gzFile f = gzopen(path.c_str(), "rb");
  // The marker differs from every expected content, so a missing archive cannot pass for an empty
  // one.
  if (!f) return "<missing>";
  std::string out;
  char buf[4096];
  int n;
  while ((n = gzread(f, buf, sizeof buf)) > 0) out.append(buf, n);
  gzclose(f);
  return out;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clock_.install(1700000000);
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  void write(const std::string& name, const std::string& data) {
    // The unnamed stream is closed at the end of the statement, so the data is in the file before
    // the next call reads it.
    std::ofstream(path(name), std::ios::binary) << data;
  }
  fakes::TempDir dir_;
  fakes::FixedClock clock_;
};

TEST_F(FilesTest, ReadLines) {
  write("t", "a\r\nb\nc");
  // The entry already present shows that read_lines appends to the vector and does not clear it.
  std::vector<std::string> out{"keep"};
  ASSERT_TRUE(read_lines(path("t"), out));
  EXPECT_EQ(out, (std::vector<std::string>{"keep", "a", "b", "c"}));
  write("e", "");
  out.clear();
  EXPECT_TRUE(read_lines(path("e"), out));
  EXPECT_TRUE(out.empty());
  write("f", "x\n\ny\n");
  // The vector is still empty here because the empty file added no line. A blank line in the
  // middle counts, but the final newline starts no further line.
  EXPECT_TRUE(read_lines(path("f"), out));
  EXPECT_EQ(out, (std::vector<std::string>{"x", "", "y"}));
  EXPECT_FALSE(read_lines(path("missing"), out));
}

TEST_F(FilesTest, AppendSizeExists) {
  int64_t off = 99;
  ASSERT_TRUE(append_text(path("a"), "abc", &off));
  EXPECT_EQ(off, 0);
  ASSERT_TRUE(append_text(path("a"), "de", &off));
  // The offset is where the new data begins: 3, after "abc".
  EXPECT_EQ(off, 3);
  EXPECT_EQ(file_size(path("a")), 5);
  EXPECT_EQ(file_size(path("none")), -1);
  EXPECT_TRUE(file_exists(path("a")));
  EXPECT_FALSE(file_exists(path("none")));
  EXPECT_FALSE(append_text(path("no/such/dir"), "x", &off));
  // When the file cannot be opened there is no such position, and the offset becomes -1.
  EXPECT_EQ(off, -1);
}

TEST_F(FilesTest, ReplaceFileNeverDeletesTargetOnFailure) {
  write("table.tsv", "old\n");
  // The source is missing: the move fails and the table must survive.
  EXPECT_FALSE(replace_file(path("gone.tmp"), path("table.tsv")));
  EXPECT_EQ(slurp(path("table.tsv")), "old\n");
  // A directory in the way of a file: the move fails, the directory stays.
  write("new.tmp", "new\n");
  fs::create_directory(path("dir"));
  write("dir/inner", "x");
  EXPECT_FALSE(replace_file(path("new.tmp"), path("dir")));
  EXPECT_TRUE(file_exists(path("dir/inner")));
  EXPECT_TRUE(replace_file(path("new.tmp"), path("table.tsv")));
  EXPECT_EQ(slurp(path("table.tsv")), "new\n");
  EXPECT_FALSE(file_exists(path("new.tmp")));
}

TEST_F(FilesTest, ReplaceFileAcrossFileSystems) {
  std::string other = "/dev/shm/zavo-files-XXXXXX";
  struct stat a{}, b{};
  // The folder is made last in this chain, so nothing is left in /dev/shm when an earlier
  // condition skips the test.
  if (::stat("/dev/shm", &a) != 0 || ::stat(dir_.path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
      !::mkdtemp(other.data()))
    GTEST_SKIP() << "no second file system to move across";
  write("table.tsv", "old\n");
  std::string from = other + "/table.tsv.tmp";
  std::ofstream(from, std::ios::binary) << "new\n";
  bool moved = replace_file(from, path("table.tsv"));
  bool source_left = file_exists(from);
  // This folder lies outside dir_, so it is removed here, after the results have been noted and
  // before they are checked.
  fs::remove_all(other);
  EXPECT_TRUE(moved);
  EXPECT_FALSE(source_left);
  EXPECT_EQ(slurp(path("table.tsv")), "new\n");
  EXPECT_FALSE(file_exists(path("table.tsv.tmp")));
}

TEST_F(FilesTest, WriteFileAtomicKeepsOldOnFailure) {
  write("t.tsv", "old\n");
  ASSERT_TRUE(write_file_atomic(path("t.tsv"), "new\n"));
  EXPECT_EQ(slurp(path("t.tsv")), "new\n");
  EXPECT_FALSE(file_exists(path("t.tsv.tmp")));
  // A read-only folder: the temporary file cannot be made, the old table stays.
  if (::geteuid() != 0) {
    // Root ignores permission bits, hence the check above. The rights are given back at the end so
    // that the fixture can delete the folder's content.
    fs::create_directory(path("ro"));
    write("ro/t.tsv", "old\n");
    ::chmod(path("ro").c_str(), 0555);
    EXPECT_FALSE(write_file_atomic(path("ro/t.tsv"), "new\n"));
    EXPECT_EQ(slurp(path("ro/t.tsv")), "old\n");
    ::chmod(path("ro").c_str(), 0755);
  }
  // A full device reports the failure instead of leaving a cut file.
  if (file_exists("/dev/full")) {
    EXPECT_FALSE(append_text("/dev/full", std::string(70000, 'x')));
  }
}

mode_t mode_of(const std::string& path) {
  // Zeroed first, so a file that cannot be examined yields mode 0, which matches none of the
  // expected modes.
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

using zavo::sys::testing::FileSizeLimit;

TEST_F(FilesTest, FailedAppendLeavesNoHalfLine) {
  write("t.tsv", "a\t1\n");
  // Without this marker archive_append writes nothing and reports success, so the failure expected
  // below would not show.
  write("select_corpus.enabled", "");
  write("t.archive.tsv", "old\n");
  int64_t off = -2;
  bool appended, archived;
  {
    // The table already holds 4 bytes and the new line needs 15, so it cannot fit under a limit of
    // 8. Results are kept in variables and checked once the limit has ended.
    FileSizeLimit limit(8);
    appended = append_text(path("t.tsv"), "bbbbbbbbbbbb\t2\n", &off);
    archived = archive_append(path("t.tsv"), {"dropped line"});
  }
  EXPECT_FALSE(appended);
  // Unlike a file that cannot be opened, a failed write still reports where it began.
  EXPECT_EQ(off, 4);
  EXPECT_EQ(slurp(path("t.tsv")), "a\t1\n");
  EXPECT_FALSE(archived);
  EXPECT_EQ(slurp(path("t.archive.tsv")), "old\n");
  // With room again the next append lands on a clean line end.
  ASSERT_TRUE(append_text(path("t.tsv"), "c\t3\n"));
  EXPECT_EQ(slurp(path("t.tsv")), "a\t1\nc\t3\n");
}

TEST_F(FilesTest, RewritesKeepAccessRights) {
  write("t.tsv", "a\nb\n");
  ::chmod(path("t.tsv").c_str(), 0600);
  ASSERT_TRUE(remove_recent_line(path("t.tsv"), "b"));
  // A replaced file could otherwise come back with default rights and expose a private table to
  // other users.
  EXPECT_EQ(mode_of(path("t.tsv")), 0600u);
  ASSERT_TRUE(write_file_atomic(path("t.tsv"), "c\n"));
  EXPECT_EQ(mode_of(path("t.tsv")), 0600u);
  write("log.jsonl", "{}\n");
  ::chmod(path("log.jsonl").c_str(), 0600);
  std::string rotated = archive_rotate(path("log.jsonl"));
  ASSERT_FALSE(rotated.empty());
  EXPECT_EQ(mode_of(rotated + ".gz"), 0600u);
  EXPECT_FALSE(file_exists(rotated + ".gz.tmp"));
}

TEST_F(FilesTest, RemoveRecentLine) {
  std::string text;
  for (int i = 1; i <= 100; ++i) text += (i == 10 || i == 70 || i == 90 ? "hit" : std::to_string(i)) + "\n";
  write("t", text);
  // Line 10 is outside the last 64 lines, so only 90 and then 70 can go.
  ASSERT_TRUE(remove_recent_line(path("t"), "hit"));
  std::vector<std::string> lines;
  read_lines(path("t"), lines);
  ASSERT_EQ(lines.size(), 99u);
  EXPECT_EQ(lines[69], "hit");
  EXPECT_EQ(lines[89], "91");
  ASSERT_TRUE(remove_recent_line(path("t"), "hit"));
  std::string before = slurp(path("t"));
  EXPECT_FALSE(remove_recent_line(path("t"), "hit"));
  EXPECT_EQ(slurp(path("t")), before);
  EXPECT_FALSE(remove_recent_line("", "x"));
  EXPECT_FALSE(remove_recent_line(path("missing"), "x"));
  write("crlf", "a\r\nb\r\nc\r\n");
  ASSERT_TRUE(remove_recent_line(path("crlf"), "b"));
  // The rewrite drops the carriage returns of the remaining lines too.
  EXPECT_EQ(slurp(path("crlf")), "a\nc\n");
}

TEST(Files, DirOf) {
  EXPECT_EQ(dir_of("file"), ".");
  // The result leaves out the separator, so a file in the root gives an empty string, not "/".
  EXPECT_EQ(dir_of("/file"), "");
  EXPECT_EQ(dir_of("a\\b/c"), "a\\b");
  EXPECT_EQ(dir_of("a/b\\c"), "a/b");
}

TEST_F(FilesTest, LocalStampUsesInstalledClock) {
  std::string s = local_stamp();
  ASSERT_EQ(s.size(), 15u);
  EXPECT_EQ(s[8], '-');
  // Two whole days change the date part in any time zone.
  clock_.install(1700000000 + 86400 * 2);
  EXPECT_NE(local_stamp(), s);
}

TEST_F(FilesTest, ArchiveAppendNeedsMarkerAndRotates) {
  std::string table = path("recent_choices.tsv");
  EXPECT_TRUE(archive_append(table, {}));
  // Without the marker file the call succeeds yet archives nothing.
  EXPECT_TRUE(archive_append(table, {"a"}));
  EXPECT_FALSE(file_exists(path("recent_choices.archive.tsv")));

  write("select_corpus.enabled", "");
  ASSERT_TRUE(archive_append(table, {"a", "b"}));
  EXPECT_EQ(slurp(path("recent_choices.archive.tsv")), "a\nb\n");

  // Exactly 524288 bytes stays; one more byte rotates.
  write("recent_choices.archive.tsv", "");
  ASSERT_TRUE(archive_append(table, {std::string(524287, 'x')}));
  EXPECT_EQ(file_size(path("recent_choices.archive.tsv")), 524288);
  // An empty line still adds its newline, making 524289 bytes. The rotation happens in the same
  // call and takes that line along, hence the two newlines expected below.
  ASSERT_TRUE(archive_append(table, {""}));
  std::string rotated = path("recent_choices.archive-" + local_stamp() + ".tsv");
  EXPECT_FALSE(file_exists(path("recent_choices.archive.tsv")));
  EXPECT_FALSE(file_exists(rotated));
  EXPECT_EQ(gunzip(rotated + ".gz"), std::string(524287, 'x') + "\n\n");
  ASSERT_TRUE(archive_append(table, {"next"}));
  EXPECT_EQ(slurp(path("recent_choices.archive.tsv")), "next\n");
}

TEST_F(FilesTest, ArchiveRotate) {
  write("input_log.jsonl", "{}\n");
  std::string rotated = archive_rotate(path("input_log.jsonl"));
  // The stamp goes before the extension. The returned name lacks ".gz", although the compressed
  // file is the one that exists.
  EXPECT_EQ(rotated, path("input_log.part-" + local_stamp() + ".jsonl"));
  EXPECT_EQ(gunzip(rotated + ".gz"), "{}\n");
  EXPECT_FALSE(file_exists(path("input_log.jsonl")));
  // A second rotation in the same second keeps the first part.
  write("input_log.jsonl", "[]\n");
  // The clock has not moved, so the stamp is the same and a different name has to be found.
  std::string again = archive_rotate(path("input_log.jsonl"));
  EXPECT_NE(again, rotated);
  EXPECT_EQ(gunzip(rotated + ".gz"), "{}\n");
  EXPECT_EQ(gunzip(again + ".gz"), "[]\n");

  write("log.x-y", "z");
  // An ending with a hyphen is not taken for an extension, so the stamp goes at the very end.
  EXPECT_EQ(archive_rotate(path("log.x-y")), path("log.x-y.part-" + local_stamp()));
  fs::create_directory(path("d.dir"));
  write("d.dir/log", "z");
  // A dot in the folder's name must not be mistaken for the start of the extension.
  EXPECT_EQ(archive_rotate(path("d.dir/log")), path("d.dir/log.part-" + local_stamp()));
  EXPECT_EQ(archive_rotate(path("missing.log")), "");
}

}  // namespace
}  // namespace zavo::logic
