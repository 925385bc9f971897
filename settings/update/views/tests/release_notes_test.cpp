/*
 * Holds the release-note reader to its block, inline and entity rules and to its limits on very
 * large or malformed bodies. Small bodies are parsed and compared with complete expected Blocks;
 * large ones are built with repeat and checked for time, number of labels, characters and the "…"
 * that marks a cut. The limits stand here as plain numbers, so changing a cap in the reader means
 * changing the matching numbers below.
 */
#include "settings/update/views/release_notes.h"
#include "settings/update/views/tests/release_notes_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

namespace zavo::settings {
namespace {

using ReleaseNotes::Block;
using Blocks = std::vector<Block>;

Blocks parse(const std::string& text) { return ReleaseNotes::blocks(text); }

// On a host whose pictures are shown; the rows with other hosts expect the alt text instead.
const std::string kImg = "https://user-images.githubusercontent.com/1/a.gif";

TEST(ReleaseNotes, BlockRules) {
  struct Row {
    const char* name;
    std::string body;
    Blocks blocks;
  };
  // The last two arguments of Block::image are the width and whether it is a percentage:
  // width="75%" gives 75 and true, width="395" gives 395 and false. In a table the header fixes
  // the number of columns: under two headings the row "| 1 |" is padded to two cells, and "| 1 | 2
  // | 3 |" loses its third.
  const Row rows[] = {
      {"quote with two paragraphs", "> **提示**\n>\n> 内容",
       {Block::quote({Block::paragraph("**提示**"), Block::paragraph("内容")})}},
      {"ordered list then code", "1. 甲\n2. 乙\n\n```\nx = 1\n```",
       {Block::list(true, {"甲", "乙"}), Block::code("x = 1")}},
      {"blank line inside a list", "- a\n\n- b", {Block::list(false, {"a", "b"})}},
      {"kinds change the list", "- a\n\n1. b", {Block::list(false, {"a"}), Block::list(true, {"b"})}},
      {"continuation line", "- a\n  more", {Block::list(false, {"a more"})}},
      {"unindented text ends the list", "- a\ntext", {Block::list(false, {"a"}), Block::paragraph("text")}},
      {"spaced asterisks are a rule", "* * *\nx", {Block::rule(), Block::paragraph("x")}},
      {"asterisk word is text", "*word", {Block::paragraph("*word")}},
      {"headings", "## 新增\n#nope\n####### seven", {Block::heading(2, "新增"), Block::paragraph("#nope\n####### seven")}},
      {"table padded and cut", "| a | b |\n|---|:-:|\n| 1 |\n| 1 | 2 | 3 |",
       {Block::table({"a", "b"}, {{"1", ""}, {"1", "2"}})}},
      {"pipe line without separator", "| a |\ntext", {Block::paragraph("| a |\ntext")}},
      {"centred image with percent", "<p align=\"center\">\n  <img src=\"" + kImg + "\" width=\"75%\" alt=\"图\">\n</p>\n\n正文",
       {Block::image(kImg, "图", 75, true), Block::paragraph("正文")}},
      {"one-line wrapper with entities",
       "<p align=\"center\"><img src=\"" + kImg + "\" width=\"395\" alt=\"樱下小憩 &amp; 星夜\"></p>",
       {Block::image(kImg, "樱下小憩 & 星夜", 395, false)}},
      {"foreign host gives its alt text", "<img src=\"https://example.org/x.png\" alt=\"外站图\">",
       {Block::paragraph("外站图")}},
      {"http markdown image without alt shows nothing", "![](http://user-images.githubusercontent.com/x.png)", {}},
      {"prefix host is refused", "![a](https://github.com.evil.example/x.png)", {Block::paragraph("a")}},
      {"comment and split tag", "<!-- a\nb -->\n<img src=\"" + kImg + "\"\n width=\"50%\">\n正文",
       {Block::image(kImg, "", 50, true), Block::paragraph("正文")}},
      {"text that only starts with <", "延迟 <5 ms，a<b\n\n<5 ms 也算正文",
       {Block::paragraph("延迟 <5 ms，a<b"), Block::paragraph("<5 ms 也算正文")}},
      {"markdown image in a link", "[![alt](" + kImg + ")](https://github.com)", {Block::image(kImg, "alt", std::nullopt, false)}},
      {"blank body", "\n \n\t\n", {}},
  };
  for (const auto& row : rows) EXPECT_EQ(parse(row.body), row.blocks) << row.name;
  EXPECT_EQ(parse(""), Blocks{Block::paragraph("此版本没有更新说明。")});
}

TEST(ReleaseNotes, ImageWidths) {
  struct Row {
    std::string width;
    std::optional<double> value;
    bool percent;
  };
  // A percentage is capped at 100, so "150%" reads as 100. Zero, negative numbers and words give
  // no width at all, while a px unit in either case and stray spaces are accepted.
  for (const Row& row : {Row{"150%", 100, true}, Row{"0", std::nullopt, false}, Row{"-3", std::nullopt, false},
                         Row{"wide", std::nullopt, false}, Row{"200PX", 200, false}, Row{" 33.5 % ", 33.5, true}}) {
    auto a = ReleaseNotes::imageAttributes("<img src=x width=\"" + row.width + "\">");
    EXPECT_EQ(a.width, row.value) << row.width;
    EXPECT_EQ(a.percent, row.percent) << row.width;
  }
  EXPECT_EQ(ReleaseNotes::imageAttributes("<img alt='a' alt='b' src=u>").alt, "a");  // first wins
}

TEST(ReleaseNotes, Entities) {
  struct Row {
    std::string in, out;
  };
  // Names match in any case, and numbers may be hexadecimal or decimal: 25991 is 0x6587, the
  // second character of the result. A surrogate such as 0xD800, a number beyond Unicode's range
  // and an unknown name stay as they were written.
  for (const Row& row : {Row{"a &AMP; b", "a & b"}, Row{"&#x4E2D;&#25991;", "中文"}, Row{"&#xD800;", "&#xD800;"},
                         Row{"&#99999999999;", "&#99999999999;"}, Row{"&bogus;", "&bogus;"}, Row{"&nbsp;", "\u00a0"},
                         Row{"plain", "plain"}})
    EXPECT_EQ(ReleaseNotes::decodeEntities(row.in), row.out) << row.in;
}

TEST(ReleaseNotes, InlineText) {
  // A break becomes a newline, a picture its alt text, and the bold tags vanish from the plain
  // text.
  auto t = ReleaseNotes::inlineText("甲<br>乙 <img src=\"x\" alt=\"图\"> <b>粗</b>");
  EXPECT_EQ(t.plain, "甲\n乙 图 粗");
  auto styled = ReleaseNotes::inlineText("**粗** *斜* `code` [链接](https://example.org/a) ![图](x.png)");
  EXPECT_EQ(styled.plain, "粗 斜 code 链接 图");
  EXPECT_NE(styled.html.find("<b>粗</b>"), std::string::npos);
  EXPECT_NE(styled.html.find("<i>斜</i>"), std::string::npos);
  EXPECT_NE(styled.html.find("<code>code</code>"), std::string::npos);
  // Only the link's target is collected; the picture's address is not.
  EXPECT_EQ(styled.links, std::vector<std::string>{"https://example.org/a"});
  // Block syntax is not read: markers stay text.
  EXPECT_EQ(ReleaseNotes::inlineText("# 不是标题\n- 不是列表\n1. 不是编号").plain, "# 不是标题\n- 不是列表\n1. 不是编号");
  // A tag outside the known ones is kept as visible characters, as is a "<" that opens no tag.
  EXPECT_EQ(ReleaseNotes::inlineText("<script>x</script> & <5").plain, "<script>x</script> & <5");
}

// How deep quotes nest, and the last block of the first deepest quote.
std::pair<int, Block> innermost(const Blocks& b) {
  // Depth 0 stands for no quote at all; the block is then the last one of b, or a default Block
  // when b is empty.
  std::pair<int, Block> deepest{0, b.empty() ? Block{} : b.back()};
  for (const auto& block : b) {
    if (block.kind != Block::Kind::quote) continue;
    auto inner = innermost(block.blocks);
    // The strict comparison keeps the first of several equally deep quotes.
    if (inner.first + 1 > deepest.first) deepest = {inner.first + 1, inner.second};
  }
  return deepest;
}

TEST(ReleaseNotes, HostileNesting) {
  // One line of 20,000 ">": quotes stop at sixteen levels and the rest is text.
  auto [depth, inner] = innermost(parse(std::string(20000, '>')));
  EXPECT_EQ(depth, 16);
  // Sixteen markers are used up as quotes and the other 19,984 remain as text.
  EXPECT_EQ(inner.text, std::string(20000 - 16, '>'));
  // Lines nested ever deeper: still sixteen levels.
  std::string stairs;
  // Line k carries k markers, about 4.5 million in all, so each line asks for one level more than
  // the line before.
  for (int k = 1; k <= 3000; ++k) stairs += std::string(k, '>') + " 行\n";
  EXPECT_EQ(innermost(parse(stairs)).first, 16);
  // A quote of a quote keeps its text apart from the markers.
  EXPECT_EQ(parse(">  > a \n>>b"), Blocks{Block::quote({Block::quote({Block::paragraph("a\nb")})})});
  // Emphasis nested 100,000 deep: "*a _a *a _a … x … a_ a* a_ a*".
  std::string open, close;
  // Each round opens two levels, one with "*" and one with "_", and closes them in reverse order,
  // so 50,000 rounds nest 100,000 deep.
  for (int k = 0; k < 50000; ++k) {
    open += "*a _a ";
    close += " a_ a*";
  }
  std::string plain = open + "x" + close;
  // The text has no other asterisks or underscores, so removing them all gives what remains when
  // every pair is matched.
  std::erase_if(plain, [](char c) { return c == '*' || c == '_'; });
  // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both strings of some 600 KB on a
  // failure.
  EXPECT_TRUE(ReleaseNotes::inlineText(open + "x" + close).plain == plain);
}

// Everything from a heading that reads exactly "下载" is dropped, along with a rule just before it.
// The heading counts even without a space after "#", but a longer one such as "下载说明" cuts nothing.
TEST(ReleaseNotes, TrimmedForApp) {
  EXPECT_EQ(ReleaseNotes::trimmedForApp("正文\r\n---\n\n## 下载\n| a |\n[x](y)"), "正文");
  EXPECT_EQ(ReleaseNotes::trimmedForApp("a\n#下载\nb"), "a");
  EXPECT_EQ(ReleaseNotes::trimmedForApp("a\n## 下载说明\nb"), "a\n## 下载说明\nb");
}

TEST(ReleaseNotes, PreviewRelease) {
  const auto r = ReleaseNotes::previewRelease({1, 4, 2});
  // The sample is the next minor version with its patch set to zero: 1.4.2 leads to 1.5.0.
  EXPECT_EQ(r.version, (update::SemanticVersion{1, 5, 0}));
  EXPECT_EQ(r.assetSize, 48'300'000);
  EXPECT_EQ(r.assetName, "zavo-linux-v1.5.0.tar.gz");
  // the notes speak of the version the heading offers, and of no other
  EXPECT_NE(r.notes.find("Zavo 1.5.0 "), std::string::npos);
  EXPECT_EQ(r.notes.find("1.8.0"), std::string::npos);
  EXPECT_FALSE(r.assetSHA256);
  const auto blocks = ReleaseNotes::blocks(r.notes);
  // Counts tables and headings over the top-level blocks, adding each comparison as 0 or 1. A rule
  // or a block reading "下载" would mean that the download section was not trimmed away.
  int tables = 0, headings = 0;
  for (const auto& b : blocks) {
    tables += b.kind == Block::Kind::table;
    headings += b.kind == Block::Kind::heading;
    EXPECT_NE(b.kind, Block::Kind::rule);
    EXPECT_NE(b.text, "下载");
  }
  EXPECT_EQ(tables, 1);  // the download section's table is gone
  EXPECT_EQ(headings, 5);
}

using zavo::settings::ReleaseNotes::test_support::repeat;

// A header of `columns` cells over a separator and `rows` bare rows, each padded to the header.
std::string bare_table(int columns, int rows) { return repeat("|a", columns) + "\n|-\n" + repeat("|\n", rows); }

using zavo::settings::ReleaseNotes::test_support::labels;

// Compares the whole last block, so a list or table that is cut inside itself does not count here;
// says_cut finds those.
bool ends_cut(const Blocks& blocks) { return !blocks.empty() && blocks.back() == Block::paragraph("…"); }

// Bodies as a hostile release writes them: each is read in time linear in its size (here: well
// within seconds for what took minutes) and into a bounded number of labels, cut with "…".
TEST(ReleaseNotes, HostileBodies) {
  struct Row {
    const char* name;
    std::string body;
  };
  // Most rows repeat an opener that is never closed. A reader that searched to the end of the text
  // from each one would do quadratic work: 100,000 times "<!--" is 400 KB, or some 20 billion byte
  // steps.
  const Row rows[] = {
      {"unclosed comments", repeat("<!--", 100000)},
      {"unclosed comments, 400 KB", repeat("<!-- x", 70000)},
      {"unclosed images", repeat("![", 100000)},
      {"unclosed image targets", repeat("![a](", 100000)},
      {"table of 150 x 150", bare_table(150, 150)},
      {"table of 250 x 250", bare_table(250, 250)},
      {"table of 1000 x 2000", bare_table(1000, 2000)},
      {"list of 100,000 items", repeat("- item 12\n", 100000)},
      {"100,000 paragraphs", repeat("a\n\n", 100000)},
      {"100,000 headings", repeat("## a\n", 100000)},
      {"quotes of lists", repeat("> - a\n", 50000)},
      {"an image tag of hyphenated words", "<img " + repeat("a-", 100000) + ">"},
      {"an image tag of unclosed quotes", "<img " + repeat("a=\"", 100000) + ">"},
      {"unclosed tags on one line", repeat("<p ", 100000)},
      {"unclosed tags inline", "x " + repeat("<b", 100000)},
      {"a standalone image with an unclosed title", "![a](b " + repeat("\"", 100000)},
      {"a standalone image of brackets", "[![a](" + repeat("(", 100000) + ")](" + repeat("]", 100000)},
      {"unclosed entities", repeat("&a", 100000)},
      {"unclosed emphasis and links", repeat("*[a](", 100000)},
      {"unclosed code fences", repeat("```\n", 100000)},
  };
  for (const auto& row : rows) {
    // The clock covers the inline pass as well, because rows such as the unclosed emphasis and
    // links are aimed at it.
    const auto started = std::chrono::steady_clock::now();
    const Blocks blocks = parse(row.body);
    for (const auto& b : blocks) {
      (void)ReleaseNotes::inlineText(b.text);
      for (const auto& item : b.items) (void)ReleaseNotes::inlineText(item);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 5) << row.name;
    // The caps on rows and columns alone would not keep to this: 201 rows of 17 cells are 3,417
    // labels, so a large table has to be cut further.
    EXPECT_LE(labels(blocks), 2100u) << row.name;
    // Sixteen columns and one more for the "…".
    for (const auto& b : blocks) EXPECT_LE(b.header.size(), 17u) << row.name;
  }
  // Openers without an end come back unchanged; in the next line the complete picture turns into
  // its alt text while the loose "![" after it stays.
  EXPECT_EQ(ReleaseNotes::inlineText(repeat("![", 100000)).plain, repeat("![", 100000));
  EXPECT_EQ(ReleaseNotes::inlineText("a ![图](x) b ![").plain, "a 图 b ![");
  // A closed comment disappears, but an unclosed one is kept as text and so does not swallow the
  // rest of the notes.
  EXPECT_EQ(parse("<!-- a -->正文<!-- b"), Blocks{Block::paragraph("正文<!-- b")});

  // Where the notes are cut they say so.
  const Blocks list = parse(repeat("- a\n", 600));
  ASSERT_EQ(list.size(), 1u);
  // Of 600 items 500 are kept, and the mark is the 501st.
  EXPECT_EQ(list[0].items.size(), 501u);
  EXPECT_EQ(list[0].items.back(), "…");
  const Blocks wide = parse(bare_table(40, 3));
  ASSERT_EQ(wide.size(), 1u);
  // Forty columns shrink to sixteen and the mark.
  EXPECT_EQ(wide[0].header.size(), 17u);
  EXPECT_EQ(wide[0].header.back(), "…");
  const Blocks tall = parse(bare_table(2, 300));
  ASSERT_EQ(tall.size(), 1u);
  // Of 300 rows 200 are kept, followed by one whose first cell is the mark.
  EXPECT_EQ(tall[0].rows.size(), 201u);
  EXPECT_EQ(tall[0].rows.back()[0], "…");
  EXPECT_TRUE(ends_cut(parse(repeat("a\n\n", 5000))));
  // The kind changes at every item, so this makes thousands of one-item lists. No single list
  // reaches its item cap; the notes as a whole are cut.
  EXPECT_TRUE(ends_cut(parse(repeat("- a\n\n1. b\n\n", 2000))));
  EXPECT_FALSE(ends_cut(parse(ReleaseNotes::kPreviewBody)));
}

// Whether some label ends in "…".
bool says_cut(const Blocks& blocks) {
  // Tests the ending and not the whole text, because a label cut in the middle keeps its beginning
  // in front of the mark.
  auto cut = [](const std::string& t) { return t.ends_with("…"); };
  for (const auto& b : blocks) {
    if (cut(b.text) || cut(b.alt) || std::any_of(b.items.begin(), b.items.end(), cut) ||
        std::any_of(b.header.begin(), b.header.end(), cut) || says_cut(b.blocks)) {
      return true;
    }
    for (const auto& row : b.rows)
      if (std::any_of(row.begin(), row.end(), cut)) return true;
  }
  return false;
}

// Text that is ordinary but long: a label lays its text out as a whole, so no label holds more
// than 20,000 characters nor the notes more than 100,000, and the notes say where they are cut.
TEST(ReleaseNotes, LongTextIsCapped) {
  using ReleaseNotes::test_support::characters;
  // Nineteen words with a space and one with a newline make 100 characters, so 30,000 such lines
  // are 3 million.
  const std::string line = repeat("word ", 19) + "word\n";
  struct Row {
    const char* name;
    std::string body;
  };
  // Some rows overfill a single label, others only the sum: 100 paragraphs of 5,000 characters
  // each stay under the label limit, yet together hold 500,000 and must be cut at the total.
  const Row rows[] = {
      {"a paragraph of 30,000 lines of 20 words", repeat(line, 30000)},
      {"8 MB without spaces", repeat("a", 8 << 20)},
      {"an 8 MB code fence", "```\n" + repeat("code\n", (8 << 20) / 5) + "```"},
      {"a heading of 1 MB", "# " + repeat("h", 1 << 20)},
      {"a list item of 30,000 lines", "- a\n" + repeat("  " + line, 30000)},
      {"20 list items of 30,000 characters", repeat("- " + repeat("x", 30000) + "\n", 20)},
      {"a table cell of 1 MB", "|a|b\n|-|-\n|" + repeat("c", 1 << 20) + "|d\n"},
      {"100 paragraphs of 5,000 characters", repeat(repeat("p", 5000) + "\n\n", 100)},
      {"quoted, 30,000 lines", repeat("> " + line, 30000)},
      // A picture's alt text is a label of its own: a paragraph where the host is not allowed,
      // beside the picture where it fails to load.
      {"a 3 MB alt, host not allowed", "<img src=\"https://elsewhere.example/a.png\" alt=\"" + repeat("alt ", 3 << 18) + "\">"},
      {"a 3 MB alt, allowed host", "<img src=\"https://github.com/a.png\" alt=\"" + repeat("alt ", 3 << 18) + "\">"},
      {"a 3 MB Markdown alt, allowed host", "![" + repeat("alt ", 3 << 18) + "](https://github.com/a.png)"},
      {"400 alts of 20,000 characters",
       repeat("<img src=\"https://elsewhere.example/a.png\" alt=\"" + repeat("x", 20000) + "\">\n", 400)},
  };
  for (const auto& row : rows) {
    const Blocks blocks = parse(row.body);
    const auto c = characters(blocks);
    // 20,000 characters and the "…", which counts as one because characters are counted and not
    // bytes.
    EXPECT_LE(c.longest, 20001u) << row.name;
    // The extra 100 leave room for the cut marks, which are counted too.
    EXPECT_LE(c.total, 100100u) << row.name;
    EXPECT_TRUE(says_cut(blocks)) << row.name;
  }
  // Notes of an ordinary length are left whole.
  const Blocks sample = parse(ReleaseNotes::kPreviewBody);
  EXPECT_FALSE(ends_cut(sample));
  // 100 lines of 100 characters are 10,000, under both limits. Only the final newline is lost, so
  // the expected text spells out its last line without one.
  EXPECT_EQ(parse(repeat(line, 100)), Blocks{Block::paragraph(repeat(line, 99) + repeat("word ", 19) + "word")});
}

}  // namespace
}  // namespace zavo::settings
