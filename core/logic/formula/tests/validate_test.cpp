// The settings program's validation report.
#include <gtest/gtest.h>

#include <string>

#include "core/logic/formula/validate.h"

namespace zavo::logic {
namespace {

const char* kEmptyStats = "\"stats\":{\"compiled_items\":0,\"inverse_rules\":0}";

TEST(FormulaReport, CompilingFile) {
  EXPECT_EQ(formula_validate_json("version: 1\nrules:\n  - id: a\n    form: 啊\n    spelling: a\n"
                                  "  - id: r\n    inverse: AABB\n"),
            "{\"errors\":[],\"ok\":true,\"previews\":["
            "{\"compact_spelling\":\"a\",\"conflict_note\":\"\",\"has_conflict\":false,\"kind\":"
            "\"alias\",\"rule_id\":\"a\",\"semantic\":\"\",\"spelling\":\"a\",\"surface\":\"啊\"},"
            "{\"compact_spelling\":\"\",\"conflict_note\":\"\",\"has_conflict\":false,\"kind\":"
            "\"inverse\",\"rule_id\":\"r\",\"semantic\":\"\",\"spelling\":\"A A B B\",\"surface\":"
            "\"AABB\"}],\"stats\":{\"compiled_items\":1,\"inverse_rules\":1},\"warnings\":[]}");
}

TEST(FormulaReport, EmptyAndRejectedFiles) {
  const std::string empty =
      std::string("{\"errors\":[],\"ok\":true,\"previews\":[],") + kEmptyStats + ",\"warnings\":[]}";
  EXPECT_EQ(formula_validate_json(""), empty);
  EXPECT_EQ(formula_validate_json("# note\n\n"), empty);
  EXPECT_EQ(formula_validate_json(std::string(1048577, 'a')),
            std::string("{\"errors\":[{\"code\":\"file_too_large\",\"line\":0,\"message\":"
                        "\"规则文件超过 1 MiB 上限\"}],\"ok\":false,\"previews\":[],") +
                kEmptyStats + ",\"warnings\":[]}");
}

TEST(FormulaReport, ErrorsKeepPreviewsButNoStats) {
  std::string r = formula_validate_json(
      "version: 1\nrules:\n  - id: bad\n    form: x\n  - id: good\n    form: 好\n    spelling: hao\n");
  EXPECT_EQ(r.find("{\"errors\":[{\"code\":\"missing_form_or_spelling\",\"line\":3,"), 0u) << r;
  EXPECT_NE(r.find("\"ok\":false"), std::string::npos);
  EXPECT_NE(r.find("\"rule_id\":\"good\""), std::string::npos);
  EXPECT_NE(r.find(kEmptyStats), std::string::npos);
}

TEST(FormulaReport, Conflicts) {
  std::string r = formula_validate_json(
      "version: 1\nrules:\n  - id: a\n    form: 西安\n    spelling: xi an\n"
      "  - id: b\n    form: 先\n    spelling: xian\n");
  EXPECT_NE(r.find("\"ok\":true"), std::string::npos);
  EXPECT_NE(r.find("\"conflict_note\":\"与 a→西安 重码，按优先级与顺序采用前者\",\"has_conflict\":true"),
            std::string::npos);
  EXPECT_NE(r.find("\"warnings\":[{\"code\":\"spelling_conflict\",\"line\":6,"), std::string::npos);
  EXPECT_NE(r.find("\"stats\":{\"compiled_items\":2,\"inverse_rules\":0}"), std::string::npos);
}

}  // namespace
}  // namespace zavo::logic
