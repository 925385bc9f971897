/*
 * Runs `prepareModel` against a fake transport that serves weights and vocabulary from two
 * sources, and checks what ends up in a temporary library. The path under test goes from probing
 * and choosing a source through a staging folder and size and digest checks to the final folder.
 * The fake records its requests, so tests compare the exact order of downloads as well as the
 * files. One cancel token and one progress list are shared by all runs within a test.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include "settings/models/model_transport.h"
#include "settings/tests/digest.h"
#include "settings/models/tests/fake_transport.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;

using zavo::settings::test::hexDigest;

struct InstallTest : ::testing::Test {
  settings::test::TempDir dir;
  fs::path referenced;
  // The library asks this predicate whether a file is in use; a test marks one by setting
  // `referenced`.
  ModelLibrary library{dir.path, std::nullopt, [this](const fs::path& p) { return p == referenced; }};
  test::FakeTransport net;
  std::string weights = std::string(1000, 'w'), vocab = std::string(300, 'v');
  CatalogModel model;
  std::vector<double> seen;
  CancelToken cancel;

  // Also called again by tests: it overwrites the served entries and computes sizes and digests
  // anew from the current `weights` and `vocab`.
  void SetUp() override {
    model = {"VANTOR", "Vantor", "zavo/vantor", std::string(40, 'a'), "m.gguf", hexDigest(weights),
             (int64_t)weights.size(), hexDigest(vocab), (int64_t)vocab.size()};
    net.routes["m.gguf"] = {"hub/m.gguf", "mirror/m.gguf"};
    net.routes["m.gguf.vocab.txt"] = {"hub/v", "mirror/v"};
    for (auto host : {"hub", "mirror"}) {
      net.served[std::string(host) + "/m.gguf"] = {weights};
      net.served[std::string(host) + "/v"] = {vocab};
    }
  }
  void prepare() {
    prepareModel(library, net, model, [this](double f) { seen.push_back(f); }, cancel);
  }
  // Staging folders are recognised by their name prefix; none may remain after success, failure or
  // cancellation.
  bool noStaging() {
    for (auto& e : fs::directory_iterator(library.libraryDir()))
      if (e.path().filename().string().rfind(".download-", 0) == 0) return false;
    return true;
  }
};

TEST_F(InstallTest, DownloadsVerifiesAndMovesIntoPlace) {
  prepare();
  // `verify` throws on a mismatch, so returning is the check.
  ModelLibrary::verify(library.files(model).weights, model.size, model.sha256);
  ASSERT_FALSE(seen.empty());
  EXPECT_DOUBLE_EQ(seen.back(), 1.0);
  EXPECT_NEAR(*std::max_element(seen.begin(), seen.end()), 1.0, 1e-12);
  EXPECT_EQ(net.probes, 1);
  EXPECT_TRUE(noStaging());

  // A complete copy is only verified.
  seen.clear();
  net.gets.clear();
  prepare();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(net.gets.empty());
}

TEST_F(InstallTest, WrongDigestCopyIsReplacedUnlessInUse) {
  // Same length as the expected weights, so only the digest can tell that the content is wrong.
  settings::test::writeText(library.files(model).weights, std::string(1000, 'x'));
  settings::test::writeText(library.files(model).vocab, vocab);
  referenced = library.files(model).weights;
  try {
    prepare();
    ADD_FAILURE();
  } catch (const Failure& f) {
    EXPECT_EQ(f.kind(), Failure::Kind::integrity);
  }
  // The refusal comes before any request, so a file in use costs no download.
  EXPECT_TRUE(net.gets.empty());
  referenced.clear();
  prepare();
  ModelLibrary::verify(library.files(model).weights, model.size, model.sha256);
}

TEST_F(InstallTest, LeftoverWrongSizedFolderIsReplaced) {
  settings::test::writeText(library.files(model).weights, "short");
  prepare();
  ModelLibrary::verify(library.files(model).vocab, model.vocab_size, model.vocab_sha256);
}

TEST_F(InstallTest, SecondSourceRestartsFromWeights) {
  // The first source still delivers the weights but not the vocabulary. Both files must come from
  // one source, so the second one starts over with the weights.
  net.served.erase("hub/v");
  prepare();
  EXPECT_EQ(net.gets, (std::vector<std::string>{"hub/m.gguf", "hub/v", "mirror/m.gguf", "mirror/v"}));
  // Progress starts again at the second source.
  auto restart = std::find_if(seen.begin() + 1, seen.end(), [&](double f) { return f < 0.1; });
  // The search skips the first report, which is small anyway; a later fraction below 0.1 can only
  // come from the restart.
  EXPECT_NE(restart, seen.end());
}

TEST_F(InstallTest, ErrorsOfTheLastSource) {
  struct Case {
    const char* name;
    std::function<void(test::FakeTransport&)> change;
    std::string message;
  } cases[] = {
      {"206", [](auto& n) { n.served["hub/m.gguf"].status = 206; n.served["mirror/m.gguf"].status = 206; },
       "模型服务器返回 HTTP 206。请稍后重试。"},
      {"one byte more", [](auto& n) { n.served["mirror/m.gguf"].body += "w"; n.served["hub/m.gguf"].body += "w"; },
       "文件校验失败。请重新下载。"},
      {"one byte less", [](auto& n) { n.served["mirror/v"].body.pop_back(); n.served["hub/v"].body.pop_back(); },
       "文件校验失败。请重新下载。"},
      {"no source", [](auto& n) { n.routes.clear(); }, "模型文件或词表缺失。"},
  };
  for (const auto& c : cases) {
    // Restores the routes and bodies that the previous case changed. Most cases alter both
    // sources, since an intact second one would rescue the install.
    SetUp();
    c.change(net);
    try {
      prepare();
      ADD_FAILURE() << c.name;
    } catch (const std::exception& e) {
      EXPECT_EQ(e.what(), c.message) << c.name;
    }
    EXPECT_FALSE(library.containsFiles(model)) << c.name;
    EXPECT_TRUE(noStaging()) << c.name;
  }
}

TEST_F(InstallTest, ProbeOrderAndFixedRoute) {
  net.fastestFirst = {"mirror/m.gguf"};
  prepare();
  EXPECT_EQ(net.gets.front(), "mirror/m.gguf");
  // Without this the second run would find a complete copy and download nothing.
  fs::remove_all(library.folder(model));
  net.gets.clear();
  net.probes = 0;
  net.automatic = false;
  prepare();
  EXPECT_EQ(net.probes, 0);
  EXPECT_EQ(net.gets.front(), "hub/m.gguf");
}

TEST_F(InstallTest, RangedFromThresholdWithFallback) {
  // Exactly at the threshold, so the ranged download already applies here. SetUp must run again to
  // match size and digest to the new weights.
  weights = std::string(kRangedThreshold, 'w');
  SetUp();
  // A source that refuses ranges is asked again for the whole file before the other source is
  // considered.
  net.served["hub/m.gguf"].ranges = false;
  prepare();
  EXPECT_EQ(net.rangedGets, (std::vector<std::string>{"hub/m.gguf"}));
  EXPECT_EQ(net.gets, (std::vector<std::string>{"hub/m.gguf", "hub/v"}));
}

TEST_F(InstallTest, CancelledIsNotAFailedCheck) {
  // Cancels from inside the transfer, when part of the data has already arrived.
  net.onChunk = [this] { cancel.cancel(); };
  EXPECT_THROW(prepare(), Cancelled);
  EXPECT_FALSE(library.containsFiles(model));
  EXPECT_TRUE(noStaging());
}

}  // namespace
}  // namespace zavo::settings::models
