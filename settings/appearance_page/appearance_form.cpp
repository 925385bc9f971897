/*
 * Builds the settings form for one of two pages, basic or decoration, as a column of folding
 * sections. The sections are made once; their content is made anew by rebuild(). update() takes in
 * the current options and compares a key of what the rows depend on: an equal key only refreshes
 * sliders and colours, a different one rebuilds. Rows are laid out from the options_ snapshot,
 * while sliders read the editor live. Changes go out through edit() or the editor, and picture
 * work goes to skins_.
 */
#include "settings/appearance_page/appearance_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "settings/store/settings_store.h"

namespace zavo::settings {
namespace {

using frontend::SkinFrameEdge;

QString qs(const std::string& s) { return QString::fromStdString(s); }
// The Chinese source text is itself the lookup key, and Qt returns it unchanged when no
// translation is loaded.
std::string loc(const char* text) { return QCoreApplication::translate("Zavo", text).toStdString(); }

// The layout is installed on owner, which the row makers rely on: they take form->parentWidget()
// as the parent of the controls they create.
QFormLayout* newForm(QWidget* owner) {
  auto* form = new QFormLayout(owner);
  form->setContentsMargins(4, 2, 4, 2);
  form->setHorizontalSpacing(16);
  form->setVerticalSpacing(8);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return form;
}

QLabel* secondary(const std::string& text, QWidget* parent) {
  auto* l = new QLabel(qs(text), parent);
  l->setForegroundRole(QPalette::PlaceholderText);
  return l;
}

// The object name is built from the text as shown, so it changes with the language, and buttons
// with equal text, such as the remove buttons of two image rows, share one name.
QPushButton* smallButton(const std::string& text, QWidget* parent) {
  auto* b = new QPushButton(qs(text), parent);
  b->setObjectName(qs("button:" + text));
  return b;
}

// These notes are passed through loc() where they are used. The whole text is the translation key,
// so changing a single character here also calls for a change in the translations.
const char* kBadgeNote =
    "◇ 表示 Zavo 模型参与了这个候选，❖ 表示万象语法模型参与，两者都参与时合成一个标志。关闭后候选后面不再显示这些标志，拼音等注释照常显示。大小以注释字号为 100%，调整时标志的中心高度不变。水平偏移为正时，标志离候选词更远；垂直偏移为正时，标志向上移。";
const char* kShadowNote =
    "大小是阴影比候选框四周多出的宽度，模糊越大边缘越柔和、范围越大。阴影颜色可以带透明度，越透明阴影越淡。偏移为正时，阴影向右、向下移。选中候选的阴影画在高亮底色下面，候选框留白较小时，超出候选框的部分不显示。";
const char* kBackgroundNote =
    "横向长图可选“适应高度”。开启自动滚动后，图片会向左循环滚动。文字看不清时，可加深或调淡蒙版。";
const char* kWidgetNote = "拖动预览中的挂件即可调整位置。挂件只在候选词出现时显示。支持 PNG、GIF 和 APNG，动图会循环播放。";
const char* kPiecesNote = "放大装饰时，候选框大小保持不变。水平偏移为正时向右移，垂直偏移为正时向上移。";
const char* kWholeNote = "导入一张边框图，系统会自动识别四角和四边。四角保持原样，四边可平铺或拉伸。";

}  // namespace

// ---- fit box

FitBox::FitBox(QWidget* first, QWidget* second, int wideSpacing, int narrowSpacing, int secondMinWidth,
               QWidget* parent)
    : QWidget(parent), first_(first), second_(second), wideSpacing_(wideSpacing), narrowSpacing_(narrowSpacing),
      secondMinWidth_(secondMinWidth) {
  // The box becomes the parent of both widgets, so callers may hand over ones made without a
  // parent. The first keeps its natural size and is centred; the second has the stretch and takes
  // the remaining width.
  layout_ = new QBoxLayout(QBoxLayout::LeftToRight, this);
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(wideSpacing_);
  first_->setParent(this);
  second_->setParent(this);
  layout_->addWidget(first_, 0, Qt::AlignCenter);
  layout_->addWidget(second_, 1);
}

// Sets the two widgets side by side when the width holds both and the wide gap, and stacks them
// otherwise. With a first widget 116 wide, a gap of 16 and a minimum of 242, the limit is 374: at
// 373 they are stacked.
void FitBox::choose(int width) {
  int need = first_->sizeHint().width() + wideSpacing_ + std::max(secondMinWidth_, 0);
  // A minimum of zero or less means that none was given, and the second widget's own size hint
  // takes its place.
  if (secondMinWidth_ <= 0) need = first_->sizeHint().width() + wideSpacing_ + second_->sizeHint().width();
  bool fits = width >= need;
  layout_->setDirection(fits ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
  layout_->setSpacing(fits ? wideSpacing_ : narrowSpacing_);
}

// The direction depends on the width alone, so it is decided again at each resize and needs no
// state of its own.
void FitBox::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  choose(event->size().width());
}

// ---- frame cell

FrameCell::FrameCell(FramePiece piece, ui::Image image, bool selected, QSize size, QWidget* parent)
    : QAbstractButton(parent), piece_(piece), image_(std::move(image)), selected_(selected), size_(size) {
  // Named by the piece's raw value, not its title, so the name stays the same in every language.
  setObjectName(qs(std::string("cell:") + frontend::rawValue(piece)));
  setFixedSize(size);
  setCursor(Qt::PointingHandCursor);
  setToolTip(qs(pieceTitle(piece)));
  setAccessibleName(qs(pieceTitle(piece)));
  // Picture and selection are otherwise told by drawing alone, so both are put into words for
  // screen readers. The image and the selection are given at construction, so the text does not go
  // stale while the cell exists.
  setAccessibleDescription(qs(loc(image_ ? "已设置" : "未设置")) + (selected ? qs(", " + loc("已选择")) : QString()));
}

void FrameCell::enterEvent(QEnterEvent* e) {
  // The hover state only alters the colour of the plus sign, so a repaint is enough. The base
  // class still gets the event for its own handling.
  hovered_ = true;
  update();
  QAbstractButton::enterEvent(e);
}

void FrameCell::leaveEvent(QEvent* e) {
  hovered_ = false;
  update();
  QAbstractButton::leaveEvent(e);
}

// Paints from back to front: a tinted fill, then the picture or a plus sign, and the outline last
// so that the picture cannot cover it.
void FrameCell::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QColor accent = palette().color(QPalette::Highlight);
  QColor secondary = palette().color(QPalette::PlaceholderText);
  // Drawn one pixel inside the widget, since a pen is centred on its path and would otherwise lose
  // its outer half at the edge.
  QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
  QColor fill = selected_ ? accent : secondary;
  fill.setAlphaF(selected_ ? 0.22 : 0.10);
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, 7, 7);
  if (image_ && !image_->isNull()) {
    QRectF box = r.adjusted(3, 3, -3, -3);
    // The picture is fitted whole and centred, and a small one is enlarged as well. In a 28 × 28
    // cell the box is 28 - 2 - 6 = 20 square, so a 40 × 20 picture is drawn at 20 × 10.
    QSizeF s = QSizeF(image_->size()).scaled(box.size(), Qt::KeepAspectRatio);
    QRectF target(box.center().x() - s.width() / 2, box.center().y() - s.height() / 2, s.width(), s.height());
    p.drawImage(target, *image_);
  } else {
    // An empty cell invites a click: the plus takes the accent colour when the cell is selected or
    // under the pointer, and is a faded grey otherwise.
    QColor plus = selected_ || hovered_ ? accent : secondary;
    if (!(selected_ || hovered_)) plus.setAlphaF(0.65);
    p.setPen(QPen(plus, 1.5));
    QPointF c = r.center();
    p.drawLine(c + QPointF(-4, 0), c + QPointF(4, 0));
    p.drawLine(c + QPointF(0, -4), c + QPointF(0, 4));
  }
  QColor line = selected_ ? accent : secondary;
  if (!selected_) line.setAlphaF(0.42);
  QPen pen(line, borderWidth());
  // Qt counts dash lengths in pen widths, so dashes and gaps grow with the outline: a pen 1.5 wide
  // gives 4.5 pixels each.
  if (dashed()) pen.setDashPattern({3, 3});
  p.setPen(pen);
  // Without this the brush of the fill would still be set, and the outline would tint the picture
  // a second time.
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(r, 7, 7);
}

// ---- form

AppearanceForm::AppearanceForm(AppearanceEditor& editor, SkinSource& skins, AppearancePage page,
                               QSettings* defaults, QWidget* parent)
    : QWidget(parent), editor_(editor), skins_(skins), page_(page), defaults_(defaults),
      chooser_(standardChooser(this)) {
  setObjectName(qs(std::string("form:") + rawValue(page)));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 8, 24, 16);
  column->setSpacing(2);
  // Chooses the sections for the life of the form and leaves them without content until the first
  // rebuild(). rebuild() looks them up by these words and uses the result unchecked, so a word
  // changed here has to change there too.
  if (page_ == AppearancePage::basic) {
    addSection("字体与字号", "font", true);
    addSection("颜色", "colors", false);
    addSection("候选框描边", "border", false);
    addSection("阴影", "shadow", false);
    addSection("尺寸与间距", "layout", false);
    addSection("AI 标志", "badge", false);
  } else {
    addSection("背景图片", "background", true);
    addSection("小挂件", "widget", false);
    addSection("边缘装饰", "frame", false);
  }
  // Takes up the spare height, so that folded sections stay together at the top instead of
  // spreading out.
  column->addStretch(1);
}

// Returns the chooser as a function, which lets the form call whatever chooser_ holds without
// knowing about the dialog. A cancelled dialog gives an empty name, passed on as nullopt.
AppearanceForm::FileChooser AppearanceForm::standardChooser(QWidget* parent) {
  return [parent](const std::string& title) -> std::optional<std::filesystem::path> {
    QString file = QFileDialog::getOpenFileName(
        parent, qs(title), QString(),
        QCoreApplication::translate("Zavo", "图片") + " (*.png *.jpg *.jpeg *.gif *.webp *.apng *.bmp *.tiff *.svg)");
    if (file.isEmpty()) return std::nullopt;
    return std::filesystem::path(file.toStdString());
  };
}

FoldSection* AppearanceForm::addSection(const std::string& title, const std::string& word, bool open) {
  // The word is part of the settings key given to the section together with its initial open
  // state. Renaming a word therefore means a different key.
  auto* s = new FoldSection(title, "settings.fold.appearance." + word, open, defaults_, this);
  // The cast holds because the constructor installs a QVBoxLayout before it adds the first
  // section.
  static_cast<QVBoxLayout*>(layout())->addWidget(s);
  sections_.push_back(s);
  byWord_[word] = s;
  return s;
}

// Gives null for a word of the other page, such as "frame" on the basic page.
FoldSection* AppearanceForm::section(const std::string& word) const {
  auto it = byWord_.find(word);
  return it == byWord_.end() ? nullptr : it->second;
}

void AppearanceForm::selectPiece(FramePiece piece) {
  // Clicking the selected cell again must not rebuild, which would replace the controls for
  // nothing.
  if (selectedPiece_ == piece) return;
  selectedPiece_ = piece;
  // Cells and inspector take the selection when they are made, so a new selection needs new ones.
  rebuild();
}

// Gathers what the rows were built from: the options, the lock and busy states, the facts shown
// about the pictures, the selection and the font list. Anything new that decides whether a row
// exists, or what a fixed text says, belongs here too; otherwise update() would find an equal key
// and leave the old rows standing.
AppearanceForm::BuildKey AppearanceForm::buildKey() const {
  BuildKey k;
  k.options = options_;
  k.locked = locked_;
  k.skinBusy = skins_.skinBusy();
  ui::Image bg = skins_.background();
  k.hasBackground = static_cast<bool>(bg);
  k.backgroundW = ui::pixelWidth(bg);
  k.backgroundH = ui::pixelHeight(bg);
  // The finished summary text is compared instead of the animation itself, so a different picture
  // with the same summary counts as unchanged.
  if (auto w = skins_.widget()) k.widgetText = widgetSummary(*w, options_.widgetPixelated);
  // Entries without an image are left out, so a piece enters the key once its picture is there.
  for (const auto& [piece, image] : skins_.frame())
    if (image) k.decoded.push_back(piece);
  k.selected = selectedPiece_;
  k.svg = skins_.widgetHasSVG(options_.widgetImage);
  k.fonts = editor_.store().availableFonts();
  return k;
}

// Stores the options and the lock first, because buildKey() reads the members and not the
// arguments.
void AppearanceForm::update(const AppearanceOptions& options, bool locked) {
  options_ = options;
  locked_ = locked;
  // The editor picks a position when it comes into view with none; later imports leave it.
  bool pieces = page_ == AppearancePage::decoration && options_.frameMode == "pieces";
  // Selects only on the change into pieces mode, which piecesShown_ from the previous call
  // reveals. It comes before the key is taken, so that the new selection is part of it.
  if (pieces && !piecesShown_ && !selectedPiece_) selectedPiece_ = autoSelectedPiece(options_);
  piecesShown_ = pieces;
  BuildKey key = buildKey();
  // Keeping the widgets while the key is equal lets a slider being dragged, or a control with the
  // keyboard focus, survive the update.
  if (built_ && *built_ == key) {
    refreshValues();
    return;
  }
  built_ = key;
  rebuild();
}

// Makes the content of the page's sections anew, from options_ and the current state of skins_.
void AppearanceForm::rebuild() {
  ++rebuilds_;
  // Taken here as well because selectPiece() comes straight to this method. Without it the next
  // update() would compare with the key from before the selection and rebuild once more.
  built_ = buildKey();
  // Emptied before any content is made, since the row makers append to these lists. Clearing them
  // later would cut the new rows off from refreshValues().
  sliders_.clear();
  colors_.clear();
  if (page_ == AppearancePage::basic) {
    section("font")->setSummary(fontSummary(options_));
    section("font")->setContent(fontContent());
    section("colors")->setContent(colorContent());
    section("border")->setContent(borderContent());
    section("shadow")->setSummary(shadowSummary(options_));
    section("shadow")->setFooter(loc(kShadowNote));
    section("shadow")->setContent(shadowContent());
    section("layout")->setContent(layoutContent());
    section("badge")->setFooter(loc(kBadgeNote));
    section("badge")->setContent(badgeContent());
    return;
  }
  FoldSection* bg = section("background");
  bg->setSummary(setSummary(options_.backgroundImage));
  bg->setFooter(loc(kBackgroundNote));
  bg->setLocked(locked_);
  bg->setContent(backgroundContent());
  FoldSection* w = section("widget");
  w->setSummary(setSummary(options_.widgetSource));
  w->setFooter(loc(kWidgetNote));
  w->setLocked(locked_);
  w->setContent(widgetContent());
  FoldSection* f = section("frame");
  f->setSummary(frameSummary(options_));
  // The note follows the import mode, since the two modes are worked differently: separate pieces
  // have offsets to explain, a whole picture has its cut into corners and edges.
  f->setFooter(loc(options_.frameMode == "pieces" ? kPiecesNote : kWholeNote));
  f->setLocked(locked_);
  f->setContent(frameContent());
  // No control of the frame section reacts while a picture job runs.
  f->setEnabled(!skins_.skinBusy());
}

// Sliders and colour rows are the ones that read their value again. Toggles, pickers and segmented
// rows take theirs from options_ when built, so a change to one of those has to show in the build
// key. Null entries are skipped.
void AppearanceForm::refreshValues() {
  for (auto& s : sliders_)
    if (s) s->refresh();
  for (auto& c : colors_)
    if (c) c->refresh();
}

// ---- row makers

AppearanceSlider* AppearanceForm::sliderRow(QFormLayout* form, const std::string& title, std::function<double()> get,
                                            std::function<void(double)> set, SliderSpec spec, const std::string& unit,
                                            bool compact) {
  // A compact slider spans the whole row without a form label; otherwise the title becomes the
  // label beside it. Either way the row joins sliders_, so a slider made without this method would
  // miss refreshValues().
  auto* row = new AppearanceSlider(title, {std::move(get), std::move(set)}, spec, unit, compact,
                                   form->parentWidget());
  if (compact)
    form->addRow(row);
  else
    form->addRow(qs(title), row);
  sliders_.push_back(row);
  return row;
}

AppearanceSlider* AppearanceForm::offsetRow(QFormLayout* form, const std::string& title,
                                            double AppearanceSettings::*field, double lower, double upper,
                                            double step) {
  // Binds a slider in points to one numeric member of the settings. The member pointer is copied
  // into both functions, which outlive this call; the inner lambda borrows v and field by
  // reference, so it is valid only while the setter runs.
  return sliderRow(
      form, title, [this, field] { return editor_.value().*field; },
      [this, field](double v) { edit([&](AppearanceSettings& s) { s.*field = v; }); }, {lower, upper, step}, "pt");
}

AppearanceColor* AppearanceForm::colorRow(QFormLayout* form, const std::string& title, AppearanceColor::Field field) {
  // The row gets the editor and a member pointer instead of a colour, so no value from build time
  // is fixed here. It joins colors_ to be refreshed with the sliders.
  auto* row = new AppearanceColor(editor_, title, field, form->parentWidget());
  form->addRow(qs(title), row);
  colors_.push_back(row);
  return row;
}

QAbstractButton* AppearanceForm::toggleRow(QFormLayout* form, const std::string& title, bool on,
                                           std::function<void(bool)> change, const std::string& help) {
  auto* box = new QCheckBox(qs(title), form->parentWidget());
  box->setObjectName(qs("toggle:" + title));
  // Set before the signal is connected; the other way round, building a row that is on would call
  // change and write a setting nobody touched.
  box->setChecked(on);
  if (!help.empty()) box->setToolTip(qs(help));
  connect(box, &QCheckBox::toggled, this, [change = std::move(change)](bool v) { change(v); });
  form->addRow(box);
  return box;
}

void AppearanceForm::imageRow(QFormLayout* form, const std::string& title, const std::string& name,
                              std::function<void()> choose, std::function<void()> remove) {
  // With no picture named the row offers just a choose button; with one, the button reads as a
  // replacement and a remove button follows.
  auto* content = new QWidget(form->parentWidget());
  content->setObjectName(qs("image:" + title));
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(8);
  row->addWidget(secondary(setSummary(name), content));
  auto* pick = smallButton(loc(name.empty() ? "选择图片…" : "更换…"), content);
  connect(pick, &QPushButton::clicked, this, [choose = std::move(choose)] { choose(); });
  row->addWidget(pick);
  if (!name.empty()) {
    auto* rm = smallButton(loc("移除"), content);
    connect(rm, &QPushButton::clicked, this, [remove = std::move(remove)] { remove(); });
    row->addWidget(rm);
  }
  row->addStretch(1);
  form->addRow(qs(title), content);
}

SegmentedPicker* AppearanceForm::segmentedRow(QFormLayout* form, const std::string& title,
                                              std::vector<std::string> choices, int width, int current,
                                              std::function<void(int)> choose, bool showLabel) {
  std::vector<std::string> texts;
  for (auto& c : choices) texts.push_back(loc(c.c_str()));
  // A width of zero or less asks for 64 pixels per choice, so three choices give 192. The choices
  // are translated in this method, so callers pass them as source text, whereas the title arrives
  // already translated.
  int w = width > 0 ? width : static_cast<int>(texts.size()) * 64;
  auto* picker = new SegmentedPicker(title, texts, w, form->parentWidget());
  // Set before onChoose is assigned, so that showing the current choice cannot reach the callback.
  // Callers pass -1 when the stored value matches none of the choices.
  picker->setCurrent(current);
  picker->onChoose = std::move(choose);
  if (showLabel)
    form->addRow(qs(title), picker);
  else
    form->addRow(picker);
  return picker;
}

QWidget* AppearanceForm::busyIndicator(QWidget* parent) const {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName("spinner");
  // An empty range puts the bar into Qt's busy state, which moves without stating any progress.
  bar->setRange(0, 0);
  bar->setTextVisible(false);
  bar->setFixedSize(36, 8);
  return bar;
}

// Asks for a file and hands it to use. With no chooser, a cancelled dialog or an empty path, use
// is not called and the settings stay as they are.
void AppearanceForm::chooseInto(const std::function<void(const std::filesystem::path&)>& use) {
  if (!chooser_) return;
  if (auto file = chooser_(loc("选择图片…")); file && !file->empty()) use(*file);
}

// ---- basic sections

QWidget* AppearanceForm::fontContent() {
  auto* w = new QWidget;
  auto* form = newForm(w);
  auto* combo = new QComboBox(w);
  combo->setObjectName("picker:字体");
  auto entries = fontEntries(editor_.store().availableFonts(), options_.fontFamily);
  // Stays at the first entry when none has the stored family as its value. Showing that entry
  // writes nothing.
  int current = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    // The title is what the user reads and the value, kept as item data, is what gets stored; the
    // two may differ, so the handler reads the data and not the text.
    combo->addItem(qs(entries[i].title), qs(entries[i].value));
    if (entries[i].value == options_.fontFamily) current = static_cast<int>(i);
  }
  combo->setCurrentIndex(current);
  // The activated signal comes from the user's choice and not from setCurrentIndex(), so filling
  // the box does not edit the settings.
  connect(combo, &QComboBox::activated, this, [this, combo](int index) {
    std::string v = combo->itemData(index).toString().toStdString();
    edit([&](AppearanceSettings& s) { s.fontFamily = v; });
  });
  form->addRow(qs(loc("字体")), combo);
  using S = AppearanceSettings;
  // Covers the sliders whose shown number is the stored one. The next two weights are read through
  // helpers instead, because what they show is worked out from the settings.
  auto plain = [this, form](const char* title, double S::*field, SliderSpec spec, const char* unit) {
    sliderRow(
        form, loc(title), [this, field] { return editor_.value().*field; },
        [this, field](double v) { edit([&](S& s) { s.*field = v; }); }, spec, unit);
  };
  plain("候选字号", &S::fontSize, {12, 24, 0.5}, "pt");
  plain("序号与标志字号", &S::labelFontSize, {9, 18, 0.5}, "pt");
  plain("候选文字粗细", &S::fontWeight, {100, 900, 50}, "");
  sliderRow(
      form, loc("高亮候选词粗细"), [this] { return highlightWeightShown(editor_.value()); },
      [this](double v) { edit([&](S& s) { writeHighlightWeight(s, v); }); }, {100, 900, 50}, "");
  sliderRow(
      form, loc("序号与标志粗细"), [this] { return labelWeightShown(editor_.value()); },
      [this](double v) { edit([&](S& s) { s.labelFontWeight = v; }); }, {100, 900, 50}, "");
  return w;
}

QWidget* AppearanceForm::colorContent() {
  auto* w = new QWidget;
  auto* form = newForm(w);
  using S = AppearanceSettings;
  // A colour row is tied to the text member that holds its colour code, so adding a colour takes
  // one more line with its member.
  colorRow(form, loc("候选框背景"), &S::panelBackgroundHex);
  colorRow(form, loc("高亮背景"), &S::highlightBackgroundHex);
  colorRow(form, loc("候选文字"), &S::textColorHex);
  colorRow(form, loc("高亮文字"), &S::highlightTextColorHex);
  colorRow(form, loc("序号颜色"), &S::labelColorHex);
  colorRow(form, loc("注释与 ◇ 标志"), &S::commentColorHex);
  return w;
}

QWidget* AppearanceForm::borderContent() {
  auto* w = new QWidget;
  auto* form = newForm(w);
  using S = AppearanceSettings;
  colorRow(form, loc("描边颜色"), &S::borderColorHex);
  toggleRow(form, loc("分别设置四边粗细"), options_.borderPerSide,
            [this](bool on) { edit([&](S& s) { setBorderPerSide(s, on); }); });
  // Used only while this method runs, so capturing by reference is enough. The half-point step
  // allows fine lines within 0 to 8.
  auto border = [&](const char* title, double S::*field) { offsetRow(form, loc(title), field, 0, 8, 0.5); };
  // Shows four sliders or one, by the option as it was at build time. The switch is part of
  // options_, so its change reaches the key and brings in the other set.
  if (options_.borderPerSide) {
    border("上边", &S::borderTop);
    border("右边", &S::borderRight);
    border("下边", &S::borderBottom);
    border("左边", &S::borderLeft);
  } else {
    border("粗细", &S::borderWidth);
  }
  return w;
}

QWidget* AppearanceForm::shadowContent() {
  auto* w = new QWidget;
  auto* form = newForm(w);
  using S = AppearanceSettings;
  using frontend::PanelShadowMode;
  // An unknown stored mode is shown as the system default.
  auto mode = frontend::shadowModeFromRaw(options_.shadowMode).value_or(PanelShadowMode::system);
  // The position ties three lists together: this array, the labels below and the order of
  // PanelShadowMode, whose number selects the segment. Choosing the second segment gives i = 1 and
  // stores "custom". Being static, the array can still be read when the handler runs, long after
  // this method has returned.
  static const char* raws[] = {"system", "custom", "none"};
  segmentedRow(form, loc("候选框阴影"), {"系统默认", "自定义", "无"}, 0, static_cast<int>(mode), [this](int i) {
    edit([&](S& s) { s.shadowMode = raws[i]; });
  });
  // The custom shadow's rows appear in that mode alone. Their stored values are not touched when
  // the rows go, as leaving a row out writes nothing.
  if (options_.shadowMode == "custom") {
    colorRow(form, loc("阴影颜色"), &S::shadowColorHex);
    offsetRow(form, loc("大小"), &S::shadowSpread, 0, 20, 1);
    offsetRow(form, loc("模糊"), &S::shadowRadius, 0, 30, 1);
    offsetRow(form, loc("水平偏移"), &S::shadowOffsetX, -20, 20, 1);
    offsetRow(form, loc("垂直偏移"), &S::shadowOffsetY, -20, 20, 1);
  }
  toggleRow(form, loc("选中候选的阴影"), options_.highlightShadow,
            [this](bool on) { edit([&](S& s) { s.highlightShadow = on; }); });
  // Independent of the mode above: the selected candidate can have a shadow while the box itself
  // has none.
  if (options_.highlightShadow) {
    colorRow(form, loc("选中阴影颜色"), &S::highlightShadowColorHex);
    offsetRow(form, loc("选中阴影大小"), &S::highlightShadowSpread, 0, 20, 1);
    offsetRow(form, loc("选中阴影模糊"), &S::highlightShadowRadius, 0, 30, 1);
    offsetRow(form, loc("选中阴影水平偏移"), &S::highlightShadowOffsetX, -20, 20, 1);
    offsetRow(form, loc("选中阴影垂直偏移"), &S::highlightShadowOffsetY, -20, 20, 1);
  }
  return w;
}

QWidget* AppearanceForm::layoutContent() {
  auto* w = new QWidget;
  auto* form = newForm(w);
  using S = AppearanceSettings;
  // These measures need no conversion, so offsetRow() shows and stores the same number, in steps
  // of a whole point.
  offsetRow(form, loc("圆角半径"), &S::cornerRadius, 0, 14, 1);
  offsetRow(form, loc("候选行高"), &S::itemHeight, 18, 38, 1);
  offsetRow(form, loc("候选左右留白"), &S::itemPaddingX, 4, 24, 1);
  offsetRow(form, loc("候选间距"), &S::itemSpacing, 0, 12, 1);
  offsetRow(form, loc("候选框左右留白"), &S::panelPaddingX, 0, 24, 1);
  offsetRow(form, loc("候选框上下留白"), &S::panelPaddingY, 0, 20, 1);
  toggleRow(form, loc("显示右侧翻页箭头"), options_.showPagination,
            [this](bool on) { edit([&](S& s) { s.showPagination = on; }); });
  // Hides the written comments only. The model marks have their own switch in the badge section,
  // and the two settings do not affect each other here.
  toggleRow(form, loc("显示候选后的拼音等注释"), options_.showCommentText,
            [this](bool on) { edit([&](S& s) { s.showCommentText = on; }); },
            loc("关闭后，候选后面不再显示拼音等文字注释，AI 标志另在“AI 标志”里开关。"));
  return w;
}

QWidget* AppearanceForm::badgeContent() {
  auto* w = new QWidget;
  auto* form = newForm(w);
  using S = AppearanceSettings;
  toggleRow(form, loc("显示 AI 标志"), options_.showModelBadge,
            [this](bool on) { edit([&](S& s) { s.showModelBadge = on; }); });
  // The three rows share a widget so that one setEnabled() greys them out together. They stay
  // visible when the marks are off, unlike the shadow rows, and the toggle stays outside the group
  // so that it can turn them on again.
  auto* group = new QWidget(w);
  group->setObjectName("badgeRows");
  auto* inner = newForm(group);
  // The outer form already has margins; a second set would indent these rows against the toggle
  // above.
  inner->setContentsMargins(0, 0, 0, 0);
  // Shown as a percentage and stored as a scale, so reading and writing go through a matching pair
  // of helpers. Changing one of them without the other would make the slider jump after an edit.
  sliderRow(
      inner, loc("大小"), [this] { return badgeScaleShown(editor_.value()); },
      [this](double v) { edit([&](S& s) { s.badgeScale = badgeScaleWritten(v); }); }, {50, 200, 5}, "%");
  offsetRow(inner, loc("水平偏移"), &S::badgeOffsetX, -8, 8, 0.5);
  offsetRow(inner, loc("垂直偏移"), &S::badgeOffsetY, -8, 8, 0.5);
  group->setEnabled(options_.showModelBadge);
  form->addRow(group);
  return w;
}

// ---- decoration sections

QWidget* AppearanceForm::backgroundContent() {
  auto* w = new QWidget;
  auto* form = newForm(w);
  using S = AppearanceSettings;
  imageRow(
      form, loc("图片"), options_.backgroundImage,
      [this] { chooseInto([this](const std::filesystem::path& f) { skins_.importBackground(f); }); },
      [this] { skins_.clearBackground(); });
  // Without a picture the remaining rows have nothing to act on, so the section ends after the
  // chooser.
  if (options_.backgroundImage.empty()) return w;
  // Offered only when a source is recorded.
  if (!options_.backgroundSource.empty())
    toggleRow(form, loc("还原像素画"), options_.backgroundRestorePixels, [this](bool on) {
      // The new flag is stored before reprocessBackground() is called, because that call carries
      // no argument saying what changed.
      AppearanceSettings copy = editor_.value();
      copy.backgroundRestorePixels = on;
      editor_.assign(copy);
      skins_.reprocessBackground();
    });
  // The options may name a picture that skins_ does not hold at the moment; the information row is
  // then left out, while the settings below remain.
  if (ui::Image bg = skins_.background()) {
    auto* info = new QWidget(w);
    info->setObjectName("info:background");
    auto* row = new QHBoxLayout(info);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (skins_.skinBusy()) row->addWidget(busyIndicator(info));
    row->addWidget(secondary(backgroundInfo(ui::pixelWidth(bg), ui::pixelHeight(bg), options_.backgroundPixelated), info));
    row->addStretch(1);
    form->addRow(qs(loc("图片信息")), info);
  }
  // The array, the labels and the order of SkinFit have to agree, since the index alone links
  // them. An unknown stored fit is shown as the first, fitting the height.
  static const char* fits[] = {"height", "fill", "fit", "tile"};
  auto fit = frontend::skinFitFromRaw(options_.backgroundFit).value_or(frontend::SkinFit::height);
  auto* combo = new QComboBox(w);
  combo->setObjectName("picker:填充方式");
  for (const char* t : {"适应高度", "铺满", "完整显示", "平铺"}) combo->addItem(qs(loc(t)));
  combo->setCurrentIndex(static_cast<int>(fit));
  connect(combo, &QComboBox::activated, this, [this](int i) { edit([&](S& s) { s.backgroundFit = fits[i]; }); });
  form->addRow(qs(loc("填充方式")), combo);
  if (backgroundAlignVisible(options_)) {
    double a = options_.backgroundAlign;
    // The alignments 0, 0.5 and 1 select segments 0, 1 and 2, and the handler goes back by i *
    // 0.5. These numbers are exact in binary, so comparing for equality works; a stored 0.3
    // matches none and gives -1.
    segmentedRow(form, loc("对齐"), {"左对齐", "居中", "右对齐"}, 0, a == 0 ? 0 : a == 1 ? 2 : a == 0.5 ? 1 : -1,
                 [this](int i) { edit([&](S& s) { s.backgroundAlign = i * 0.5; }); });
    auto* repeat = new QComboBox(w);
    repeat->setObjectName("picker:图片宽度不足时");
    repeat->addItem(qs(loc("显示底色")));
    repeat->addItem(qs(loc("重复平铺")));
    // The first entry leaves the base colour visible and the second repeats the picture, so the
    // index doubles as the boolean.
    repeat->setCurrentIndex(options_.backgroundRepeat ? 1 : 0);
    connect(repeat, &QComboBox::activated, this, [this](int i) { edit([&](S& s) { s.backgroundRepeat = i == 1; }); });
    form->addRow(qs(loc("图片宽度不足时")), repeat);
  }
  // Set through setAutoScroll() and read through autoScrollShown(), so this toggle does not stand
  // for one plain member as most do. The speed slider below depends on a check of its own.
  toggleRow(form, loc("自动滚动"), autoScrollShown(options_),
            [this](bool on) { edit([&](S& s) { setAutoScroll(s, on); }); });
  if (scrollSpeedVisible(options_)) {
    sliderRow(
        form, loc("滚动速度"), [this] { return editor_.value().backgroundScrollSpeed; },
        [this](double v) { edit([&](S& s) { s.backgroundScrollSpeed = v; }); }, {2, 80, 1}, "pt/s");
  }
  colorRow(form, loc("蒙版颜色"), &S::backgroundMaskHex);
  // The percentage and the stored opacity are again joined by a pair of helpers. The range given
  // to the slider ends at 95, not at 100.
  sliderRow(
      form, loc("蒙版不透明度"), [this] { return maskOpacityShown(editor_.value()); },
      [this](double v) { edit([&](S& s) { s.backgroundMaskOpacity = maskOpacityWritten(v); }); }, {0, 95, 5}, "%");
  return w;
}

QWidget* AppearanceForm::widgetContent() {
  auto* w = new QWidget;
  auto* form = newForm(w);
  using S = AppearanceSettings;
  imageRow(
      form, loc("图片"), options_.widgetSource,
      [this] { chooseInto([this](const std::filesystem::path& f) { skins_.importWidget(f); }); },
      [this] { skins_.clearWidget(); });
  if (options_.widgetSource.empty()) return w;
  // Makes the handler for a toggle that needs the picture processed again. The member is captured
  // by value because the handler lives on after this method; the setting is assigned first, and
  // the reprocessing follows.
  auto reprocess = [this](bool S::*field) {
    return [this, field](bool on) {
      AppearanceSettings copy = editor_.value();
      copy.*field = on;
      editor_.assign(copy);
      skins_.reprocessWidget();
    };
  };
  toggleRow(form, loc("去除纯色背景"), options_.widgetRemoveBackground, reprocess(&S::widgetRemoveBackground));
  toggleRow(form, loc("还原像素画"), options_.widgetRestorePixels, reprocess(&S::widgetRestorePixels));
  if (auto anim = skins_.widget()) {
    auto* info = new QWidget(w);
    info->setObjectName("info:widget");
    auto* row = new QHBoxLayout(info);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (skins_.skinBusy()) row->addWidget(busyIndicator(info));
    row->addWidget(secondary(widgetSummary(*anim, options_.widgetPixelated), info));
    // The export needs both a pixelated result and vector data held for it. The second fact is not
    // in options_, which is why buildKey() asks for it separately.
    if (options_.widgetPixelated && skins_.widgetHasSVG(options_.widgetImage)) {
      auto* svg = smallButton(loc("导出 SVG…"), info);
      connect(svg, &QPushButton::clicked, this, [this] { skins_.exportWidgetSVG(); });
      row->addWidget(svg);
    }
    row->addStretch(1);
    form->addRow(qs(loc("图片信息")), info);
  }
  // The size is stored in widgetSize but shown as a percentage, converted both ways by helpers.
  sliderRow(
      form, loc("缩放"), [this] { return widgetScaleShown(editor_.value()); },
      [this](double v) { edit([&](S& s) { s.widgetSize = widgetScaleWritten(v); }); }, {40, 400, 5}, "%");
  double a = options_.widgetAnchor;
  // Uses the same mapping as the background's alignment: an anchor of 1 selects segment 2. The
  // write goes through setWidgetAnchor() instead of setting the member directly.
  segmentedRow(form, loc("对齐方式"), {"左侧", "居中", "右侧"}, 0, a == 0 ? 0 : a == 1 ? 2 : a == 0.5 ? 1 : -1,
               [this](int i) { edit([&](S& s) { setWidgetAnchor(s, i * 0.5); }); });
  toggleRow(form, loc("水平翻转"), options_.widgetFlipped,
            [this](bool on) { edit([&](S& s) { s.widgetFlipped = on; }); });
  // The horizontal range is far wider than the vertical one, matching a candidate box that is long
  // and low.
  offsetRow(form, loc("水平偏移"), &S::widgetX, -600, 600, 1);
  offsetRow(form, loc("垂直偏移"), &S::widgetY, -160, 160, 1);
  return w;
}

QWidget* AppearanceForm::frameContent() {
  auto* w = new QWidget;
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 5, 0, 5);
  column->setSpacing(12);
  using S = AppearanceSettings;
  bool pieces = options_.frameMode == "pieces";
  auto* modeRow = new QWidget(w);
  auto* modeForm = newForm(modeRow);
  modeForm->setContentsMargins(0, 0, 0, 0);
  // Anything but "pieces" counts as a whole picture, so an unknown mode lands on the first
  // segment.
  segmentedRow(modeForm, loc("导入方式"), {"整张图", "分块"}, 124, pieces ? 1 : 0, [this](int i) {
    edit([&](S& s) { s.frameMode = i == 1 ? "pieces" : "whole"; });
    // Comes after the edit, since the preview pictures belong to the mode just chosen;
    // skins_.frame() feeds the rows of both modes.
    skins_.reloadFramePreview();
  });
  column->addWidget(modeRow);
  // Pieces mode has its own editor, so none of the rows for a whole picture are built.
  if (pieces) {
    column->addWidget(pieceEditor());
    return w;
  }
  auto* group = new QWidget(w);
  auto* form = newForm(group);
  form->setContentsMargins(0, 0, 0, 0);
  imageRow(
      form, loc("图片"), options_.frameImage,
      [this] { chooseInto([this](const std::filesystem::path& f) { skins_.chooseFrame(f); }); },
      [this] { skins_.clearFrame(); });
  if (!options_.frameSource.empty()) {
    // Works as the widget's reprocess helper does: store the flag, then have the picture processed
    // again from the new settings.
    auto flag = [this](bool S::*field) {
      return [this, field](bool on) {
        AppearanceSettings copy = editor_.value();
        copy.*field = on;
        editor_.assign(copy);
        skins_.reprocessFrame();
      };
    };
    toggleRow(form, loc("去除纯色背景"), options_.frameRemoveBackground, flag(&S::frameRemoveBackground));
    toggleRow(form, loc("还原像素画"), options_.frameRestorePixels, flag(&S::frameRestorePixels));
  }
  // Cutting lines, edge style and scale appear once there are decoded pieces, and not merely
  // because a picture is named.
  if (!skins_.frame().empty()) {
    auto* lines = new QWidget(group);
    lines->setObjectName("sliceLines");
    auto* row = new QHBoxLayout(lines);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (skins_.skinBusy()) row->addWidget(busyIndicator(lines));
    row->addWidget(secondary(loc(options_.framePixelated ? "像素画" : "图片"), lines));
    auto* detect = smallButton(loc("自动识别"), lines);
    connect(detect, &QPushButton::clicked, this, [this] { skins_.autoFrameSlices(); });
    row->addWidget(detect);
    row->addStretch(1);
    form->addRow(qs(loc("分割线")), lines);
    // Unlike the other sliders these write through skins_.setFrameSlice() and not edit(), so that
    // skins_ learns which line moved. The value shown still comes live from the editor.
    auto slice = [&](const char* title, double S::*field) {
      sliderRow(
          form, loc(title), [this, field] { return editor_.value().*field; },
          [this, field](double v) { skins_.setFrameSlice(field, v); }, {0, 128, 1}, "px");
    };
    slice("距顶部", &S::frameSliceTop);
    slice("距右侧", &S::frameSliceRight);
    slice("距底部", &S::frameSliceBottom);
    slice("距左侧", &S::frameSliceLeft);
    segmentedRow(form, loc("铺设方式"), {"平铺", "拉伸"}, 0, options_.frameEdge == "stretch" ? 1 : 0,
                 [this](int i) { edit([&](S& s) { s.frameEdge = i == 1 ? "stretch" : "tile"; }); });
    // Pixel art is scaled in whole steps from 1 to 8 times, other pictures from 50 to 400 percent.
    // The same flag must go to the reading and the writing helper, or the slider would show one
    // unit and store the other.
    bool pixel = options_.framePixelated;
    if (pixel)
      sliderRow(
          form, loc("缩放"), [this] { return frameScaleShown(editor_.value().frameScale, true); },
          [this](double v) { edit([&](S& s) { s.frameScale = frameScaleWritten(v, true); }); }, {1, 8, 1}, "×");
    else
      sliderRow(
          form, loc("缩放"), [this] { return frameScaleShown(editor_.value().frameScale, false); },
          [this](double v) { edit([&](S& s) { s.frameScale = frameScaleWritten(v, false); }); }, {50, 400, 5}, "%");
  }
  column->addWidget(group);
  return w;
}

// Lays out eight cells around a centre label in the shape of the frame, and sets the inspector for
// the selected piece beside or below them.
QWidget* AppearanceForm::pieceEditor() {
  auto* grid = new QWidget;
  grid->setObjectName("pieceGrid");
  auto* column = new QVBoxLayout(grid);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* cells = new QGridLayout;
  cells->setSpacing(4);
  // A single copy serves both the cells and the count below, so they agree with each other.
  frontend::FrameImages decoded = skins_.frame();
  auto cell = [&](FramePiece p, int row, int col, QSize size) {
    // A piece missing from the map is drawn as an empty cell, the same as one whose image is null.
    auto it = decoded.find(p);
    auto* c = new FrameCell(p, it != decoded.end() ? it->second : nullptr, selectedPiece_ == p, size, grid);
    connect(c, &QAbstractButton::clicked, this, [this, p] { selectPiece(p); });
    cells->addWidget(c, row, col, Qt::AlignCenter);
  };
  // Corners are 28 square and edges 52 long, so the grid measures 28 + 52 + 28 plus two gaps of 4,
  // that is 116 each way.
  cell(FramePiece::topLeft, 0, 0, {28, 28});
  cell(FramePiece::top, 0, 1, {52, 28});
  cell(FramePiece::topRight, 0, 2, {28, 28});
  cell(FramePiece::left, 1, 0, {28, 52});
  // Stands for the candidate box itself. It is a plain label, not a cell, and cannot be selected.
  auto* centre = new QLabel(qs(loc("候选框")), grid);
  centre->setAlignment(Qt::AlignCenter);
  centre->setFixedSize(52, 52);
  centre->setForegroundRole(QPalette::PlaceholderText);
  centre->setStyleSheet("background: rgba(128,128,128,0.12); border-radius: 7px;");
  cells->addWidget(centre, 1, 1, Qt::AlignCenter);
  cell(FramePiece::right, 1, 2, {28, 52});
  cell(FramePiece::bottomLeft, 2, 0, {28, 28});
  cell(FramePiece::bottom, 2, 1, {52, 28});
  cell(FramePiece::bottomRight, 2, 2, {28, 28});
  column->addLayout(cells);
  size_t count = 0;
  for (const auto& [p, image] : decoded)
    if (image) ++count;
  auto* line = secondary(pieceCountLine(count), grid);
  line->setObjectName("pieceCount");
  line->setAlignment(Qt::AlignCenter);
  column->addWidget(line);

  // The box adopts the grid and the inspector, which were made without parents. They stand side by
  // side while the inspector can have 242 pixels, and are stacked with a gap of 14 otherwise.
  auto* box = new FitBox(grid, pieceInspector(), 16, 14, 242);
  box->setObjectName("pieceEditor");
  // A QWidget subclass does not paint a style sheet's background unless this attribute is set.
  box->setAttribute(Qt::WA_StyledBackground);
  box->setContentsMargins(12, 14, 12, 14);
  // The selector names this box alone; a bare rule would also give the border and background to
  // the widgets inside. It depends on the object name set above.
  box->setStyleSheet("#pieceEditor { background: rgba(128,128,128,0.025); border: 1px solid rgba(128,128,128,0.08); border-radius: 12px; }");
  return box;
}

QWidget* AppearanceForm::pieceInspector() {
  auto* w = new QWidget;
  w->setObjectName("pieceInspector");
  auto* column = new QVBoxLayout(w);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  // The inspector grows in three stages: a hint with no piece selected, a header with a choose
  // button for a piece without a picture, and the full controls for one that has it.
  if (!selectedPiece_) {
    column->addWidget(secondary(loc("选择一条边或一个角"), w));
    column->addStretch(1);
    return w;
  }
  // Copied so that the handlers below keep acting on the piece they were built for, even if the
  // selection changes later.
  FramePiece piece = *selectedPiece_;
  std::string key = frontend::rawValue(piece);
  // Asks the settings and not the decoded pictures, so a piece whose picture is named but not
  // decoded can still be replaced or removed.
  bool hasImage = options_.framePieces.count(key) > 0;
  auto* header = new QHBoxLayout;
  header->setSpacing(8);
  auto* title = new QLabel(qs(pieceTitle(piece)), w);
  title->setObjectName("pieceTitle");
  QFont f = title->font();
  f.setWeight(QFont::Medium);
  title->setFont(f);
  header->addWidget(title);
  if (skins_.skinBusy()) header->addWidget(busyIndicator(w));
  header->addStretch(1);
  auto* pick = smallButton(loc(hasImage ? "更换…" : "选择图片…"), w);
  connect(pick, &QPushButton::clicked, this, [this, piece] {
    chooseInto([this, piece](const std::filesystem::path& file) { skins_.importFramePiece(piece, file); });
  });
  header->addWidget(pick);
  if (hasImage) {
    auto* rm = smallButton(loc("移除"), w);
    connect(rm, &QPushButton::clicked, this, [this, piece] { skins_.clearFramePiece(piece); });
    header->addWidget(rm);
    auto* reset = new QToolButton(w);
    reset->setObjectName("button:reset");
    reset->setText("↺");
    reset->setAutoRaise(true);
    reset->setToolTip(qs(loc("恢复当前位置的默认设置")));
    reset->setAccessibleName(qs(loc("恢复当前位置的默认设置")));
    // Replaces the part's settings as a whole, so edge style, scale, offsets and both toggles go
    // back together. It is a reprocessing because the toggles alter the picture itself.
    connect(reset, &QToolButton::clicked, this,
            [this, piece] { skins_.reprocessPiece(piece, [](FramePart& p) { p = defaultEditorPart(); }); });
    header->addWidget(reset);
  }
  column->addLayout(header);
  if (!hasImage) {
    column->addStretch(1);
    return w;
  }
  auto divider = [w] {
    auto* line = new QFrame(w);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
  };
  column->addWidget(divider());
  auto* controls = new QWidget(w);
  auto* form = newForm(controls);
  form->setContentsMargins(0, 0, 0, 0);
  // Used for what is fixed at build time: the edge style, the unit of the scale and the two check
  // boxes. The sliders read through live instead and so follow later edits.
  FramePart shown = displayedPart(options_, piece);
  // Corners are drawn once and have no length to fill, so the choice between tiling and stretching
  // is left out for them.
  if (!frontend::isCorner(piece)) {
    segmentedRow(form, loc("铺设方式"), {"平铺", "拉伸"}, 128, shown.edge == SkinFrameEdge::stretch ? 1 : 0,
                 [this, piece](int i) {
                   skins_.updatePart(piece, [i](FramePart& p) {
                     p.edge = i == 1 ? SkinFrameEdge::stretch : SkinFrameEdge::tile;
                   });
                 });
  }
  bool pixel = shown.pixelated;
  auto live = [this, piece] { return editor_.value().part(piece); };
  // Pixel art shows its scale as a whole factor. Other pictures show twice the stored scale in
  // percent: 0.5 reads as 100, 0.25 as 50 and 2 as 400.
  AppearanceSlider* scale =
      pixel ? sliderRow(
                  form, loc("缩放"), [live] { return roundHalfAway(live().scale); },
                  [this, piece](double v) { skins_.updatePart(piece, [v](FramePart& p) { p.scale = v; }); },
                  {1, 8, 1}, "×", true)
            : sliderRow(
                  form, loc("缩放"), [live] { return roundHalfAway(live().scale * 200); },
                  [this, piece](double v) {
                    skins_.updatePart(piece, [v](FramePart& p) { p.scale = pieceScaleWritten(v, false); });
                  },
                  {50, 400, 5}, "%", true);
  // The name tells the piece and the unit, so the sliders for two pieces, or for the two units of
  // one piece, can be told apart.
  scale->setObjectName(qs("scale-" + key + "-" + (pixel ? "true" : "false")));
  // The helper is used during this call only, but the functions it passes on stay with the slider,
  // so those capture the piece and the member by value.
  auto offset = [&](const char* title, double FramePart::*field) {
    AppearanceSlider* s = sliderRow(
        form, loc(title), [live, field] { return live().*field; },
        [this, piece, field](double v) { skins_.updatePart(piece, [v, field](FramePart& p) { p.*field = v; }); },
        {-64, 64, 0.5}, "pt", true);
    s->setObjectName(qs(key + "-" + loc(title)));
  };
  offset("水平偏移", &FramePart::x);
  offset("垂直偏移", &FramePart::y);
  column->addWidget(controls);
  column->addWidget(divider());
  auto* a = new QCheckBox(qs(loc("去除纯色背景")));
  a->setObjectName("toggle:去除纯色背景");
  a->setChecked(shown.removeBackground);
  // The check boxes go through reprocessPiece(), as they change the picture, whereas scale and
  // offsets only change how it is placed and use updatePart().
  connect(a, &QCheckBox::toggled, this, [this, piece](bool on) {
    skins_.reprocessPiece(piece, [on](FramePart& p) { p.removeBackground = on; });
  });
  auto* b = new QCheckBox(qs(loc("还原像素画")));
  b->setObjectName("toggle:还原像素画");
  b->setChecked(shown.restorePixels);
  connect(b, &QCheckBox::toggled, this, [this, piece](bool on) {
    skins_.reprocessPiece(piece, [on](FramePart& p) { p.restorePixels = on; });
  });
  // Adopts the two check boxes, made without a parent. The minimum of 0 makes the second one's
  // size hint count: with hints of 110 and 100 they share a line from 110 + 16 + 100 = 226 pixels.
  auto* toggles = new FitBox(a, b, 16, 10, 0);
  toggles->setObjectName("pieceToggles");
  column->addWidget(toggles);
  return w;
}

}  // namespace zavo::settings
