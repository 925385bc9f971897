// The model library, the combination file, readiness, reading, writing and removing, on real
// files in temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/include/zavo_core.h"
#include "core/logic/overrides.h"
#include "core/services/models/assets.h"
#include "core/services/models/catalog.h"
#include "core/services/models/lumeric.h"
#include "core/services/tests/temp_dir.h"
#include "platform/sys/testing/file_size_limit.h"

namespace zavo::input::lumeric {
namespace {

using zavo::input::testing::TempDir;
namespace fs = std::filesystem;

// A file the readiness check takes for a model: the GGUF magic, then filler to the size.
std::string gguf(size_t size, char fill = 'x') {
  std::string s = "GGUF";
  s.resize(size, fill);
  return s;
}

// Gathers the three outputs of load_library so that a case can return them together.
struct Library {
  std::vector<Model> models;
  std::vector<Preset> presets;
  std::string error;
};

// Drops the byte count, which these tests do not need.
bool sha(const std::string& path, std::string* hex) {
  return zavo::input::models::sha256_file(path, hex, nullptr);
}

// Replaces the library in the user's folder and loads it with an empty library_file, so the file
// just written is the one that is read.
Library load(const TempDir& d, const std::string& text) {
  d.write("lumeric/library.json", text);
  Library l;
  load_library(Paths{d.path(), "", ""}, &l.models, &l.presets, &l.error);
  return l;
}

TEST(LumericLibrary, ReaderKeepsAndDropsRecords) {
  TempDir d;
  // models and presets are the numbers of records that must survive, error the code that goes with
  // them.
  struct Case {
    const char* text;
    size_t models, presets;
    const char* error;
  } cases[] = {
      {"{}", 0, 0, ""},
      {" {\"models\":[{\"id\":\"a\",\"file\":\"a.gguf\"},{\"id\":\"b\",\"file\":\"b.gguf\",\"vocab\":\"v\"}]}", 1, 0, ""},
      {"{\"models\":[{\"id\":\"a\",\"file\":\"f\",\"vocab\":\"v\",\"requires\":[\"diff_attn\"]},"
       "{\"id\":\"b\",\"file\":\"f\",\"vocab\":\"v\",\"requires\":[\"diff_attn\",\"gpu\"]}],"
       "\"presets\":[{\"a\":\"a\",\"b\":\"a\"},{\"a\":\"a\",\"b\":\"b\"},{\"a\":\"a\",\"b\":\"zz\"}]}", 1, 1, ""},
      {"{\"models\":[{\"id\":\"a\",\"file\":\"f\",\"vocab\":\"v\",\"size\":\"12\"}]}", 0, 0, "library_invalid"},
      {"{\"models\":[{\"id\":\"a\\u0041\",\"file\":\"f\",\"vocab\":\"v\"}]}", 0, 0, "library_invalid"},
      {"{\"models\":[{\"id\":\"a\",\"file\":\"x/f\",\"vocab\":\"v\"},{\"id\":\"b\",\"file\":\"..\",\"vocab\":\"v\"},"
       "{\"id\":\"c\",\"file\":\"f\",\"vocab\":\"v\",\"vocab_remote\":\"a\\\\b\"}]}", 0, 0, ""},
      {"", 0, 0, "library_invalid"},
      {"  \n", 0, 0, "library_invalid"},
      {"{\"x\":{\"y\":[1,{\"z\":\"}]\"}],\"w\":\"{\"},\"models\":[{\"id\":\"a\",\"file\":\"f\",\"vocab\":\"v\","
       "\"extra\":[[1],[2]]}],\"n\":12}", 1, 0, ""},
      // A fault after good records empties both lists.
      {"{\"models\":[{\"id\":\"a\",\"file\":\"f\",\"vocab\":\"v\"}],\"presets\":[{\"a\":\"a\",\"b\":\"a\"}], x}", 0, 0, "library_invalid"},
  };
  // A record that cannot be used is dropped without an error: one without a vocabulary, one with a
  // path as its file, one requiring "gpu". Presets follow their models: with b dropped and zz
  // unknown, a/a is the one left of three. A value of the wrong type, such as size "12", makes the
  // whole library invalid.
  for (const auto& c : cases) {
    Library l = load(d, c.text);
    EXPECT_EQ(l.models.size(), c.models) << c.text;
    EXPECT_EQ(l.presets.size(), c.presets) << c.text;
    EXPECT_EQ(l.error, c.error) << c.text;
  }
  // Takes away the user's library as well, so that neither path leads to a file and the error is
  // library_missing.
  fs::remove(d.file("lumeric/library.json"));
  Library missing;
  load_library(Paths{d.path(), d.file("nope.json"), ""}, &missing.models, &missing.presets,
               &missing.error);
  EXPECT_EQ(missing.error, "library_missing");
  // An unreadable bundle library falls back to the user's.
  d.write("lumeric/library.json", "{\"models\":[{\"id\":\"a\",\"file\":\"f\",\"vocab\":\"v\"}]}");
  Library fallback;
  load_library(Paths{d.path(), d.file("nope.json"), ""}, &fallback.models, &fallback.presets,
               &fallback.error);
  EXPECT_EQ(fallback.models.size(), 1u);
}

TEST(LumericLibrary, CursorStringEscapes) {
  std::string out;
  // The second member is the position at which reading starts. Unescaped, the text is a quoted
  // string containing each short escape the expected value shows.
  Cursor c{"\"a\\nb\\tc\\\"d\\\\e\\rf\"", 0};
  ASSERT_TRUE(c.str(&out));
  EXPECT_EQ(out, "a\nb\tc\"d\\erf");
  // Ends right after a backslash: the reader must stop at the end of the text and not look for the
  // escaped character beyond it.
  Cursor unterminated{"\"abc\\", 0};
  EXPECT_FALSE(unterminated.str(&out));
  double v = 0;
  Cursor n{" 1.5e2x", 0};
  ASSERT_TRUE(n.num(&v));
  EXPECT_EQ(v, 150);
  // The leading blank is skipped and reading stops before x, so the position is 6, the length of "
  // 1.5e2".
  EXPECT_EQ(n.pos, 6u);
}

TEST(LumericListing, PickerTitlesAndMembers) {
  // The common prefix is cut off, the remark about the default is removed from the note, and what
  // is left of the note goes into full-width brackets.
  EXPECT_EQ(picker_title("Zavo-Lumeric-Mini", "quick (default)"), "Mini（quick）");
  EXPECT_EQ(picker_title("Zavo-Lumeric-Mini", "quick\t（默认）"), "Mini（quick）");
  EXPECT_EQ(picker_title("Zavo-Lumeric-Mini", ""), "Mini");
  // Cutting the prefix would leave nothing, so the title stays whole.
  EXPECT_EQ(picker_title("Zavo-Lumeric-", "x"), "Zavo-Lumeric-");
  // Without the prefix the title is returned as it is and the note is not added.
  EXPECT_EQ(picker_title("Other", "x"), "Other");

  TempDir d;
  // Leaves out role and vocab_remote and gives a negative size, so the listing below has to show
  // the defaults: "generalist", the file name with .vocab.txt appended, and 0.
  d.write("lumeric/library.json",
          "{\"models\":[{\"id\":\"m\",\"title\":\"Zavo-Lumeric-Mini\",\"note\":\"quick (default)\","
          "\"file\":\"m.gguf\",\"vocab\":\"m.txt\",\"size\":-5}]}");
  std::string out;
  library_json(Paths{d.path(), "", ""}, &out);
  const std::string dir = d.file("lumeric");
  // Compares the whole text, so the order of the keys is fixed as well. Neither file exists, hence
  // available is false, yet owned is true because the paths point into the library folder.
  EXPECT_EQ(out, "{\"dir\":\"" + dir + "\",\"capabilities\":[\"diff_attn\"],\"models\":[{\"id\":\"m\","
                 "\"title\":\"Zavo-Lumeric-Mini\",\"note\":\"quick (default)\",\"role\":\"generalist\","
                 "\"file\":\"m.gguf\",\"vocab\":\"m.txt\",\"model_path\":\"" + dir + "/m.gguf\","
                 "\"vocab_path\":\"" + dir + "/m.txt\",\"repo\":\"\",\"revision\":\"\",\"sha256\":\"\","
                 "\"size\":0,\"vocab_remote\":\"m.gguf.vocab.txt\",\"vocab_sha256\":\"\",\"vocab_size\":0,"
                 "\"available\":false,\"owned\":true,\"picker_title\":\"Mini（quick）\"}],\"presets\":[]}");
}

TEST(LumericListing, FilesFoundInTheCatalogFolderAreNotOwned) {
  TempDir d;
  const std::string body = gguf(64);
  // Placed one level down, so the search has to go into subfolders of the catalog folder.
  d.write(".zavo-models/sub/m.gguf", body);
  d.write(".zavo-models/sub/m.txt", "vocab");
  // A strong request (digest and size) is needed to look outside the library folder.
  d.write("probe", body);
  std::string dig;
  ASSERT_TRUE(sha(d.file("probe"), &dig));
  std::string vdig;
  ASSERT_TRUE(sha(d.file(".zavo-models/sub/m.txt"), &vdig));
  // Both digests are recorded with their sizes, 64 for the model and 5 for "vocab"; the files lie
  // outside the library folder and must match on both.
  d.write("lumeric/library.json",
          "{\"models\":[{\"id\":\"m\",\"file\":\"m.gguf\",\"vocab\":\"m.txt\",\"sha256\":\"" + dig +
              "\",\"size\":64,\"vocab_sha256\":\"" + vdig + "\",\"vocab_size\":5}]}");
  Paths p{d.path(), "", d.file(".zavo-models")};
  std::vector<Model> ms;
  std::vector<Preset> ps;
  std::string err;
  load_library(p, &ms, &ps, &err);
  ASSERT_EQ(ms.size(), 1u);
  Resolved r = resolve(p, ms[0]);
  EXPECT_TRUE(r.available);
  // owned tells the library folder's own files from those found elsewhere, which belong to the
  // catalog.
  EXPECT_FALSE(r.owned);
  EXPECT_EQ(r.model_path, d.file(".zavo-models/sub/m.gguf"));
  EXPECT_EQ(r.vocab_path, d.file(".zavo-models/sub/m.txt"));
  // A second listing of unchanged files hashes nothing.
  const uint64_t before = zavo::input::assets::digest_count();
  // The first call stored the digests, so this one can answer from the cache and the counter stays
  // where it was.
  resolve(p, ms[0]);
  EXPECT_EQ(zavo::input::assets::digest_count(), before);
  // The library folder's own regular file makes it owned again.
  d.write("lumeric/m.gguf", body);
  // The library folder is looked at first, so its own copy now wins over the one in the catalog
  // folder.
  EXPECT_TRUE(resolve(p, ms[0]).owned);
}

TEST(LumericFile, LayoutQuotingAndOrder) {
  Selection sel{{"lumeric/enabled", "true"}};
  const std::string text = selection_text(sel);
  // The fixed head of the file is 293 bytes long and ends with the 7 bytes of "patch:" and its
  // line break, which start at 286. Changing the head means changing these numbers.
  ASSERT_EQ(text.size(), 293u + std::string("  \"lumeric/enabled\": true\n").size());
  EXPECT_EQ(text.substr(293), "  \"lumeric/enabled\": true\n");
  EXPECT_EQ(text.substr(286, 7), "patch:\n");

  Selection s2{{"lumeric/mode", "fused"},
               {"lumeric/id_a", "m1"},
               {"lumeric/model_a", "/x/a\"b"},
               {"lumeric/model_a_size", "12"},
               {"lumeric/other", "kept"}};
  const std::string t2 = selection_text(s2).substr(293);
  // Known keys come out in a fixed order, not in the order of the map, and unknown ones follow.
  // Ids and sizes are quoted, the mode is not. The model_a line is left out altogether because its
  // path contains a double quote.
  EXPECT_EQ(t2, "  \"lumeric/id_a\": \"m1\"\n  \"lumeric/mode\": fused\n  \"lumeric/model_a_size\": \"12\"\n"
                "  \"lumeric/other\": kept\n");

  Model m;
  m.size = 0;
  m.vocab_size = 10;
  m.vocab_sha256 = std::string(63, 'A');
  Selection s3{{"lumeric/model_a_size", "5"}, {"lumeric/vocab_a_sha256", std::string(64, 'a')}};
  // Brings the recorded expectations in line with the model: size 0 means unknown and removes the
  // old 5, and a digest of 63 digits removes the old one instead of replacing it.
  record_expect(s3, 'a', m);
  EXPECT_EQ(s3.count("lumeric/model_a_size"), 0u);
  EXPECT_EQ(s3.at("lumeric/vocab_a_size"), "10");
  EXPECT_EQ(s3.count("lumeric/vocab_a_sha256"), 0u);
  m.vocab_sha256 = std::string(64, 'B');
  record_expect(s3, 'a', m);
  // A full digest of 64 digits is recorded in lower case.
  EXPECT_EQ(s3.at("lumeric/vocab_a_sha256"), std::string(64, 'b'));

  TempDir d;
  d.write("zavo_lumeric.yaml", "patch:\n  \"lumeric/enabled\": yes\n  other/key: 1\n");
  // "yes" does not count as enabled, so no slot is active.
  EXPECT_TRUE(active_slots(read_selection(d.path())).empty());
  // The key without the lumeric/ prefix is not part of the selection.
  EXPECT_EQ(read_selection(d.path()).size(), 1u);
}

// Keys a person wrote by hand survive the program's rewrite of the file.
TEST(LumericFile, HandWrittenKeysSurviveARewrite) {
  // Each row is a key that would be misread if it were written back without suitable quoting.
  const std::string rows[] = {
      "  'lumeric/a\"b': 1\n",       // a double quote
      "  \"lumeric/a #b\": 2\n",     // a comment mark after a blank
      "  \"lumeric/a  b \": 3\n",    // blanks inside and at the end
      "  lumeric/a'b\"c: 6\n",        // both quotes
      "  \"lumeric/a\x01" "b\": 4\n",  // a control byte
      "  lumeric/plain: 5\n",
  };
  for (const auto& line : rows) {
    TempDir d;
    d.write("zavo_lumeric.yaml", "patch:\n" + line);
    const auto first = read_selection(d.path());
    ASSERT_EQ(first.size(), 1u) << line;
    ASSERT_EQ(write_selection(d.path(), first), 0);
    // Compares what was read before and after and not the text itself, since the rewrite may
    // choose other quotes.
    EXPECT_EQ(read_selection(d.path()), first) << line;
  }
}

// A library with two models in the library folder, for the write, read and remove tests.
struct Fixture {
  // Must stay ahead of p, whose initialiser takes the path from d; members are built in the order
  // of their declaration.
  TempDir d;
  Paths p;
  Fixture() : p{d.path(), "", ""} {
    d.write("lumeric/a.gguf", gguf(40));
    d.write("lumeric/a.txt", "va");
    d.write("lumeric/b.gguf", gguf(50));
    d.write("lumeric/shared.txt", "vs");
    // Models b and c share one vocabulary, and neither c nor late has its model file. Only a
    // records a vocabulary size, the 2 bytes of "va". The preset's weight 0.704 is a little off
    // the 0.7 that the tests write.
    d.write("lumeric/library.json",
            "{\"models\":[{\"id\":\"a\",\"file\":\"a.gguf\",\"vocab\":\"a.txt\",\"size\":40,\"vocab_size\":2},"
            "{\"id\":\"b\",\"file\":\"b.gguf\",\"vocab\":\"shared.txt\",\"size\":50},"
            "{\"id\":\"c\",\"file\":\"c.gguf\",\"vocab\":\"shared.txt\"},"
            "{\"id\":\"late\",\"file\":\"late.gguf\",\"vocab\":\"late.txt\"}],"
            "\"presets\":[{\"name\":\"均衡\",\"title\":\"T\",\"a\":\"a\",\"b\":\"b\",\"weight_a\":0.704}]}");
  }
  // Collects the error text in a local string, so that a test interested in the status alone can
  // leave err out.
  int write(const std::string& j, std::string* err = nullptr) {
    std::string e;
    int st = write_json(p, j, &e);
    if (err) *err = e;
    return st;
  }
  std::string read() {
    std::string o;
    read_json(p, &o);
    return o;
  }
};

TEST(LumericWrite, ValuesAndMessages) {
  Fixture f;
  struct Case {
    const char* json;
    int status;
    const char* stored_weight;  // null: not checked
    const char* error;
  } cases[] = {
      {"{\"weight_a\":0.33333}", 0, "0.3333", ""},
      {"{\"weight_a\":0.12345}", 0, "0.1235", ""},
      {"{\"weight_a\":0.00005}", 0, "0.0001", ""},
      {"{\"weight_a\":1}", 0, "1.0000", ""},
      {"{\"weight_a\":1.5}", 6, nullptr, "{\"weight_a\":\"需要 0 到 1 之间的数\"}"},
      {"{\"weight_a\":\"0.5\"}", 6, nullptr, "{\"weight_a\":\"需要 0 到 1 之间的数\"}"},
      {"{\"weight_a\":1e999}", 6, nullptr, "{\"weight_a\":\"需要 0 到 1 之间的数\"}"},
      {"{\"schedule\":1.5}", 6, nullptr, "{\"schedule\":\"需要 0、1 或 2\"}"},
      {"{\"schedule\":3}", 6, nullptr, "{\"schedule\":\"需要 0、1 或 2\"}"},
      {"{\"enabled\":\"true\"}", 6, nullptr, "{\"enabled\":\"需要 true 或 false\"}"},
      {"{\"mode\":\"both\"}", 6, nullptr, "{\"mode\":\"需要 fused 或 single\"}"},
      {"{\"zeta\":1,\"weight_a\":2}", 6, nullptr,
       "{\"weight_a\":\"需要 0 到 1 之间的数\",\"zeta\":\"未知的设置项\"}"},
      {"{\"id_a\":\"nope\"}", 6, nullptr, "{\"id_a\":\"模型库里没有这个模型\"}"},
      {"{\"id_a\":\"late\",\"weight_a\":0.5}", 6, nullptr, "{\"id_a\":\"模型文件或词表还没下载\"}"},
      {"{\"id_a\":5}", 6, nullptr, "{\"id_a\":\"需要模型 id\"}"},
  };
  for (const auto& c : cases) {
    std::string err;
    // Puts 0.9 back before each case, so that a refused write can be recognised by the old value
    // still being there.
    f.d.write("zavo_lumeric.yaml", "patch:\n  \"lumeric/weight_a\": 0.9\n");
    // Weights are stored with four decimals: 0.33333 becomes 0.3333 and 0.12345 becomes 0.1235.
    // Strings are not accepted as numbers, and 1e999 is out of range like 1.5.
    EXPECT_EQ(f.write(c.json, &err), c.status) << c.json;
    if (c.status) {
      // Several faults are reported together, sorted by key: weight_a comes before zeta although
      // the request has them the other way round.
      EXPECT_EQ(err, c.error) << c.json;
    }
    const auto sel = read_selection(f.d.path());
    // A write is all or nothing: with the id "late" refused, the valid weight of 0.5 in the same
    // request is not stored either.
    EXPECT_EQ(sel.at("lumeric/weight_a"), c.stored_weight ? c.stored_weight : "0.9") << c.json;
  }
  std::string err;
  EXPECT_EQ(f.write("[1]", &err), 6);
  // A fault that belongs to no single key is reported under "_".
  EXPECT_EQ(err.rfind("{\"_\":", 0), 0u);
  // The value counts, not its spelling: 2.0 is a whole number and is stored as 2, while 1.5 was
  // refused above.
  EXPECT_EQ(f.write("{\"schedule\":2.0}"), 0);
  EXPECT_EQ(read_selection(f.d.path()).at("lumeric/schedule"), "2");
}

TEST(LumericWrite, SlotsRecordPathsAndExpectations) {
  Fixture f;
  // Choosing an id stores more than the id: the paths and the known sizes are written beside it,
  // so loading does not need the library.
  ASSERT_EQ(f.write("{\"enabled\":true,\"id_a\":\"a\",\"id_b\":\"b\",\"weight_a\":0.7}"), 0);
  auto sel = read_selection(f.d.path());
  EXPECT_EQ(sel.at("lumeric/model_a"), f.d.file("lumeric/a.gguf"));
  EXPECT_EQ(sel.at("lumeric/model_a_size"), "40");
  EXPECT_EQ(sel.at("lumeric/vocab_a_size"), "2");
  EXPECT_EQ(sel.at("lumeric/vocab_b"), f.d.file("lumeric/shared.txt"));
  // The library gives no vocabulary size for b, so no expectation is recorded, instead of a 0 that
  // could not be met.
  EXPECT_EQ(sel.count("lumeric/vocab_b_size"), 0u);
  // An empty id_single clears slot s, even with no library at all.
  ASSERT_EQ(f.write("{\"id_single\":\"a\"}"), 0);
  EXPECT_EQ(read_selection(f.d.path()).count("lumeric/model_s"), 1u);
  fs::remove(f.d.file("lumeric/library.json"));
  // Clearing looks nothing up, so it works after the library is gone; choosing a model would not.
  ASSERT_EQ(f.write("{\"id_single\":\"\"}"), 0);
  sel = read_selection(f.d.path());
  // The sum is 0 only if the id, the path and the recorded size are all gone.
  EXPECT_EQ(sel.count("lumeric/id_s") + sel.count("lumeric/model_s") + sel.count("lumeric/model_s_size"), 0u);
  // The other slots are not touched by clearing slot s.
  EXPECT_EQ(sel.at("lumeric/id_a"), "a");
}

TEST(LumericRead, LoadPresetStatusAndDefaults) {
  Fixture f;
  // No combination file exists yet, so these are the defaults; load is null because nothing is
  // enabled.
  EXPECT_EQ(f.read(),
            "{\"enabled\":false,\"id_a\":\"\",\"id_b\":\"\",\"weight_a\":0.5,\"schedule\":1,\"model_a\":\"\","
            "\"model_b\":\"\",\"mode\":\"fused\",\"id_single\":\"\",\"model_single\":\"\",\"preset\":\"\","
            "\"load\":null}");
  ASSERT_EQ(f.write("{\"enabled\":true,\"id_a\":\"a\",\"id_b\":\"b\",\"weight_a\":0.7}"), 0);
  std::string out = f.read();
  // 0.7 is 0.004 away from the preset's 0.704, which is close enough for the preset to be
  // recognised.
  EXPECT_NE(out.find("\"preset\":\"均衡\""), std::string::npos) << out;
  EXPECT_NE(out.find("\"load\":{\"fused\":true,\"model\":\"" + f.d.file("lumeric/a.gguf") + "\""),
            std::string::npos) << out;
  // 0.694 is 0.010 away, and that no longer matches, although both ids are still the same.
  ASSERT_EQ(f.write("{\"weight_a\":0.694}"), 0);
  EXPECT_NE(f.read().find("\"preset\":\"\""), std::string::npos);

  // Schedule 5 is shown as stored, clamped inside "load"; non-numbers read 0, NaN 0.5.
  std::string yaml = f.d.read("zavo_lumeric.yaml");
  // Writes the saved file with one value replaced: the old line is cut out up to and including its
  // line break, and the new one is added at the end. Each call starts from the same saved text, so
  // changes do not add up.
  auto with = [&](const std::string& k, const std::string& v) {
    std::string t = yaml;
    size_t at = t.find("  \"lumeric/" + k + "\": ");
    if (at != std::string::npos) t.erase(at, t.find('\n', at) - at + 1);
    f.d.write("zavo_lumeric.yaml", t + "  \"lumeric/" + k + "\": " + v + "\n");
  };
  with("schedule", "5");
  out = f.read();
  EXPECT_NE(out.find("\"schedule\":5,"), std::string::npos);
  // The closing brace in the pattern ties the match to the end of the load object, where the
  // schedule is limited to 2.
  EXPECT_NE(out.find("\"schedule\":2}"), std::string::npos) << out;
  with("weight_a", "abc");
  EXPECT_NE(f.read().find("\"weight_a\":0,"), std::string::npos);
  with("weight_a", "nan");
  EXPECT_NE(f.read().find("\"weight_a\":0.5,"), std::string::npos);

  f.d.write("zavo_lumeric_status.json", "{\"ok\":true}\n\r\n");
  // The status text is inserted as it stands, without its trailing line breaks, which would
  // otherwise end up inside the answer.
  EXPECT_NE(f.read().find(",\"status\":{\"ok\":true}}"), std::string::npos);
  // An array, an object with text after it, and braces around something that is no JSON: each
  // would spoil the answer if inserted, so the key is left out.
  for (const char* bad : {"[1,2]", "{\"a\":1}x}", "{not json}"}) {
    f.d.write("zavo_lumeric_status.json", bad);
    EXPECT_EQ(f.read().find("\"status\""), std::string::npos) << bad;
  }
}

TEST(LumericReady, SlotsSizesChecksumsAndModelKind) {
  Fixture f;
  // Fills all three slots while the combination is still off, so that enabled is the one thing
  // missing from the first check.
  ASSERT_EQ(f.write("{\"id_a\":\"a\",\"id_b\":\"b\",\"id_single\":\"a\"}"), 0);
  EXPECT_FALSE(load_ready(f.d.path()));  // not enabled
  ASSERT_EQ(f.write("{\"enabled\":true}"), 0);
  EXPECT_TRUE(load_ready(f.d.path()));
  // The engine's form, from the overrides' key map.
  std::unordered_map<std::string, std::string> values;
  // Passing the values in has to give the same answer as reading them from the file.
  for (const auto& [k, v] : read_selection(f.d.path())) values[k] = v;
  EXPECT_TRUE(load_ready(f.d.path(), values));

  // Single mode needs slot s only.
  ASSERT_EQ(f.write("{\"mode\":\"single\"}"), 0);
  // Model b belongs to the fused pair only, so moving it away must not matter in single mode and
  // must matter again in fused mode.
  fs::rename(f.d.file("lumeric/b.gguf"), f.d.file("lumeric/b.moved"));
  EXPECT_TRUE(load_ready(f.d.path()));
  ASSERT_EQ(f.write("{\"mode\":\"fused\"}"), 0);
  EXPECT_FALSE(load_ready(f.d.path()));
  fs::rename(f.d.file("lumeric/b.moved"), f.d.file("lumeric/b.gguf"));
  EXPECT_TRUE(load_ready(f.d.path()));

  // A vocabulary changed at the same size fails once a checksum is recorded.
  auto sel = read_selection(f.d.path());
  std::string h;
  ASSERT_TRUE(sha(f.d.file("lumeric/a.txt"), &h));
  // The library has no checksum for this vocabulary, so it is added by hand.
  sel["lumeric/vocab_a_sha256"] = h;
  ASSERT_EQ(write_selection(f.d.path(), sel), 0);
  EXPECT_TRUE(load_ready(f.d.path()));
  // "vX" has the same 2 bytes in length as "va", so the size check passes and only the checksum
  // can notice the change.
  f.d.write("lumeric/a.txt", "vX");
  EXPECT_FALSE(load_ready(f.d.path()));
  // Restored so that the last failure can only come from b.
  f.d.write("lumeric/a.txt", "va");

  // A same-size file that is not a model is not a model.
  f.d.write("lumeric/b.gguf", std::string(50, 'x'));
  EXPECT_FALSE(load_ready(f.d.path()));
}

TEST(LumericRemove, RulesAndReferences) {
  Fixture f;
  std::string err;
  EXPECT_EQ(remove_json(f.p, "nope", &err), 4);
  EXPECT_EQ(err, "{\"_\":\"模型库里没有这个模型\"}");
  // Enabled without a mode, which counts as fused, so a is in use as one of the pair.
  ASSERT_EQ(f.write("{\"enabled\":true,\"id_a\":\"a\",\"id_b\":\"b\",\"id_single\":\"b\"}"), 0);
  EXPECT_EQ(remove_json(f.p, "a", &err), 6);
  EXPECT_EQ(err, "{\"_\":\"正在使用这个模型。请先切换到其他模型，再删除。\"}");
  // The question is asked by path and covers vocabularies as well as models.
  EXPECT_TRUE(references(f.d.path(), f.d.file("lumeric/shared.txt")));
  EXPECT_FALSE(references(f.d.path(), f.d.file("lumeric/none.txt")));
  EXPECT_EQ(zavo_lumeric_references(nullptr, "x"), 0);
  ASSERT_EQ(f.write("{\"enabled\":false}"), 0);
  // Once the combination is off, its paths no longer count as referenced although they are still
  // in the file.
  EXPECT_FALSE(references(f.d.path(), f.d.file("lumeric/shared.txt")));
  // b's vocabulary is shared with c: it stays.
  EXPECT_EQ(remove_json(f.p, "b", &err), 0);
  EXPECT_FALSE(f.d.exists("lumeric/b.gguf"));
  EXPECT_TRUE(f.d.exists("lumeric/shared.txt"));
  EXPECT_EQ(remove_json(f.p, "a", &err), 0);
  // No other model uses a.txt, so it goes together with its model.
  EXPECT_FALSE(f.d.exists("lumeric/a.txt"));
  // Files that are already absent do not make a removal fail.
  EXPECT_EQ(remove_json(f.p, "late", &err), 0);  // nothing downloaded
}

TEST(LumericApi, StatusesAndOneNotificationPerWrite) {
  Fixture f;
  // A marker that is never dereferenced: the refused call below must replace it with null.
  char* out = reinterpret_cast<char*>(1);
  EXPECT_EQ(zavo_lumeric_library_json(f.d.path().c_str(), nullptr), 1u);
  EXPECT_EQ(zavo_lumeric_library_json(nullptr, &out), 1u);
  EXPECT_EQ(out, nullptr);
  // The count is shared by the whole process, so the test compares with this starting value and
  // not with fixed numbers.
  const int64_t seq = zavo::logic::RuntimeOverrides::change_seq();
  // The error pointer may be null; the refusal then shows in the status alone.
  EXPECT_EQ(zavo_lumeric_write_json(f.d.path().c_str(), "{\"weight_a\":7}", nullptr), 6u);
  // The refused write did not even create the file.
  EXPECT_FALSE(f.d.exists("zavo_lumeric.yaml"));
  EXPECT_EQ(zavo::logic::RuntimeOverrides::change_seq(), seq);
  EXPECT_EQ(zavo_lumeric_write_json(f.d.path().c_str(), "{\"weight_a\":0.5}", &out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(zavo::logic::RuntimeOverrides::change_seq(), seq + 1);
  // A write that cannot replace the file gives 5 and keeps it.
  {
    // Lives in a block of its own, so the limit covers this one write.
    const zavo::sys::testing::FileSizeLimit full;
    EXPECT_EQ(zavo_lumeric_write_json(f.d.path().c_str(), "{\"weight_a\":0.25}", &out), 5u);
  }
  // Still the value of the last successful write, in its stored form with four decimals.
  EXPECT_EQ(read_selection(f.d.path()).at("lumeric/weight_a"), "0.5000");
}

}  // namespace
}  // namespace zavo::input::lumeric
