// The sample release of the update sheet's preview mode: every part of the notes reader and view.
#include "settings/update/views/release_notes.h"
#include "update/update_endpoints.h"

#include <string>
#include <string_view>

namespace zavo::settings::ReleaseNotes {

const char* const kPreviewBody = R"(Zavo 1.8.0 迎来新一轮 AI 推理性能优化：候选重排更快、更省电，长句输入时候选刷新更平稳。
本说明适用于 Linux 上的全部桌面环境；预览中的数字仅作排版示例。

## 新增

- **GPU 加速（实验性）**：在支持的显卡上用 GPU 计算候选得分，可在“智能”页开启。
- **联想续写**：在候选栏末尾给出整句的续写建议，按 Tab 即可上屏。
- **联合推理**：两个模型按权重共同打分，常用组合一键切换。
- **词库包**：支持从镜像下载社区词库包，断点续传并校验完整性。
- **主题画廊**：可以在线浏览主题，一键安装并随时切换。
- **设置备份**：设置、映射与外观可以导出为一个文件，在另一台电脑上恢复。

## 性能优化

模型推理改为分段调度，长句输入时候选刷新更平稳。

下面是在同一台机器上测得的首个候选延迟：

| 场景 | 旧版本 | 新版本 | 提升 |
|:---|---:|---:|---:|
| 单字输入 | 18 ms | 9 ms | 50% |
| 整句输入 | 42 ms | 21 ms | 50% |
| 长句续写 | 120 ms | 64 ms | 47% |
| 冷启动 | 900 ms | 520 ms | 42% |
| 切换方案 | 300 ms | 160 ms | 47% |

内存占用也随之下降，常驻内存约减少三成。

## 改进

- **设置窗口**：侧栏分组更清晰，搜索可直接定位到设置项。
- **更新检查**：在网络受限时自动改走镜像线路，并显示当前线路。
- **候选栏**：支持按 `Shift` 加数字键快速选择第二页候选。
- **模糊音**：统一开关会同步调整模糊音扣分，自定的数值保持不变。

## 修复

- 修复了部分程序中候选栏位置偏移的问题。
- 修复了导入大型词库时界面无响应的问题。
- 修复了同步后个人词频偶尔丢失的问题。
- 修复了深色模式下候选栏文字对比度不足的问题。
- 修复了切换输入方案后模糊音设置失效的问题。
- 修复了长时间输入后内存缓慢增长的问题。
- 修复了主题导入时大图片被错误缩放的问题。
- 修复了断网时更新检查反复提示失败的问题。
- 修复了表情映射中含空格的关键词无法匹配的问题。

## 使用与升级说明

**升级前**

建议先在设置中导出备份，升级完成后设置会自动迁移。

**升级后**

若候选栏没有出现，请在输入法菜单中重新选择 Zavo。

---

## 下载

| 平台 | 版本 | 安装包 |
|---|---|---|
| Linux x86_64 | 1.8.0 | zavo-linux-x86_64.tar.gz |
| Linux arm64 | 1.8.0 | zavo-linux-arm64.tar.gz |
| 源码 | 1.8.0 | zavo-source.tar.gz |

安装与使用方法见项目的 [README](https://github.com/tovakri/zavo#readme)。
)";

update::GitHubReleaseInfo previewRelease(const update::SemanticVersion& current) {
  update::GitHubReleaseInfo r;
  r.tagName = "Zavo-ime-preview";
  // One minor step above the running version with the patch set to zero, so the sample is newer
  // than what runs: 1.7.3 gives 1.8.0, and 1.8.2 gives 1.9.0.
  r.version = {current.major, current.minor + 1, 0};
  r.title = "预览数据";
  // The sample notes name the version the sheet's heading offers.
  static constexpr std::string_view kSampleVersion = "1.8.0";
  r.notes = kPreviewBody;
  const std::string version = r.version.description();
  // The search resumes after the text just written. For 11.8.0 the new text itself contains 1.8.0,
  // and starting again at the same place would match it without end.
  for (size_t at = r.notes.find(kSampleVersion); at != std::string::npos;
       at = r.notes.find(kSampleVersion, at + version.size()))
    r.notes.replace(at, kSampleVersion.size(), version);
  r.htmlURL = update::AppUpdater::releasesPageURL();
  r.assetName = "zavo-linux-v" + r.version.description() + ".tar.gz";
  r.assetURL = update::AppUpdater::releasesPageURL();
  r.assetSize = 48'300'000;
  return r;
}

}  // namespace zavo::settings::ReleaseNotes
