/*
 * Checks the staged download of models made of two files, weights and vocabulary, against a
 * FakeTransport. Data gathers in a folder under .downloads, is verified, and is then moved to its
 * final name. model() builds a record and also registers its routes, and serves only the second
 * URL of each, so a fetch has to get past a failing source first. The tests plant leftovers,
 * cancel midway or spoil a record, then compare the folders, the progress values in seen and the
 * fake's request log.
 */
#include "settings/models/lumeric_downloads.h"
#include "settings/tests/digest.h"

#include <gtest/gtest.h>
#include <sodium.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "settings/models/tests/fake_transport.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;
using settings::test::readText;
using settings::test::writeText;

using zavo::settings::test::hexDigest;

// Repeatable filler in which neighbouring bytes differ, so a piece written at the wrong offset
// shows up. With seed 1 it starts 17, 148, 28 (279 % 251); seed 2 starts at 34. The pattern
// repeats after 251 bytes, which does not line up with power-of-two blocks.
std::string bytes(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 17) % 251);
  return s;
}

struct DownloadsTest : ::testing::Test {
  settings::test::TempDir dir;
  std::shared_ptr<test::FakeTransport> net = std::make_shared<test::FakeTransport>();
  // Takes net, so it has to be declared after it: members are initialised in declaration order.
  LumericDownloads downloads{dir / "lumeric", 30, net};
  CancelToken cancel;
  std::vector<double> seen;

  // Weights are built with seed 1 and the vocabulary with seed 2, which is why the tests compare
  // installed files with bytes(n, 1) and bytes(n, 2).
  LumericModel model(const std::string& id, size_t size, size_t vocabSize) {
    LumericModel m;
    m.id = id;
    m.title = "Zavo-Lumeric-" + id;
    m.file = id + ".gguf";
    m.vocab = id + ".vocab.txt";
    m.repo = std::string(kHubAccount) + "/" + id;
    m.revision = std::string(40, 'e');
    m.vocab_remote = id + ".vocab.txt";
    std::string w = bytes(size, 1), v = bytes(vocabSize, 2);
    m.sha256 = hexDigest(w);
    m.size = static_cast<int64_t>(size);
    m.vocab_sha256 = hexDigest(v);
    m.vocab_size = static_cast<int64_t>(vocabSize);
    for (const auto& [path, body] : {std::pair{m.file, w}, {m.vocab_remote, v}}) {
      net->routes[path] = {"one/" + path, "two/" + path};
      net->served["two/" + path] = {body};
    }
    return m;
  }
  void install(const LumericModel& m) {
    downloads.install(m, [this](double f) { seen.push_back(f); }, cancel);
  }
  std::string message(const LumericModel& m) {
    try {
      install(m);
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
};

TEST_F(DownloadsTest, StagingFolderNameAndRefusedRecords) {
  LumericModel m = model("base", 300, 40);
  // The folder name includes a digest of repository, revision and file, so a new revision does not
  // resume from data of an old one.
  EXPECT_EQ(downloads.staging(m), dir / "lumeric/.downloads" / ("base-" + hexDigest(m.repo + "/" + m.revision + "/base.gguf")));
  // A branch name is not accepted as a revision, and the refusal comes before even the target
  // directory is created.
  m.revision = "HEAD";
  EXPECT_EQ(message(m), "无法读取可下载模型的列表。");
  EXPECT_FALSE(fs::exists(dir / "lumeric"));

  // A list is checked whole before anything moves.
  LumericModel good = model("good", 100, 10);
  EXPECT_THROW(downloads.install({good, m}, [](double) {}, cancel), Failure);
  EXPECT_TRUE(net->gets.empty() && net->rangedGets.empty());
}

TEST_F(DownloadsTest, FirstURLFailsSecondServesAndResumes) {
  LumericModel m = model("base", 5000, 300);
  int chunks = 0;
  // Stops the transfer at the 20th chunk, leaving part of the data in staging.
  net->onChunk = [&] {
    if (++chunks == 20) cancel.cancel();
  };
  EXPECT_THROW(install(m), Cancelled);
  EXPECT_TRUE(downloads.hasPartial(m));
  net->onChunk = nullptr;
  // The old token stays cancelled and would end the second run as well.
  cancel = CancelToken();
  net->rangedGets.clear();
  seen.clear();
  install(m);
  EXPECT_EQ(readText(dir / "lumeric/base.gguf"), bytes(5000, 1));
  EXPECT_EQ(readText(dir / "lumeric/base.vocab.txt"), bytes(300, 2));
  EXPECT_FALSE(fs::exists(downloads.staging(m)));
  EXPECT_TRUE(net->resumed.back());
  // The resumed run did not start from byte 0.
  EXPECT_GT(seen.front(), 0.1);
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

TEST_F(DownloadsTest, MarkersReadyVocabularyAndReplacement) {
  LumericModel m = model("base", 600, 200);
  // Full weights with their marker and a matching installed vocabulary leave nothing to fetch;
  // what remains is replacing the old weights.
  writeText(downloads.staging(m) / "weights", bytes(600, 1));
  writeText(downloads.staging(m) / "weights.complete", "");
  writeText(dir / "lumeric/base.vocab.txt", bytes(200, 2));
  writeText(dir / "lumeric/base.gguf", "old weights");
  install(m);
  EXPECT_TRUE(net->rangedGets.empty());
  ASSERT_EQ(seen.size(), 1u);
  // 600 of 600 + 200 bytes is 0.75. A vocabulary already in place adds no report of its own, so a
  // successful run can end below 1.0.
  EXPECT_DOUBLE_EQ(seen[0], 600.0 / 800.0);
  EXPECT_EQ(readText(dir / "lumeric/base.gguf"), bytes(600, 1));

  // A damaged installed vocabulary is fetched again and replaced.
  writeText(dir / "lumeric/base.vocab.txt", std::string(200, 'x'));
  install(m);
  EXPECT_EQ(readText(dir / "lumeric/base.vocab.txt"), bytes(200, 2));
}

TEST_F(DownloadsTest, WrongDigestRemovesStaging) {
  LumericModel m = model("base", 500, 50);
  // Well formed but not matching, so the record is accepted and the failure comes after the
  // transfer. Staging goes too, since resuming from wrong bytes would fail again.
  m.sha256 = std::string(64, '0');
  EXPECT_EQ(message(m), "文件校验失败。请重新下载。");
  EXPECT_FALSE(fs::exists(downloads.staging(m)));
  EXPECT_FALSE(fs::exists(dir / "lumeric/base.gguf"));
}

TEST_F(DownloadsTest, LongerLeftoverResumesToAVerifiedFile) {
  LumericModel m = model("base", 500, 50);
  // 514 bytes are staged for a 500-byte file; the surplus 14 must not reach the installed file.
  writeText(downloads.staging(m) / "weights", bytes(500, 1) + "trailing bytes");
  EXPECT_EQ(message(m), "");
  EXPECT_EQ(readText(dir / "lumeric/base.gguf"), bytes(500, 1));
}

TEST_F(DownloadsTest, LastURLsStatusIsReported) {
  LumericModel m = model("base", 500, 50);
  net->served["two/base.gguf"].ranges = false;
  net->served["two/base.gguf"].status = 404;
  EXPECT_EQ(message(m), "模型服务器返回 HTTP 404。请稍后重试。");
  // Unlike after a digest mismatch, staging is kept, so a later attempt can continue.
  EXPECT_TRUE(fs::exists(downloads.staging(m)));
}

TEST_F(DownloadsTest, ListProgressIsOneFraction) {
  // Model a has 90 + 10 = 100 bytes and b has 250 + 50 = 300, so a ends at 100 / 400 = 0.25. That
  // value is exact in binary, which lets std::find look for it.
  LumericModel a = model("a", 90, 10), b = model("b", 250, 50);
  downloads.install({a, b}, [this](double f) { seen.push_back(f); }, cancel);
  auto boundary = std::find(seen.begin(), seen.end(), 0.25);
  ASSERT_NE(boundary, seen.end());
  EXPECT_TRUE(std::all_of(seen.begin(), boundary, [](double f) { return f <= 0.25; }));
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  seen.clear();
  // The type is written out because bare braces could also mean a single model. With no bytes in
  // total, nothing is reported.
  downloads.install(std::vector<LumericModel>{}, [this](double f) { seen.push_back(f); }, cancel);
  EXPECT_TRUE(seen.empty());
}

TEST_F(DownloadsTest, CleanupAndPartialData) {
  downloads.cleanup();  // no ".downloads": nothing happens
  auto dated = [&](const char* name, long secondsAgo) {
    fs::path p = dir / "lumeric/.downloads" / name;
    fs::create_directories(p);
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    // The time is set after the folder is created, since creation would stamp it with the present.
    // t[0] is the access time and t[1] the modification time.
    t[0].tv_sec -= secondsAgo;
    t[1] = t[0];
    utimensat(AT_FDCWD, p.c_str(), t, 0);
    return p;
  };
  // 259201 s is three days and one second, 172800 s is two days: the older folder goes and the
  // younger stays.
  fs::path old = dated("old", 259201), recent = dated("recent", 172800);
  downloads.cleanup();
  EXPECT_FALSE(fs::exists(old));
  EXPECT_TRUE(fs::exists(recent));

  LumericModel m = model("p", 10, 10);
  // An empty staged file holds nothing to resume, whereas a single byte in either file counts as
  // partial data.
  writeText(downloads.staging(m) / "weights", "");
  EXPECT_FALSE(downloads.hasPartial(m));
  writeText(downloads.staging(m) / "vocabulary", "v");
  EXPECT_TRUE(downloads.hasPartial(m));
}

}  // namespace
}  // namespace zavo::settings::models
