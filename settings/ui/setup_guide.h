#pragma once

#include <QFrame>
#include <QStringList>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string>

class QVBoxLayout;

namespace zavo::settings {

// The setup guide's steps, in order.
enum class SetupStep { enable = 0, permissions = 1, model = 2 };
std::optional<SetupStep> setupStepFromRaw(int raw);
const char* setupStepLabel(SetupStep step);
const char* setupStepTitle(SetupStep step);
const char* setupStepSummary(SetupStep step);

// A rounded card: `padding` on every side, full width, control background, separator border.
class SetupCard : public QFrame {
  Q_OBJECT
 public:
  explicit SetupCard(int padding, QWidget* parent = nullptr);
  QVBoxLayout* content() const { return content_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QVBoxLayout* content_;
};

// Items numbered from 1 in small circles; the texts wrap, never truncate.
class NumberedSteps : public QWidget {
  Q_OBJECT
 public:
  explicit NumberedSteps(const QStringList& items, QWidget* parent = nullptr);
  QStringList numbers() const;
};

// A symbol in an 18-point column, then a wrapping text.
class FactLine : public QWidget {
  Q_OBJECT
 public:
  FactLine(const QString& symbol, const QString& text, QWidget* parent = nullptr);
};

namespace InferenceIntro {
inline constexpr const char* kMarker = ".intro-inference-seen";
// Creates the folder and the empty marker when missing; errors are swallowed.
void markSeen(const std::filesystem::path& userDataDir);
bool seen(const std::filesystem::path& userDataDir);
}  // namespace InferenceIntro

namespace AccessibilityStatus {
inline constexpr const char* kRequestNotification =
    "tovakri.zavo.inputmethod.Zavo.requestAccessibility";
// "zavo_ax_status.txt": "1" granted, "0" refused, anything else or no file unknown.
std::optional<bool> read(const std::filesystem::path& userDataDir);
// Asks the running input method (its connection name has an owner on the user's session bus)
// to prompt for the permission; false and nothing sent when it is not running.
bool request(const std::string& inputBundleID);
// The desktop's accessibility settings, else the help page among the program's resources.
void openSettings();
// The bus name the input method holds while it runs.
std::string connectionName(const std::string& inputBundleID);
}  // namespace AccessibilityStatus

}  // namespace zavo::settings
