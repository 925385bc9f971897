#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "core/api/sync_link.h"
#include "core/api/tests/harness.h"
#include "core/include/zavo_core.h"
#include "core/sync/core_link.h"
#include "core/sync/desktop_host.h"
#include "core/sync/installation.h"
#include "core/sync/mapping_sync.h"

namespace zavo::test {
namespace {

namespace fs = std::filesystem;

// A created core is reachable from device sync: a handle builds, names an identity and stops.
TEST(SyncLink, CoreReachesDeviceSync) {
  CoreHarness h;
  ZavoSync* sync = nullptr;
  ASSERT_EQ(zavo_sync_create(h.core(), "desk", "linux", nullptr, nullptr, &sync), ZAVO_STATUS_OK);
  ASSERT_NE(sync, nullptr);
  char* json = nullptr;
  ASSERT_EQ(zavo_sync_identity_json(sync, &json), ZAVO_STATUS_OK);
  ASSERT_NE(json, nullptr);
  EXPECT_NE(std::strstr(json, "\"name\":\"desk\""), nullptr) << json;
  zavo_string_free(json);
  zavo_sync_destroy(sync);
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Commits the first candidate of `code`, or the one `pick` names ('2' to '5').
void commit(ZavoSession* session, const std::string& code, char pick = ' ') {
  Snap s;
  type(session, code, s);
  ASSERT_EQ(zavo_session_process_key(session, pick, 0, s.out()), ZAVO_STATUS_OK);
}

// Past the read limit, with the core's own librime: every user-data sync of librime's merges this
// device's snapshot back and stamps each of its entries with the newest tick, so that only the
// words committed since tell the user's latest use. The word committed after the last export is
// kept, and the words cut are the user's oldest.
TEST(SyncLink, AWordCommittedSinceTheLastExportStaysPastTheReadLimit) {
  TempDir shared;
  fs::copy(fixture_shared(), shared.path(), fs::copy_options::recursive);
  {
    const fs::path schema = shared.path() / "zavo_test.schema.yaml";
    std::string text = read_file(schema);
    const std::string off = "enable_user_dict: false";
    ASSERT_NE(text.find(off), std::string::npos);
    text.replace(text.find(off), off.size(), "enable_user_dict: true");
    std::ofstream(schema, std::ios::binary | std::ios::trunc) << text;
  }
  CoreHarness h(shared.str());
  h.wait_idle();
  zavo::input::register_sync_link();
  std::optional<zavo::input::sync::CoreLink> link = zavo::input::sync::core_link(h.core());
  ASSERT_TRUE(link);
  link->main_dict = "zavo_test";
  link->current_main_dict = nullptr;
  ZavoSession* session = activated_session(h.core());
  ASSERT_NE(session, nullptr);
  // The user's words (which each pick gives changes as the core learns).
  const std::pair<std::string, char> words[] = {{"ni", ' '}, {"hao", ' '}, {"zhong", ' '}, {"ni", '2'}, {"ni", '3'}, {"hao", '2'}};
  for (int round = 0; round < 2; ++round) {
    for (const auto& [code, pick] : words) commit(session, code, pick);
  }
  std::string out, error;
  {
    auto host = zavo::input::sync::make_desktop_host(*link);
    ASSERT_TRUE(host->export_userdb(&out, &error)) << error;
  }
  // Each word and its tick at the export, the user's own use.
  std::map<std::string, unsigned long> first;
  {
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      const std::size_t tab = line.find('\t'), last = line.rfind('\t');
      if (line.empty() || line[0] == '#' || tab == last) continue;
      first[line.substr(tab + 1, last - tab - 1)] = std::stoul(line.substr(line.find("t=", last) + 2));
    }
  }
  ASSERT_EQ(first.size(), 6u) << out;
  // Committed once, after the export.
  commit(session, "zhongwen");
  // Room for the header and about four of the seven entries.
  std::size_t header = 0;
  while (header < out.size() && out[header] == '#') header = out.find('\n', header) + 1;
  link->snapshot_limit = std::int64_t(header + 4 * 30);
  auto host = zavo::input::sync::make_desktop_host(*link);
  out.clear();
  ASSERT_TRUE(host->export_userdb(&out, &error)) << error;
  EXPECT_NE(out.find("\t中文\t"), std::string::npos) << out;
  // What went are the words used here longest ago.
  unsigned long oldest_kept = ~0ul, newest_cut = 0;
  for (const auto& [word, tick] : first) {
    const bool kept = out.find("\t" + word + "\t") != std::string::npos;
    (kept ? oldest_kept : newest_cut) = kept ? std::min(oldest_kept, tick) : std::max(newest_cut, tick);
  }
  EXPECT_GT(newest_cut, 0u) << out;
  EXPECT_LT(newest_cut, oldest_kept) << out;
  zavo_session_destroy(session);
}

// Sync's merge of emoji mappings replaced an emoji_custom.txt the user keeps as a link (into a
// dotfiles folder) with a regular file, the target keeping the old mappings. Written through the
// link: it stays, and its target holds the merged mappings.
TEST(SyncLink, AMergedMappingIsWrittenThroughALinkedMappingFile) {
  TempDir peer, here, dots;
  std::ofstream(peer.path() / "emoji_custom.txt") << "xian\t🏯\n";
  std::ofstream(dots.path() / "emoji_custom.txt") << "k\tx\n";
  fs::create_symlink(dots.path() / "emoji_custom.txt", here.path() / "emoji_custom.txt");
  std::string doc, err;
  ASSERT_TRUE(input::sync::export_mapping(peer.str(), &doc, &err)) << err;
  ASSERT_TRUE(input::sync::merge_mapping(here.str(), doc, &err)) << err;
  EXPECT_TRUE(fs::is_symlink(here.path() / "emoji_custom.txt"));
  const std::string merged = read_file(dots.path() / "emoji_custom.txt");
  EXPECT_NE(merged.find("xian\t🏯"), std::string::npos) << merged;
  EXPECT_NE(merged.find("k\tx"), std::string::npos) << merged;
}

}  // namespace
}  // namespace zavo::test
