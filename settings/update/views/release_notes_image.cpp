#include "settings/update/views/release_notes_image.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImageReader>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QResizeEvent>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <list>
#include <mutex>

#include "platform/http/http.h"
#include "platform/ui/image.h"
#include "settings/update/views/release_notes.h"

namespace zavo::settings {
namespace {

struct Cache {
  std::mutex mutex;  // guards entries and bytes
  std::list<std::pair<std::string, QByteArray>> entries;  // most recent first
  int64_t bytes = 0;
};

Cache& cache() {
  static Cache c;
  return c;
}

// The notes' pictures share these few download threads however many there are; the rest wait
// their turn.
QThreadPool& downloads() {
  static auto* pool = [] {
    auto* p = new QThreadPool;  // never destroyed: leaving does not wait for a download
    p->setMaxThreadCount(4);
    return p;
  }();
  return *pool;
}

// No animation in the notes plays more frames than this.
constexpr int kMaxShownFrames = 240;

}  // namespace

ReleaseNotesImage::Shown ReleaseNotesImage::decodeShown(const QByteArray& bytes) {
  // Decoded here, off the main loop, each read within the shared limits and its own allocation
  // limit; a served palette picture may name colours past its table, which come out transparent.
  Shown out;
  const std::string data = bytes.toStdString();
  ui::PictureBatch batch;
  out.still = ui::decodeStill(data, kMaxShownSide);
  if (out.still.isNull()) return out;
  const ui::PictureProbe probe = ui::probePicture(data);
  if (probe.frameCount == 1 || probe.format == "svg" || probe.format == "svgz") return out;
  auto frames = ui::decodeImageFrames(data, kMaxShownFrames);
  if (!frames || frames->frames.size() < 2) return out;
  for (size_t i = 0; i < frames->frames.size(); ++i) {
    const QImage& frame = *frames->frames[i];
    out.frames.push_back(std::max(frame.width(), frame.height()) <= kMaxShownSide
                             ? frame
                             : frame.scaled(kMaxShownSide, kMaxShownSide, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    out.delays.push_back(frames->delays[i]);
  }
  return out;
}

std::optional<QByteArray> ReleaseNotesImageLoader::load(const std::string& url) {
  if (!ReleaseNotes::isAllowedImage(url)) return std::nullopt;
  {
    std::lock_guard<std::mutex> lock(cache().mutex);
    auto& e = cache().entries;
    for (auto it = e.begin(); it != e.end(); ++it)
      if (it->first == url) {
        e.splice(e.begin(), e, it);
        return e.front().second;
      }
  }
  platform::http::Request req;
  req.url = url;
  req.idle_timeout = 15;
  req.total_timeout = 60;
  // Stops at the first byte past 20 MiB instead of buffering whatever the server sends.
  req.max_body_bytes = kMaxImageBytes;
  req.https_only_redirects = platform::http::parse_url(url)->scheme == "https";
  auto r = platform::http::fetch(req);
  if (!r.ok() || r.response.status < 200 || r.response.status > 299) return std::nullopt;
  QByteArray bytes(r.body.data(), static_cast<qsizetype>(r.body.size()));
  // Only the header is read here, by the guard: the picture is decoded once, within the shared
  // limits, where it is shown (a reader that cannot tell the size is refused there too).
  const ui::PictureProbe probe = ui::probePicture(bytes.toStdString());
  if (!probe.readable || probe.width <= 0 || probe.height <= 0) return std::nullopt;
  std::lock_guard<std::mutex> lock(cache().mutex);
  auto& c = cache();
  c.entries.emplace_front(url, bytes);
  c.bytes += bytes.size();
  while (c.bytes > kCacheBytes && c.entries.size() > 1) {
    c.bytes -= c.entries.back().second.size();
    c.entries.pop_back();
  }
  return bytes;
}

void ReleaseNotesImageLoader::clearCache() {
  std::lock_guard<std::mutex> lock(cache().mutex);
  cache().entries.clear();
  cache().bytes = 0;
}

ReleaseNotesImage::ReleaseNotesImage(std::string url, std::string alt, std::optional<double> width,
                                     bool percent, QWidget* parent)
    : QWidget(parent), url_(std::move(url)), altText_(std::move(alt)), width_(width), percent_(percent) {
  setObjectName(QStringLiteral("releaseNotesImage"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  spinner_ = new QProgressBar;
  spinner_->setRange(0, 0);
  spinner_->setTextVisible(false);
  spinner_->setMaximumWidth(80);
  auto* holder = new QWidget;
  holder->setMinimumHeight(48);
  auto* h = new QVBoxLayout(holder);
  h->addWidget(spinner_, 0, Qt::AlignCenter);
  layout->addWidget(holder);
  alt_ = new QLabel(QString::fromStdString(altText_).trimmed());
  alt_->setObjectName(QStringLiteral("imageAlt"));
  alt_->setAlignment(Qt::AlignCenter);
  alt_->setWordWrap(true);
  alt_->setStyleSheet(QStringLiteral("color: palette(placeholder-text);"));
  alt_->hide();
  layout->addWidget(alt_);
  picture_ = new QLabel(this);
  picture_->setObjectName(QStringLiteral("imagePicture"));
  picture_->setScaledContents(true);
  picture_->setAccessibleName(QString::fromStdString(altText_));
  picture_->hide();

  QPointer<ReleaseNotesImage> self(this);
  const std::string url_copy = url_;
  auto wanted = wanted_;
  downloads().start([self, url_copy, wanted] {
    if (!wanted->load()) return;  // the picture is gone: nothing to fetch for
    auto bytes = ReleaseNotesImageLoader::load(url_copy);
    auto shown = std::make_shared<Shown>(bytes ? decodeShown(*bytes) : Shown{});
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self, shown] {
          if (self) self->show_result(std::move(*shown));
        },
        Qt::QueuedConnection);
  });
}

ReleaseNotesImage::~ReleaseNotesImage() { wanted_->store(false); }

void ReleaseNotesImage::show_result(Shown shown) {
  image_ = std::move(shown.still);
  spinner_->parentWidget()->hide();
  if (image_.isNull() || image_.width() <= 0) {
    failed_ = true;
    alt_->setVisible(!alt_->text().isEmpty());
  } else {
    frames_ = std::move(shown.frames);
    delays_ = std::move(shown.delays);
    picture_->setPixmap(QPixmap::fromImage(frames_.empty() ? image_ : frames_[0]));
    if (!frames_.empty()) {
      frameTimer_ = new QTimer(this);
      frameTimer_->setSingleShot(true);
      connect(frameTimer_, &QTimer::timeout, this, &ReleaseNotesImage::nextFrame);
      nextFrame();
    }
    picture_->show();
    updateGeometry();
    place();
  }
  emit finished();
}

void ReleaseNotesImage::nextFrame() {
  if (frames_.empty()) return;
  picture_->setPixmap(QPixmap::fromImage(frames_[frame_]));
  // A frame without a delay of its own shows for a tenth of a second, as browsers do.
  const double delay = delays_[frame_];
  frameTimer_->start(delay > 0.01 ? int(delay * 1000) : 100);
  frame_ = (frame_ + 1) % frames_.size();
}

int ReleaseNotesImage::shownWidth(int available) const {
  const double natural = image_.isNull() ? 0 : image_.width();
  const double avail = available > 0 ? available : natural;
  double wanted = natural;
  if (width_) wanted = percent_ ? avail * *width_ / 100.0 : *width_;
  return std::max(1, static_cast<int>(std::lround(std::min(avail, wanted))));
}

int ReleaseNotesImage::heightForWidth(int width) const {
  if (image_.isNull() || image_.width() <= 0) return 48;
  const double aspect = static_cast<double>(image_.height()) / image_.width();
  return static_cast<int>(std::lround(aspect * shownWidth(width)));
}

QSize ReleaseNotesImage::sizeHint() const {
  if (!loaded()) return QWidget::sizeHint();
  const int w = shownWidth(image_.width());
  return {w, heightForWidth(w)};
}

void ReleaseNotesImage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  place();
}

void ReleaseNotesImage::place() {
  if (!loaded()) return;
  const int w = shownWidth(width());
  const int h = heightForWidth(width());
  // The box is as high as the picture at the shown width (layouts ask the inner layout, not
  // heightForWidth, so the height is set here).
  if (height() != h) setFixedHeight(h);
  picture_->setGeometry((width() - w) / 2, 0, w, h);
}

}  // namespace zavo::settings
