/*
 * Holds fixed tables describing the settings sections and looks them up by enum value or by text.
 * sectionInfo() indexes the text table, allSections() gives the values to walk, and the two text
 * lookups combine them. The sidebar groups form a separate table, so a new section has to be
 * entered in each.
 */
#include "settings/ui/sections.h"

namespace zavo::settings {

namespace {
// Rows are found by position, so their order must match the Section enum: Section::models has
// value 5 and reads the sixth row.
const SectionInfo kInfo[] = {
    {"外观", kStudioName, "paintbrush", "从字体到光影，定义你的每一寸输入空间。", "appearance"},
    {"画廊", kGalleryName, "square.grid.2x2", "收藏、切换与管理你的外观作品。", "gallery"},
    {"输入功能", "输入功能", "keyboard", "设置会自动保存。", "inputFeatures"},
    {"快捷键与工具", "快捷键与工具", "command",
     "查看或修改候选操作的快捷键，以及各种输入工具的打法。", "shortcuts"},
    {"AI 与排序", "AI 与排序", "sparkles",
     "调整候选排序和生成参数。保存后立即生效，无需重新部署。", "aiAndRanking"},
    {"模型", "模型与推理", "cpu", "管理本地 AI 推理模式与语法模型。", "models"},
    {"候选映射", "候选映射", "text.badge.plus", "为常用拼音或词语添加自定义候选。",
     "emojiMapping"},
    {"造词工坊", "造词工坊", "sparkle", "自定义构词方式，让 AI 理解你创造的语言。",
     "formulaWorkshop"},
    {"词库", "词库", "books.vertical", "管理内置词库与自定义词库。", "dicts"},
    {"同步与迁移", "同步与迁移", "arrow.triangle.2.circlepath",
     "在同一网络里的设备之间同步词频和配置，或从鼠须管导入数据。", "sync"},
    {"状态与诊断", "状态与诊断", "stethoscope", "查看运行环境、网络线路和部署状态。", "status"},
    {"关于", "关于", "info.circle", "版本、更新与项目信息。", "about"},
};
}  // namespace

const std::array<Section, 12>& allSections() {
  static const std::array<Section, 12> all = {
      Section::appearance,   Section::gallery, Section::inputFeatures,   Section::shortcuts,
      Section::aiAndRanking, Section::models,  Section::emojiMapping,    Section::formulaWorkshop,
      Section::dicts,        Section::sync,    Section::status,          Section::about};
  return all;
}

const SectionInfo& sectionInfo(Section section) { return kInfo[static_cast<int>(section)]; }

std::optional<Section> sectionFromId(const std::string& id) {
  for (Section s : allSections()) {
    if (id == sectionInfo(s).id) return s;
  }
  return std::nullopt;
}

// Keys are compared first, exactly and with case: "gallery" matches in the loop, while "画廊"
// matches no key and falls through to sectionFromId().
std::optional<Section> sectionFromKey(const std::string& key) {
  for (Section s : allSections()) {
    if (key == sectionInfo(s).key) return s;
  }
  return sectionFromId(key);
}

const std::vector<SidebarGroup>& sidebarGroups() {
  // Order and membership are written by hand here; a section left out of these lists belongs to no
  // group.
  static const std::vector<SidebarGroup> groups = {
      {"输入体验",
       {Section::appearance, Section::gallery, Section::inputFeatures, Section::shortcuts,
        Section::emojiMapping, Section::formulaWorkshop, Section::dicts}},
      {"本地 AI", {Section::aiAndRanking, Section::models}},
      {"维护", {Section::sync, Section::status, Section::about}},
  };
  return groups;
}

}  // namespace zavo::settings
