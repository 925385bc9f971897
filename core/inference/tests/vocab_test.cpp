/*
 * Exercises Vocab through small files written into a temporary folder: loading, lookup in both
 * directions, encoding, and the merging of two vocabularies. An entry's id is its zero-based line
 * number, so expected ids can be counted off from the literals. The first three lines of each
 * loaded list take the special ids 0 to 2, and ordinary pieces start at 3.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "core/inference/tests/fixture.h"
#include "core/inference/vocab.h"

namespace zavo {
namespace {

using testing::TempDir;

// The stream is a temporary, so it is flushed and closed before the path is returned and load sees
// the whole text. Binary mode keeps the line endings exactly as given.
std::string write(const TempDir& dir, const std::string& name, const std::string& text) {
  std::ofstream(dir.file(name), std::ios::binary) << text;
  return dir.file(name);
}

TEST(VocabLoad, LineCountsAndEndings) {
  TempDir dir;
  Vocab v;
  std::string err;
  // Eight entries are the minimum. A last line counts without its newline, while a final newline
  // opens no further line, so the second text stops at seven.
  EXPECT_TRUE(v.load(write(dir, "8", "p\nu\nb\na\nb\nc\nd\ne"), &err));
  EXPECT_EQ(v.size, 8u);
  EXPECT_FALSE(v.load(write(dir, "7", "p\nu\nb\na\nb\nc\nd\n"), &err));
  EXPECT_EQ(err, "vocab too small: 7 lines");

  // The carriage return is dropped before a newline and also at the end of the file, where "e\r"
  // has no newline after it.
  Vocab lf, crlf;
  ASSERT_TRUE(lf.load(write(dir, "lf", "p\nu\nb\n甲\n乙\nc\nd\ne\n"), nullptr));
  ASSERT_TRUE(crlf.load(write(dir, "crlf", "p\r\nu\r\nb\r\n甲\r\n乙\r\nc\r\nd\r\ne\r"), nullptr));
  EXPECT_EQ(lf.pieces, crlf.pieces);

  // Only one final newline is absorbed: the blank line before it is an entry with id 8. The size
  // check matters here, because piece also returns "" for ids out of range.
  Vocab two;
  ASSERT_TRUE(two.load(write(dir, "two", "p\nu\nb\na\nb\nc\nd\ne\n\n"), nullptr));
  EXPECT_EQ(two.size, 9u);
  EXPECT_EQ(two.piece(8), "");

  Vocab keep;
  EXPECT_FALSE(keep.load(dir.file("missing"), &err));
  EXPECT_EQ(err, "vocab unreadable: " + dir.file("missing"));

  // a folder opens but cannot be read; the loaded entries stay
  ASSERT_TRUE(keep.load(write(dir, "kept", "p\nu\nb\na\nb\nc\nd\ne"), nullptr));
  EXPECT_FALSE(keep.load(dir.path(), &err));
  EXPECT_EQ(err, "vocab unreadable: " + dir.path());
  EXPECT_EQ(keep.size, 8u);
  EXPECT_EQ(keep.find("e"), 7);

  // a FIFO would block a plain read, a device never ends: neither is read
  const std::string fifo = dir.file("fifo.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(keep.load(fifo, &err));
  EXPECT_EQ(err, "vocab unreadable: " + fifo);
  const std::string zero = dir.file("zero.txt");
  ASSERT_EQ(symlink("/dev/zero", zero.c_str()), 0);
  EXPECT_FALSE(keep.load(zero, &err));
  EXPECT_EQ(err, "vocab unreadable: " + zero);
  EXPECT_EQ(keep.size, 8u);
}

TEST(VocabLoad, DuplicateTextKeepsSmallestId) {
  TempDir dir;
  Vocab v;
  ASSERT_TRUE(v.load(write(dir, "dup", "p\nu\nb\n甲\n乙\n甲\nd\ne"), nullptr));
  EXPECT_EQ(v.find("甲"), 3);
  EXPECT_EQ(v.piece(5), "甲");
  EXPECT_EQ(v.find("丙"), -1);
  EXPECT_EQ(v.piece(-1), "");
  EXPECT_EQ(v.piece(99), "");
}

TEST(VocabEncode, ContextAndCandidateForms) {
  TempDir dir;
  Vocab v;
  ASSERT_TRUE(v.load(write(dir, "v", "p\nu\ns\na\nb\nc\nd\ne\n甲"), nullptr));
  EXPECT_TRUE(v.encode("").empty());
  EXPECT_EQ(v.encode_candidate(""), (std::vector<int32_t>{kPadToken}));
  EXPECT_TRUE(v.encode_context("a", 0).empty());
  EXPECT_EQ(v.encode_context("ab", 0), (std::vector<int32_t>{2, 3, 4}));
  // The limit counts text pieces and keeps the last ones: 3 leaves c, d, e, and the leading 2
  // comes on top. A limit of 0 keeps everything.
  EXPECT_EQ(v.encode_context("abcde", 3), (std::vector<int32_t>{2, 5, 6, 7}));
  EXPECT_EQ(v.encode_context("abcde", 0), (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(v.encode_context("abcde", 5), (std::vector<int32_t>{2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(v.encode("a甲z"), (std::vector<int32_t>{3, 8, kUnkToken}));
  // a truncated multi-byte tail is one piece
  EXPECT_EQ(v.encode(std::string("a\xE7\x94")), (std::vector<int32_t>{3, kUnkToken}));
  EXPECT_EQ(Vocab::utf8_len(0x41), 1u);
  EXPECT_EQ(Vocab::utf8_len(0xC3), 2u);
  EXPECT_EQ(Vocab::utf8_len(0xE7), 3u);
  EXPECT_EQ(Vocab::utf8_len(0xF0), 4u);
  EXPECT_EQ(Vocab::utf8_len(0x80), 1u);
  EXPECT_EQ(Vocab::utf8_len(0xF8), 1u);
}

TEST(VocabUnion, KeepsIdsAndFlagsUnshared) {
  TempDir dir;
  Vocab a, b;
  ASSERT_TRUE(a.load(write(dir, "a", "p\nu\nb\n甲\n乙\n丙\nd\ne"), nullptr));
  ASSERT_TRUE(b.load(write(dir, "b", "p\nu\nb\n乙\n丁\n甲\nd\nf"), nullptr));
  // Both maps are indexed by union id and give the id in a or b, or 1 where that vocabulary lacks
  // the piece.
  std::vector<int32_t> ma, mb;
  Vocab u = Vocab::make_union(a, b, ma, mb);
  ASSERT_EQ(u.size, 10u);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(u.piece(i), a.piece(i));
  EXPECT_EQ(u.piece(8), "丁");
  EXPECT_EQ(u.piece(9), "f");
  EXPECT_EQ(ma[8], 1);
  EXPECT_EQ(mb[8], 4);
  EXPECT_EQ(mb[3], 5);   // 甲 in both
  EXPECT_EQ(mb[5], 1);   // 丙 only in a
  EXPECT_EQ(u.unshared[3], 0);
  EXPECT_EQ(u.unshared[5], 1);
  EXPECT_EQ(u.unshared[8], 1);
  // Id 1 is flagged although both files have it; ids 0 and 2 are not.
  EXPECT_EQ(u.unshared[1], 1);
  EXPECT_EQ(u.unshared[0], 0);
  EXPECT_EQ(u.unshared[2], 0);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(ma[i], i);
    EXPECT_EQ(mb[i], i);
  }
}

}  // namespace
}  // namespace zavo
