#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QTimer;
class QProgressBar;

namespace zavo::settings {

// Fetches release-note pictures from the allowed hosts and keeps them in a memory cache bounded
// by bytes, so that reopening the sheet shows them at once.
namespace ReleaseNotesImageLoader {
inline constexpr int64_t kMaxImageBytes = 20 * 1024 * 1024;
inline constexpr int64_t kCacheBytes = 64 * 1024 * 1024;
// The encoded picture, or nothing (host not allowed, network failure, status outside 200-299,
// more than 20 MiB, not a picture). Blocking; call it off the main thread.
std::optional<QByteArray> load(const std::string& url);
void clearCache();
}  // namespace ReleaseNotesImageLoader

// One image block: a spinner while loading, then the picture at its requested width (animated
// GIFs play), or the alternative text when loading fails.
class ReleaseNotesImage : public QWidget {
  Q_OBJECT
 public:
  ReleaseNotesImage(std::string url, std::string alt, std::optional<double> width, bool percent,
                    QWidget* parent = nullptr);
  ~ReleaseNotesImage() override;

  bool loaded() const { return !image_.isNull(); }
  bool failed() const { return failed_; }
  // The width the picture gets inside `available` points.
  int shownWidth(int available) const;
  QLabel* picture() const { return picture_; }
  QLabel* altLabel() const { return alt_; }
  QProgressBar* spinner() const { return spinner_; }

  bool hasHeightForWidth() const override { return loaded(); }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 signals:
  void finished();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // No note is shown this wide; a larger picture is scaled down as it is decoded.
  static constexpr int kMaxShownSide = 2048;

  // What is shown: the still picture, and an animation's frames with their delays in seconds.
  struct Shown {
    QImage still;
    std::vector<QImage> frames;
    std::vector<double> delays;
  };
  static Shown decodeShown(const QByteArray& bytes);
  void show_result(Shown shown);
  void nextFrame();
  void place();

  std::string url_, altText_;
  std::optional<double> width_;
  bool percent_ = false;
  QImage image_;
  bool failed_ = false;
  QLabel* picture_ = nullptr;
  QLabel* alt_ = nullptr;
  QProgressBar* spinner_ = nullptr;
  std::vector<QImage> frames_;
  std::vector<double> delays_;
  size_t frame_ = 0;
  QTimer* frameTimer_ = nullptr;
  // Cleared when the picture goes, so a download still waiting for its turn is passed over.
  std::shared_ptr<std::atomic<bool>> wanted_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace zavo::settings
