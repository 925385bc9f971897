// The sample release of the update sheet's preview mode: every part of the notes reader and view.
#include "settings/update/update_endpoints.h"
#include "settings/update/views/release_notes.h"

namespace zavo::settings::ReleaseNotes {

const char* const kPreviewBody = R"(这是一段预览用的更新说明，展示更新窗口能够呈现的各种内容。
正式版本的说明会从发布页读取，并与这里的排版一致。

## 新增

- **联想续写**：在候选栏末尾给出整句的续写建议，按 Tab 即可上屏。
- **词库包**：支持从镜像下载社区词库包，断点续传并校验完整性。
- **主题画廊**：可以在线浏览主题，一键安装并随时切换。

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

## 修复

- 修复了部分程序中候选栏位置偏移的问题。
- 修复了导入大型词库时界面无响应的问题。
- 修复了同步后个人词频偶尔丢失的问题。

## 使用与升级说明

**升级前**

建议先在设置中导出备份，升级完成后设置会自动迁移。

**升级后**

若候选栏没有出现，请在输入法菜单中重新选择 Zavo。

---

## 下载

| 文件 | 平台 | 大小 |
|---|---|---|
| zavo-linux.tar.gz | Linux | 48.3 MB |
| checksums.txt | 全部 | 1 KB |
| source.tar.gz | 源码 | 12 MB |

完整文件见 [发布页](https://github.com/tovakri/zavo/releases)。
)";

update::GitHubReleaseInfo previewRelease(const update::SemanticVersion& current) {
  update::GitHubReleaseInfo r;
  r.tagName = "Zavo-ime-preview";
  r.version = {current.major, current.minor + 1, 0};
  r.title = "预览数据";
  r.notes = kPreviewBody;
  r.htmlURL = update::AppUpdater::releasesPageURL();
  r.assetName = "zavo-linux-v" + r.version.description() + ".tar.gz";
  r.assetURL = update::AppUpdater::releasesPageURL();
  r.assetSize = 48'300'000;
  return r;
}

}  // namespace zavo::settings::ReleaseNotes
