/*
 * Pins how key names are sorted into editing kinds and how the text before the cursor is cleaned,
 * shortened and extended. The tests call free functions with literal strings and share no state,
 * so each row stands alone.
 */
#include "core/logic/edit.h"

#include <gtest/gtest.h>

#include "core/logic/text.h"

namespace zavo::logic {
namespace {

TEST(EditKeys, Kinds) {
  struct Row {
    const char* key;
    EditKey kind;
  } rows[] = {
      {"BackSpace", EditKey::backspace},       {"Delete", EditKey::forward_delete},
      {"Lock+BackSpace", EditKey::backspace},  {"Control+BackSpace", EditKey::other},
      {"Control+c", EditKey::none},            {"Control+V", EditKey::other},
      {"Control+z", EditKey::other},           {"Control+Shift+z", EditKey::none},
      {"Shift+Home", EditKey::other},          {"KP_Left", EditKey::other},
      {"Page_Down", EditKey::other},           {"Return", EditKey::other},
      {"KP_Enter", EditKey::other},            {"Shift+Return", EditKey::none},
      {"Tab", EditKey::none},                  {"", EditKey::none},
      {"a", EditKey::none},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(edit_key_kind(r.key), r.kind) << r.key;
    // Both predicates must agree with the kind: whatever is not none counts as an edit key.
    bool edit = r.kind != EditKey::none;
    EXPECT_EQ(processor_edit_key(r.key), edit) << r.key;
    EXPECT_EQ(app_ctx_edit_key(r.key), edit) << r.key;
  }
}

TEST(CleanContext, Runs) {
  EXPECT_EQ(clean_context("0123456789中文", 100), "0123456789中文");
  // Ten digits before the text are kept, eleven are dropped.
  EXPECT_EQ(clean_context("01234567890中文", 100), "中文");
  EXPECT_EQ(clean_context("x=a_b文字", 100), "文字");
  EXPECT_EQ(clean_context("中", 100), "");
  // The limit is no exact character count: 4 leaves five of six characters, and 0 still leaves two
  // of three.
  EXPECT_EQ(clean_context("甲乙丙丁戊己", 4), "乙丙丁戊己");
  EXPECT_EQ(clean_context("甲乙丙", 0), "乙丙");
  EXPECT_EQ(clean_context("", 10), "");
  EXPECT_EQ(clean_context("好\xFF", 10), "");
  EXPECT_EQ(clean_context("你好，世界。", 100), "你好，世界。");
  EXPECT_EQ(clean_context("表" + utf8_char(0x2502) + "你好", 100), "你好");
  // a trailing symbol ends the text; the characters before it stay
  EXPECT_EQ(clean_context("打开文件]", 100), "打开文件");
  EXPECT_EQ(clean_context("价格为$", 100), "价格为");
  // The last slash ends the text and the one before it starts it, so just the piece between them
  // remains.
  EXPECT_EQ(clean_context("输入/输出/", 100), "输出");
  EXPECT_EQ(clean_context("用法：zavo [选项]", 100), "选项");
  EXPECT_EQ(clean_context("$]", 100), "");
}

TEST(DropLastChar, Clusters) {
  std::string family = utf8_char(0x1F468) + utf8_char(0x200D) + utf8_char(0x1F469);
  std::string flag = utf8_char(0x1F1E8) + utf8_char(0x1F1F3);
  // nullopt refuses to cut a character made of several code points; an empty string, as for "中"
  // below, means the cut worked and nothing is left.
  EXPECT_EQ(drop_last_char(family), std::nullopt);
  EXPECT_EQ(drop_last_char(flag), std::nullopt);
  EXPECT_EQ(drop_last_char("e" + utf8_char(0x0301)), std::nullopt);
  EXPECT_EQ(drop_last_char("中文"), "中");
  EXPECT_EQ(drop_last_char("中"), "");
  EXPECT_EQ(drop_last_char(""), "");
  EXPECT_EQ(drop_last_char("a\xFF"), std::nullopt);
}

TEST(ContextText, AppendAndFormula) {
  // A commit the text already ends with is not added twice.
  EXPECT_EQ(append_commit_once("你好", "好"), "你好");
  EXPECT_EQ(append_commit_once("你好", "吗"), "你好吗");
  EXPECT_EQ(append_commit_once("你好", ""), "你好");
  EXPECT_EQ(apply_formula_context("圆周率是3.14", "3.14", "π", true), "圆周率是π");
  EXPECT_EQ(apply_formula_context("圆周率是3.14", "3.14", "π", false), "圆周率是3.14");
  EXPECT_EQ(apply_formula_context("x3.14", "3.14", "3.14", true), "x3.14");
  // The source must stand at the very end of the text to be replaced.
  EXPECT_EQ(apply_formula_context("3.14x", "3.14", "π", true), "3.14x");
  EXPECT_EQ(apply_formula_context("3.14", "3.14", "", true), "3.14");
}

}  // namespace
}  // namespace zavo::logic
