#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "settings/ui/setup_guide.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace zavo::platform {
class EnabledSourcesWatch;
}

namespace zavo::settings {

class InputSourceWorker;
class SetupModels;
struct SetupPreset;

enum class InferenceMode { single, quarne };

struct SetupStepTexts {
  QString label, title, summary;
};
SetupStepTexts setupStepTexts(SetupStep step);

// The texts that name macOS places, with their IBus counterparts; any other text unchanged.
QString placeText(const char* text);

// The input method's bundle identifier: the source id without its last five characters (code
// points); empty for a shorter id.
std::string inputBundleID(const std::string& sourceID);
// "ZavoInputSourceID" of the program's Info.plist, else the built-in input mode.
std::string setupSourceID();

// A symbol tile, a title over a done/waiting state, and a trailing control.
class StatusLine : public QWidget {
  Q_OBJECT
 public:
  enum class State { done, waiting };
  StatusLine(const QString& symbol, const QString& title, State state, const QString& text,
             QWidget* trailing = nullptr, QWidget* parent = nullptr);
  State state() const { return state_; }
  QString stateText() const;

 private:
  State state_;
  QLabel* text_;
};

// The two-model choice of the model step.
class SetupPresetRow : public QWidget {
  Q_OBJECT
 public:
  SetupPresetRow(SetupModels& models, std::optional<std::string>& presetID,
                 QWidget* parent = nullptr);
  std::optional<SetupPreset> preset() const;
  QString detail(const SetupPreset& p) const;
  static std::pair<long long, long long> percentages(double weightA);

 signals:
  void presetPicked();

 private:
  QWidget* presetMenu();
  QWidget* action(const SetupPreset& p);

  SetupModels& models_;
  std::optional<std::string>& presetID_;
};

// The first-run guide: add the input source, allow accessibility, choose the scoring mode.
class SetupGuideView : public QWidget {
  Q_OBJECT
 public:
  struct Services {
    std::filesystem::path userDataDir;  // the model store's folder; holds "zavo_ax_status.txt"
    SetupModels* models = nullptr;
    std::filesystem::path installer;  // zavo-input-source
    std::string sourceID;             // empty: setupSourceID()
    // True when the input method runs and was asked for the permission.
    std::function<bool(const std::string& bundleID)> requestAccessibility;
    std::function<void()> openAccessibilitySettings;
    std::function<void()> openKeyboardSettings;
  };

  SetupGuideView(Services services, SetupStep step, std::function<void()> finish,
                 std::function<void()> showModels, QWidget* parent = nullptr);
  ~SetupGuideView() override;

  SetupStep step() const { return step_; }
  void setStep(SetupStep step);
  bool inputEnabled() const { return inputEnabled_; }
  std::optional<bool> axTrusted() const { return axTrusted_; }
  InferenceMode inferenceMode() const { return inferenceMode_; }
  bool isDone(SetupStep step) const;
  QString stepStatus(SetupStep step) const;
  bool refreshing() const { return refreshing_; }

  // ---- the triggers
  void refreshInputSource();
  void refreshAccessibility();
  void becameActive();
  // The desktop's list of enabled input sources changed.
  void enabledSourcesChanged() { refreshInputSource(); }
  void requestPermission();
  void rebuild();

 protected:
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void keyPressEvent(QKeyEvent*) override;

 private:
  void tick(uint64_t generation);
  void finishRefresh();
  QWidget* sidebar();
  QWidget* stepRow(SetupStep step);
  QWidget* mainColumn();
  QWidget* enableContent();
  QWidget* permissionsContent();
  QWidget* modelContent();
  QWidget* footer();

  Services services_;
  SetupModels* models_;
  std::unique_ptr<SetupModels> ownModels_;
  std::function<void()> finish_, showModels_;
  SetupStep step_;
  bool inputEnabled_ = false;
  std::optional<bool> axTrusted_;
  InferenceMode inferenceMode_ = InferenceMode::quarne;
  std::optional<std::string> presetID_;
  std::unique_ptr<InputSourceWorker> worker_;
  std::unique_ptr<platform::EnabledSourcesWatch> sourcesWatch_;
  bool refreshing_ = false, refreshAgain_ = false;
  uint64_t tickGeneration_ = 0;
  QWidget* body_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
};

}  // namespace zavo::settings
