#pragma once

#include <QUrl>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QPushButton;

namespace zavo::settings {

// The project's addresses. Each is a literal that must parse; a test parses every one.
namespace AboutLinks {
inline constexpr std::string_view websiteURL = "https://zavo.tovakri.net/";
inline constexpr std::string_view issuesURL = "https://github.com/tovakri/zavo/issues";
inline constexpr std::string_view repoURL = "https://github.com/tovakri/zavo";
inline constexpr std::string_view authorURL = "https://github.com/morveth";
inline constexpr std::string_view licenseURL = "https://github.com/tovakri/zavo/blob/main/LICENSE";
inline constexpr std::string_view noticeURL =
    "https://github.com/tovakri/zavo/blob/main/NOTICE.md";
// The parsed form, made once per run on first use.
const QUrl& url(std::string_view literal);
}  // namespace AboutLinks

// "major.minor.patch" of a bundle's short version, read as the updater reads it; 0.0.0 when it
// is missing or does not parse.
std::string aboutVersion(const std::optional<std::string>& shortVersion);

// The About page: name, version and tagline, the update section, and the project's links.
class AboutView : public QWidget {
  Q_OBJECT
 public:
  using Section = std::function<QWidget*()>;
  using Opener = std::function<void(const QUrl&)>;

  // `update` makes the software-update section (none: left out); `version` is the running
  // program's short version string; `releases` the release log's address (the updater's when
  // empty).
  AboutView(Section update, std::optional<std::string> version, QUrl releases = {},
            Opener opener = {}, QWidget* parent = nullptr);

  // The link rows' buttons, in page order.
  const std::vector<QPushButton*>& links() const { return links_; }
  QWidget* linkRow(const QString& title, const QString& detail, const QUrl& url);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  // The links' colours follow the window's palette (light or dark) whenever it changes.
  void colorLink(QPushButton* button);

  Opener opener_;
  std::vector<QPushButton*> links_;
};

}  // namespace zavo::settings
