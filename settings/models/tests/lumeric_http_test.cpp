// Joint-inference downloads from a loopback model hub serving generated models; the real
// core then lists what was installed as available.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <sodium.h>

#include <nlohmann/json.hpp>

#include "core/inference/tools/gen_model.h"
#include "platform/http/testing/loopback_server.h"
#include "settings/models/http_transport.h"
#include "settings/tests/digest.h"
#include "settings/models/lumeric_downloads.h"
#include "settings/models/lumeric_store.h"
#include "settings/tests/support.h"

namespace zavo::settings::models {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using zavo::testing::LoopbackServer;
using zavo::testing::Reply;

using zavo::settings::test::hexDigest;

struct Generated {
  std::string weights, vocab;
};

// Writes a small model to disk and reads both files back, so the server can send them from memory.
// The seed varies by model so that mixed-up files would be noticed. EXPECT is used because gtest's
// ASSERT macros need a function returning void.
Generated generate(const fs::path& dir, const std::string& name, uint32_t seed) {
  gen::Shape shape;
  shape.seed = seed;
  std::string error;
  EXPECT_TRUE(gen::write_model(shape, (dir / (name + ".gguf")).string(), (dir / (name + ".txt")).string(), nullptr,
                               &error))
      << error;
  return {settings::test::readText(dir / (name + ".gguf")), settings::test::readText(dir / (name + ".txt"))};
}

TEST(LumericHttpTest, DroppedTransferResumesAndTheCoreListsTheModel) {
  settings::test::application<QCoreApplication>();
  settings::test::TempDir dir;
  LoopbackServer server;
  ModelHosts saved = ModelHosts::current();
  // Replaced before any download starts, so that the hub URLs built from these records lead to the
  // loopback server.
  ModelHosts::current() = {server.url(""), server.url("/mirror/"), server.url("/api"), server.url("/gh"), "zavo"};
  Generated base = generate(dir.path, "gen-base", 3), partner = generate(dir.path, "gen-partner", 4);

  // Builds a record and publishes its files in one step, so sizes and digests agree with what the
  // server sends.
  auto record = [&](const std::string& id, const Generated& g) {
    LumericModel m;
    m.id = id;
    m.title = "Zavo-Lumeric-" + id;
    m.file = id + ".gguf";
    m.vocab = id + ".vocab.txt";
    m.vocab_remote = id + ".vocab.txt";
    m.repo = "zavo/" + id;
    m.revision = std::string(40, 'd');
    m.sha256 = hexDigest(g.weights);
    m.size = static_cast<int64_t>(g.weights.size());
    m.vocab_sha256 = hexDigest(g.vocab);
    m.vocab_size = static_cast<int64_t>(g.vocab.size());
    const std::string root = "/" + m.repo + "/resolve/" + m.revision + "/";
    // The weights transfer breaks off after 700 bytes while the vocabulary has no such cut.
    // Nothing is published under /mirror/, so falling back there cannot finish the file.
    server.serve(root + m.file, g.weights, {.ranges = true, .drop_after = 700});
    server.serve(root + m.vocab_remote, g.vocab, {.ranges = true});
    return m;
  };
  LumericModel a = record("base", base), b = record("partner", partner);
  auto transport = std::make_shared<HttpModelTransport>();
  transport->modelRoute = "hub";
  LumericDownloads downloads(dir / "lumeric", 30, transport);
  CancelToken cancel;
  std::vector<double> seen;
  // The first pass of each weights file is cut short; a second install resumes it.
  for (int attempt = 0; attempt < 3; ++attempt) {
    try {
      // The longest expected course is that a breaks, then a finishes and b breaks, then b
      // finishes, which makes three attempts. The same token serves them all because it is not
      // cancelled.
      downloads.install({a, b}, [&](double f) { seen.push_back(f); }, cancel);
      break;
    } catch (const std::exception& e) {
      // A failed attempt must leave something to resume, or the next one would begin again from
      // nothing.
      EXPECT_TRUE(downloads.hasPartial(a) || downloads.hasPartial(b)) << e.what();
    }
  }
  // The loop says nothing when its attempts run out; in that case these comparisons fail.
  EXPECT_EQ(settings::test::readText(dir / "lumeric/base.gguf"), base.weights);
  EXPECT_EQ(settings::test::readText(dir / "lumeric/partner.gguf"), partner.weights);
  EXPECT_EQ(settings::test::readText(dir / "lumeric/partner.vocab.txt"), partner.vocab);
  // Once a model is installed, its staging folder is gone, whatever the number of attempts.
  EXPECT_FALSE(fs::exists(downloads.staging(a)));
  ASSERT_FALSE(seen.empty());
  EXPECT_NEAR(seen.back(), 1.0, 1e-9);

  // The core's library lists both as available.
  json models = json::array();
  // Repeats the downloaded records under the keys of the core's library file, so the core looks
  // for the same file names that the downloads installed.
  for (const LumericModel& m : {a, b})
    models.push_back({{"id", m.id}, {"title", m.title}, {"file", m.file}, {"vocab", m.vocab}, {"repo", m.repo},
                      {"revision", m.revision}, {"sha256", m.sha256}, {"size", m.size},
                      {"vocab_remote", m.vocab_remote}, {"vocab_sha256", m.vocab_sha256}, {"vocab_size", m.vocab_size}});
  settings::test::writeText(dir / "lumeric/library.json", json{{"models", models}}.dump());
  // The real core has to be in place before fromSettingsCore() is called, and library.json has to
  // be written before refresh() reads it.
  settings::test::useRealCore();
  LumericStore store(dir.path, "", LumericCore::fromSettingsCore());
  store.refresh();
  ASSERT_EQ(store.models.size(), 2u);
  EXPECT_TRUE(store.models[0].available);
  EXPECT_TRUE(store.models[1].available);
  // With both files of both models present, the pair can be activated without a further download.
  EXPECT_EQ(store.plan({"base", "partner", 0.5}).kind, LumericActivationPlan::Kind::ready);
  ModelHosts::current() = saved;
}

TEST(LumericHttpTest, LastSourceStatusAndWrongDigest) {
  settings::test::application<QCoreApplication>();
  settings::test::TempDir dir;
  LoopbackServer server;
  ModelHosts saved = ModelHosts::current();
  ModelHosts::current() = {server.url(""), server.url("/mirror/"), server.url("/api"), server.url("/gh"), "zavo"};
  // The record is well formed throughout, so it passes the check made before downloading and both
  // failures below come from the transfer. The weights' digest is one that the body does not have.
  LumericModel m;
  m.id = "x";
  m.title = "X";
  m.file = "x.gguf";
  m.vocab = "x.txt";
  m.vocab_remote = "x.txt";
  m.repo = "zavo/x";
  m.revision = std::string(40, 'e');
  std::string body = zavo::testing::pattern_bytes(3000, 5);
  m.sha256 = std::string(64, '0');
  m.size = 3000;
  m.vocab_sha256 = hexDigest("v");
  m.vocab_size = 1;
  auto transport = std::make_shared<HttpModelTransport>();
  transport->modelRoute = "hub";
  LumericDownloads downloads(dir / "lumeric", 30, transport);
  // Runs the same record with a new token each time, so the two results differ only through what
  // the server offers.
  auto message = [&] {
    try {
      downloads.install(m, [](double) {}, CancelToken());
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  // Nothing served: the mirror, tried last, answers 404.
  EXPECT_EQ(message(), "模型服务器返回 HTTP 404。请稍后重试。");
  // Now the hub delivers both files in full, which moves the failure from the HTTP status to the
  // digest check.
  server.serve("/zavo/x/resolve/" + m.revision + "/x.gguf", body, {.ranges = true});
  server.serve("/zavo/x/resolve/" + m.revision + "/x.txt", "v");
  EXPECT_EQ(message(), "文件校验失败。请重新下载。");
  // Data that failed the check is thrown away, so a later attempt does not resume from it.
  EXPECT_FALSE(fs::exists(downloads.staging(m)));
  ModelHosts::current() = saved;
}

}  // namespace
}  // namespace zavo::settings::models
