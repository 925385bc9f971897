// The release notes check (the parser on the preview notes and on small samples, the in-app cut,
// and the update preview neither downloading nor writing state) and the preview rendering job.
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QImage>
#include <QPainter>
#include <QUuid>
#include <QVBoxLayout>

#include <sstream>

#include "settings/selfcheck/notes_check.h"
#include "settings/store/services.h"
#include "settings/store/settings_bridge.h"
#include "settings/store/settings_store.h"
#include "settings/update/views/release_notes.h"
#include "settings/update/views/release_notes_view.h"
#include "settings/update/views/settings_update_flow.h"
#include "settings/update/views/update_sheet.h"
#include "update/update_state.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;
using Block = ReleaseNotes::Block;
using BlockKind = ReleaseNotes::Block::Kind;

namespace {

// Compares parsed release notes with literal expected blocks, drives the update flow without a
// network, and draws the update sheet into a PNG. Text has its line ends unified, its HTML
// normalized and its lines split before the block parser sees it; the in-app form is cut first and
// then takes the same path. The parser checks run before the update flow checks, which share a
// flow factory with the rendering job. A check reports by throwing CheckFailure, while the
// rendering job turns errors into the return value 1. Both the flow checks and the rendering need
// a running Qt application.
const std::string kRepository = "https://github.com/tovakri/zavo";
const std::string kAsset = "https://github.com/user-attachments/assets/3b1f2c9e-5d7a-4e21-9a0b-6c8d2e4f7a10";
const std::string kRawGif = "https://raw.githubusercontent.com/tovakri/zavo/main/docs/candidates.gif";
// Stands for a host whose pictures are not shown; the checks expect just their alternative text to
// remain.
const std::string kOutsideHost = "images.example.net";

std::string uuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  // The search goes on behind the inserted text, so a replacement that contains `from` is not
  // replaced again: "a" to "aa" turns "ba" into "baa" and stops. `from` must not be empty, as it
  // would match at every position and the loop would not end.
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Keeps empty lines, including the one after a final line break: "a\n" gives "a" and "", and empty
// text gives one empty line.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  lines.push_back(text.substr(start));
  return lines;
}

std::string quoted(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", \"" : "\"") + items[i] + "\"";
  return out + "]";
}

// Text for failure messages, not for comparing: a table shows its header and row count but not its
// cells, so two unequal tables can print alike.
std::string describe(const std::vector<Block>& blocks) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < blocks.size(); ++i) {
    const Block& b = blocks[i];
    if (i) o << ", ";
    switch (b.kind) {
      case BlockKind::heading: o << "heading(" << b.level << ", \"" << b.text << "\")"; break;
      case BlockKind::paragraph: o << "paragraph(\"" << b.text << "\")"; break;
      case BlockKind::list: o << "list(" << (b.ordered ? "true" : "false") << ", " << quoted(b.items) << ")"; break;
      // Quotes hold blocks of their own, so this recurses as deep as they are nested.
      case BlockKind::quote: o << "quote(" << describe(b.blocks) << ")"; break;
      case BlockKind::code: o << "code(\"" << b.text << "\")"; break;
      case BlockKind::table: o << "table(" << quoted(b.header) << ", " << b.rows.size() << " rows)"; break;
      case BlockKind::image:
        o << "image(\"" << b.url << "\", \"" << b.alt << "\", "
          << (b.width ? std::to_string(*b.width) : std::string("nil")) << ", "
          << (b.percent ? "true" : "false") << ")";
        break;
      case BlockKind::rule: o << "rule"; break;
    }
  }
  o << "]";
  return o.str();
}

}  // namespace

// Line ends are unified first because splitLines cuts at "\n" alone and would leave a "\r" on each
// line. The HTML step gets the whole text before the split, since comments and tags may run over
// several lines.
std::vector<Block> parseReleaseNotes(const std::string& text) {
  return ReleaseNotes::parseLines(splitLines(ReleaseNotes::normalizedHTML(replaceAll(text, "\r\n", "\n"))));
}

// The cut is made on the raw text, before line ends or HTML have been touched.
std::vector<Block> parseReleaseNotesForApp(const std::string& text) {
  return parseReleaseNotes(ReleaseNotes::trimmedForApp(text));
}

void checkReleaseNotesImages() {
  auto fail = [](const std::string& message) {
    throw CheckFailure("ZavoSettings", "更新说明图片解析异常：" + message);
  };
  // Joins the lines with "\n" and adds none at the end, so the samples pass through the same
  // splitting as real notes.
  auto parse = [](const std::vector<std::string>& lines) {
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return parseReleaseNotes(text);
  };
  const std::string markdownMessage = "Markdown 图片与外站地址";

  // 1: a centred picture with a percentage width, then its paragraph
  auto found = parse({"<p align=\"center\">",
                      "  <img width=\"75%\" alt=\"主题画廊预览\" src=\"" + kAsset + "\" />",
                      "</p>", "", "Zavo 2.1.0 新增主题画廊。"});
  // "75%" must arrive as 75 with the percent flag set, and the enclosing centred paragraph must
  // leave no block of its own.
  if (found != std::vector<Block>{Block::image(kAsset, "主题画廊预览", 75, true),
                                  Block::paragraph("Zavo 2.1.0 新增主题画廊。")})
    fail("居中图片 " + describe(found));
  // 2: a pixel width and an entity in the alternative text
  found = parse({"<p align=\"center\"><img src=\"" + kRawGif +
                 "\" width=\"395\" alt=\"Zavo &amp; Rime\"></p>"});
  // "395" without a percent sign gives 395 with the flag off, and "&amp;" must come out as "&".
  if (found != std::vector<Block>{Block::image(kRawGif, "Zavo & Rime", 395, false)})
    fail("像素宽度与实体 " + describe(found));
  // 3-6: Markdown pictures, a linked one, one from another host, one over plain http
  if (parse({"![动图](" + kRawGif + ")"}) != std::vector<Block>{Block::image(kRawGif, "动图", std::nullopt, false)})
    fail(markdownMessage);
  // The block carries the picture's address; the link around it is dropped.
  if (parse({"[![图](" + kAsset + ")](" + kRepository + ")"}) !=
      std::vector<Block>{Block::image(kAsset, "图", std::nullopt, false)})
    fail(markdownMessage);
  // The refused picture turns into an ordinary paragraph holding its alternative text.
  if (parse({"<img src=\"https://" + kOutsideHost + "/a.png\" alt=\"外站图\">"}) !=
      std::vector<Block>{Block::paragraph("外站图")})
    fail(markdownMessage);
  // The host is an allowed one, so the plain http scheme is what refuses the picture. With no
  // alternative text to fall back on, no block may remain, not even an empty paragraph.
  if (!parse({"![](http://raw.githubusercontent.com/tovakri/zavo/main/docs/a.png)"}).empty())
    fail(markdownMessage);
  // 7: a host that only begins with an allowed name
  if (ReleaseNotes::isAllowedImage("https://raw.githubusercontent.com.example.net/a.png"))
    fail(markdownMessage);
  // 8: comments, also over several lines, and a tag whose attributes go on to the next line
  found = parse({"<!-- 发版时替换截图 -->", "<img src=\"" + kAsset + "\"", "  alt=\"跨行\" width=\"50%\">",
                 "<!--", "多行注释", "-->", "正文"});
  // The comments vanish, the three-line one included, the text after it survives, and the two
  // halves of the tag make one picture at 50 percent.
  if (found != std::vector<Block>{Block::image(kAsset, "跨行", 50, true), Block::paragraph("正文")})
    fail("注释与跨行标签 " + describe(found));
  // 9: inline HTML
  const std::string plain =
      ReleaseNotes::inlineText("甲<br>乙 <img src=\"https://" + kOutsideHost + "/b.png\" alt=\"图\"> <b>粗</b>").plain;
  // <br> becomes a line break, the bold tags go but their text stays, and the picture leaves its
  // alternative text. The break is escaped in the message to keep that on one line.
  if (plain != "甲\n乙 图 粗") fail("行内 HTML \"" + replaceAll(plain, "\n", "\\n") + "\"");
  // 10-11: a "<" that starts no tag
  if (ReleaseNotes::inlineText("延迟 <5 ms，a<b").plain != "延迟 <5 ms，a<b") fail("正文里的 <");
  // Tested through the whole path as well as through inlineText, since the HTML step before the
  // split could also mistake "<5" for a tag.
  if (parse({"<5 ms 也算正文"}) != std::vector<Block>{Block::paragraph("<5 ms 也算正文")}) fail("正文里的 <");
}

void checkReleaseNotes(const fs::path& work) {
  auto fail = [](const std::string& message) {
    throw CheckFailure("ZavoSettings", "更新说明解析异常：" + message);
  };
  const std::string notes = ReleaseNotes::kPreviewBody;
  // 1
  const auto full = parseReleaseNotes(notes), app = parseReleaseNotesForApp(notes);
  // 2-3
  std::vector<std::string> headings;
  std::vector<size_t> counts;
  std::string firstItem;
  for (const Block& b : app) {
    if (b.kind == BlockKind::heading && b.level == 2) headings.push_back(b.text);
    if (b.kind == BlockKind::list && !b.ordered) {
      // Must run before the push below: an empty `counts` is what marks the first unordered list.
      if (counts.empty() && !b.items.empty()) firstItem = b.items.front();
      counts.push_back(b.items.size());
    }
  }
  if (headings != std::vector<std::string>{"新增", "性能优化", "改进", "修复", "使用与升级说明"})
    fail("标题 " + quoted(headings));
  // rfind with position 0 is a prefix test. List items keep their Markdown, so the asterisks
  // belong to the expected text.
  if (counts != std::vector<size_t>{6, 4, 9} || firstItem.rfind("**GPU 加速（实验性）**", 0) != 0) {
    std::string text = "[";
    for (size_t i = 0; i < counts.size(); ++i) text += (i ? ", " : "") + std::to_string(counts[i]);
    fail("列表 " + text + "]");
  }
  // 4: a blank quoted line separates blocks inside one quote
  const auto quote = ReleaseNotes::parseLines({"> **提示**", ">", "> 内容"});
  // The size is tested first, which makes quote[0] valid in the rest of the condition.
  if (quote.size() != 1 || quote[0].kind != BlockKind::quote || quote[0].blocks.size() != 2) fail("引用");
  // 5-6: the in-app cut drops the download section and the rule before it
  auto countOf = [](const std::vector<Block>& blocks, BlockKind kind) {
    return std::count_if(blocks.begin(), blocks.end(), [kind](const Block& b) { return b.kind == kind; });
  };
  const bool downloadHeading = std::any_of(app.begin(), app.end(), [](const Block& b) {
    return b.kind == BlockKind::heading && b.level == 2 && b.text == "下载";
  });
  // Read together with the table check below: the full notes have two tables and at least one
  // rule, the cut ones a single table and no rule, so the cut is shown to have removed something.
  if (countOf(app, BlockKind::table) != 1 || countOf(app, BlockKind::rule) != 0 || downloadHeading)
    fail("应用内未截掉下载一节");
  // Pointers into `full`, valid because that vector is const and outlives them.
  std::vector<const Block*> tables;
  for (const Block& b : full)
    if (b.kind == BlockKind::table) tables.push_back(&b);
  // tables[1] is reached only when there are exactly two tables; the && keeps a shorter list from
  // being indexed.
  bool downloadTable = tables.size() == 2 && tables[1]->header == std::vector<std::string>{"平台", "版本", "安装包"} &&
                       tables[1]->rows.size() == 3;
  if (downloadTable)
    for (const auto& row : tables[1]->rows) downloadTable = downloadTable && row.size() == 3;
  if (!downloadTable || countOf(full, BlockKind::rule) == 0) fail("表格");
  // 7: a link stays a link, a picture from another host only its alternative text
  const auto inlined = ReleaseNotes::inlineText("请参阅 [README](" + kRepository + ") 与 ![图](https://" +
                                                kOutsideHost + "/c.png)");
  // The links are searched for the outside host as well, so a picture that lost its image but
  // stayed behind as a link would be noticed.
  bool repositoryLink = false, outsideLink = false;
  for (const std::string& link : inlined.links) {
    repositoryLink = repositoryLink || link == kRepository;
    outsideLink = outsideLink || link.find("://" + kOutsideHost) != std::string::npos;
  }
  const std::string tail = "与 图";
  // The length test comes first because the unsigned subtraction would wrap around for a shorter
  // text. Sizes are in bytes: the tail is 7 long, two characters of 3 bytes and a space.
  const bool endsRight = inlined.plain.size() >= tail.size() &&
                         inlined.plain.compare(inlined.plain.size() - tail.size(), tail.size(), tail) == 0;
  if (!repositoryLink || outsideLink || !endsRight) fail("行内链接与图片");
  // 8
  const auto listAndCode = ReleaseNotes::parseLines({"1. 甲", "2. 乙", "", "```", "x = 1", "```"});
  // The blank line ends the list, and the code text has neither its fences nor a final line break.
  if (listAndCode != std::vector<Block>{Block::list(true, {"甲", "乙"}), Block::code("x = 1")})
    fail("有序列表与代码块");
  // 9
  checkReleaseNotesImages();

  // 10-13: the update preview of a store of its own
  const fs::path dir = work / ("update-preview-" + uuidText());
  fs::create_directories(dir);
  // Declared before the store and the flows, so it is destroyed after them and the folder goes
  // last.
  RemovedAtEnd removed{dir};
  SettingsStore store(dir, dir / "Rime", [](bool) {});
  auto flow = makeSelfCheckUpdateFlow(store.userDataDir());
  flow->showUpdatePreview();
  const auto& phase = flow->updatePhase();
  // The release on show has to be newer than the running program, and its presence is tested
  // before it is read.
  if (!flow->showUpdateSheet() || phase.kind != update::UpdatePhase::Kind::available || !phase.release ||
      !(flow->runningVersion() < phase.release->version))
    fail("预览弹窗");
  // Copied, because `phase` refers to the flow's own state, which the next call may change; the
  // second flow below needs the release too.
  const auto release = *phase.release;
  flow->downloadAndInstallUpdate(release);
  if (!flow->updatePreviewNote() || flow->updatePhase().kind != update::UpdatePhase::Kind::available ||
      fs::exists(dir / update::UpdateState::fileName))
    fail("预览不应下载或写状态");
  // A download that fails with "x": the sheet keeps the release it showed.
  auto failing = makeSelfCheckUpdateFlow(store.userDataDir(), [](const update::GitHubReleaseInfo&) -> fs::path {
    throw std::runtime_error("x");
  });
  // showUpdatePreview() was not called on this flow, so the request is a real one and reaches the
  // throwing download.
  failing->downloadAndInstallUpdate(release);
  QElapsedTimer waited;
  waited.start();
  // The failure arrives while events are processed, so the loop has to pump them. It gives up
  // after 10 seconds, and the test below then reports the timeout like a wrong phase.
  while (failing->updatePhase().kind != update::UpdatePhase::Kind::failed && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  if (failing->updatePhase().kind != update::UpdatePhase::Kind::failed || failing->updateSheetRelease() != release)
    fail("出错后弹窗应保留版本说明");
}

std::unique_ptr<SettingsUpdateFlow> makeSelfCheckUpdateFlow(
    const fs::path& userDataDir, std::function<fs::path(const update::GitHubReleaseInfo&)> download) {
  // Starts from the standard services and replaces four of them: looking for releases,
  // downloading, announcing and opening files. A service added later keeps its standard behaviour
  // here until it is replaced as well.
  SettingsUpdateFlow::Services services = SettingsUpdateFlow::standardServices();
  services.fetch = [](const update::SemanticVersion&, const update::CancelPtr&)
      -> std::optional<update::GitHubReleaseInfo> { throw std::runtime_error("no release checks here"); };
  // `download` is captured by value since the flow lives on after this call. The empty case is
  // tested first to give a clear message instead of the library's bad_function_call.
  services.download = [download](const update::GitHubReleaseInfo& r, const update::AppUpdater::Progress&,
                                 const update::CancelPtr&) -> fs::path {
    if (!download) throw std::runtime_error("no downloads here");
    return download(r);
  };
  services.announce = [] { Notifications::post(update::AppUpdater::stateChangedNotification); };
  // Does nothing, so a check never opens a file on the desktop.
  services.openFile = [](const fs::path&) {};
  return std::make_unique<SettingsUpdateFlow>(userDataDir, std::move(services));
}

namespace {

// Returned without a parent; the layout it is added to passes it to that layout's widget, which
// then deletes it.
QFrame* divider() {
  auto* f = new QFrame;
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

// Padding around a part of the sheet.
QWidget* padded(QWidget* inner, int horizontal, int vertical) {
  // Adding `inner` makes it a child of the box, so whoever owns the box owns both.
  auto* box = new QWidget;
  auto* l = new QVBoxLayout(box);
  l->setContentsMargins(horizontal, vertical, horizontal, vertical);
  l->setSpacing(0);
  l->addWidget(inner);
  return box;
}

}  // namespace

int renderUpdatePreview(const fs::path& output) {
  try {
    const fs::path dir = fs::temp_directory_path() / ("zavo-update-render-" + uuidText());
    RemovedAtEnd removed{dir};
    fs::create_directories(dir);
    SettingsStore store(dir, dir / "Rime", [](bool) {});
    auto flow = makeSelfCheckUpdateFlow(store.userDataDir());
    flow->showUpdatePreview();
    if (flow->updatePhase().kind != update::UpdatePhase::Kind::available || !flow->updatePhase().release)
      return 1;
    // A copy, independent of the flow's phase from here on.
    const auto release = *flow->updatePhase().release;

    // The sheet's own header and footer, the notes at full height between them.
    UpdateSheet sheet(*flow);
    // Looked up by object name, so renaming either part in the sheet makes this job return 1.
    QWidget* header = sheet.findChild<QWidget*>(QStringLiteral("updateSheetHeader"));
    QWidget* footer = sheet.findChild<QWidget*>(QStringLiteral("updateSheetFooter"));
    if (!header || !footer) return 1;
    const std::string name = output.filename().string();
    const std::string fullSuffix = "-full.png";
    // For "notes-full.png" the 14 characters less the suffix's 9 put the comparison at position 5.
    // The length test keeps a shorter name from wrapping the subtraction.
    const bool whole = name.size() >= fullSuffix.size() &&
                       name.compare(name.size() - fullSuffix.size(), fullSuffix.size(), fullSuffix) == 0;
    auto* notes = new ReleaseNotesView(whole ? parseReleaseNotes(release.notes) : parseReleaseNotesForApp(release.notes));

    // Declared after the sheet and so destroyed before it. Adding the header and footer to the
    // column moves them from the sheet to this page, which deletes them.
    QWidget page;
    // Lets show() below do the full polishing and layout without a window appearing.
    page.setAttribute(Qt::WA_DontShowOnScreen);
    page.setAutoFillBackground(true);
    page.setBackgroundRole(QPalette::Window);
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(divider());
    column->addWidget(padded(notes, 24, 16));
    column->addWidget(divider());
    column->addWidget(footer);
    const int width = 620;
    // The width is fixed before measuring because the height of wrapped text depends on it.
    page.setFixedWidth(width);
    page.ensurePolished();
    column->activate();
    // heightForWidth gives -1 for a layout without that dependency; the size hint then decides,
    // and the result is at least 1.
    const int height = std::max(1, column->heightForWidth(width) > 0 ? column->heightForWidth(width)
                                                                      : page.sizeHint().height());
    page.setFixedHeight(height);
    page.show();
    // Applied again for the height just fixed; the events still queued are then handled, so the
    // drawing shows the final geometry.
    column->activate();
    QCoreApplication::processEvents();

    const qreal scale = 2;
    QImage image(QSize(width, height) * scale, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return 1;
    // The image has 1240 pixels across for 620 points; with the ratio set, the painter works in
    // points and the page fills the width.
    image.setDevicePixelRatio(scale);
    // A new QImage has undefined contents, so it is filled before anything is drawn.
    image.fill(page.palette().color(QPalette::Window));
    {
      // Scoped so that the painter has finished with the image before it is saved.
      QPainter painter(&image);
      page.render(&painter);
    }
    page.hide();
    const QString path = QString::fromStdString(fs::absolute(output).string());
    // An older picture goes first, so a failed save does not leave it behind looking like the new
    // result. That there was none is no error.
    QFile::remove(path);
    return image.save(path, "PNG") ? 0 : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

}  // namespace zavo::settings::selfcheck
