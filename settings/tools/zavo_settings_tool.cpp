// zavo-settings-tool --user-dir DIR COMMAND [ARGS] [COMMAND [ARGS]] ...
// Drives the settings store on one user folder and prints its texts and toasts.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <iostream>
#include <map>

#include "platform/runtime/loop.h"
#include "platform/runtime/qt_loop.h"
#include "settings/appearance/install.h"
#include "settings/store/settings_backup.h"
#include "settings/store/settings_store.h"

namespace fs = std::filesystem;
using namespace zavo::settings;

namespace {

const char* kUsage =
    "usage: zavo-settings-tool --user-dir DIR COMMAND... \n"
    "  fields | values | get KEY | set KEY VALUE | save | reset | reload\n"
    "  shortcut KEY VALUE | status | deploy | sync\n"
    "  emoji | emoji-add KEY CANDIDATES | emoji-remove KEY | emoji-save\n"
    "  formula-check FILE | formula-save FILE\n"
    "  export FILE | import FILE\n"
    "  appearance | appearance-set KEY JSON | decorations on|off\n";

// Answers the store's panels from the command line.
class ToolDialogs final : public SettingsDialogs {
 public:
  fs::path path;
  // Both panels answer with the same path, which the export and import branch of main sets just
  // before it calls the store.
  std::optional<fs::path> chooseSaveLocation(const std::string&) override { return path; }
  std::optional<fs::path> chooseOpenLocation() override { return path; }
  // Prints the question and answers 0 at once without reading input, so a command that needs
  // confirming does not wait for a person.
  int alert(const std::string& message, const std::string& informative,
            const std::vector<std::string>&) override {
    std::cout << "confirm: " << message << " — " << informative << "\n";
    return 0;
  }
};

void print_text(const char* label, const std::optional<std::string>& text) {
  if (text) std::cout << label << ": " << *text << "\n";
}

// The field's type decides how the text is read. For a boolean, "true" and "1" give true and other
// text, "yes" included, gives false. A key stays text. For the remaining types a number is tried
// first, with plain text as the fallback.
SettingValue parse_value(const SettingField& f, const std::string& text) {
  if (f.type == SettingFieldType::boolean) return SettingValue::boolean(text == "true" || text == "1");
  if (f.type == SettingFieldType::key) return SettingValue::string(text);
  try {
    size_t used = 0;
    double n = std::stod(text, &used);
    // A number counts only if stod consumed the whole text: "12" becomes 12, while "12px" stops
    // after 2 of its 4 characters and stays a string. Empty or out-of-range text makes stod throw
    // and ends up as a string too.
    if (used == text.size()) return SettingValue::number(n);
  } catch (const std::exception&) {
  }
  return SettingValue::string(text);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  zavo::platform::QtMainLoop loop;
  zavo::platform::set_main_loop(&loop);
  std::vector<std::string> args(argv + 1, argv + argc);
  // The shortest valid call is --user-dir, DIR and one command. Status 64 marks a mistake in the
  // command line, here and below, as opposed to 1 for a command that failed.
  if (args.size() < 3 || args[0] != "--user-dir") {
    std::cerr << kUsage;
    return 64;
  }
  fs::path dir = fs::absolute(args[1]);
  installPanelAppearance();
  // Connected before the store is built, so that a toast shown during its construction is printed
  // as well.
  QObject::connect(&AppToast::shared(), &AppToast::shown, [](const QString& text, int style) {
    std::cout << "toast[" << AppToast::styleName(static_cast<AppToast::Style>(style))
              << "]: " << text.toStdString() << "\n";
  });
  // Shared with the store through services, but also kept here so that export and import can
  // change the path it will answer with.
  auto dialogs = std::make_shared<ToolDialogs>();
  SettingsStore::Services services;
  services.dialogs = dialogs;
  SettingsStore store(dir, defaultRimeDir(), SettingsStore::standardFeatureChange(), services);
  // An error from opening the store is printed but does not stop the commands that follow.
  print_text("error", store.errorText());

  // Once a command sets this to 1 it is not set back, so a later success does not hide an earlier
  // failure. The remaining commands still run.
  int status = 0;
  // Checks that n arguments follow the command at i. For "--user-dir D set K" there are 4 words, i
  // is 2 and n is 2, so 2 + 2 >= 4 ends the program. It counts words only: in "get save", "save"
  // is taken as the key.
  auto need = [&](size_t i, size_t n) {
    if (i + n >= args.size()) {
      std::cerr << "missing argument for " << args[i] << "\n" << kUsage;
      std::exit(64);
    }
  };
  // Looks a key up and, if it is unknown, prints the error and sets the status itself, so callers
  // need only test the pointer for null.
  auto field = [&](const std::string& key) -> const SettingField* {
    const SettingField* f = store.field(key);
    if (!f) {
      std::cout << "error: " << "未知设置：" << key << "\n";
      status = 1;
    }
    return f;
  };
  // Commands start after --user-dir DIR. Each branch steps i over its own arguments, and the
  // loop's own step then lands on the next command word.
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& cmd = args[i];
    if (cmd == "fields") {
      for (const auto& f : store.fields()) {
        std::cout << f.key << "\t" << f.group << "\t" << f.label << "\t"
                  << store.value(f).text() << (store.isGated(f) ? "\t(gated)" : "") << "\n";
      }
    } else if (cmd == "values") {
      for (const auto& [k, v] : store.values()) std::cout << k << "=" << v.text() << "\n";
    } else if (cmd == "get") {
      need(i, 1);
      if (auto* f = field(args[++i])) std::cout << f->key << "=" << store.value(*f).text() << "\n";
    } else if (cmd == "set") {
      need(i, 2);
      const std::string& key = args[++i];
      const std::string& text = args[++i];
      if (auto* f = field(key)) {
        SettingValue v = parse_value(*f, text);
        if (v.kind == SettingValue::Kind::number) {
          store.setNumber(*f, v.n);
        } else {
          store.setValue(v, *f);
        }
        print_text("feature error", store.featureErrorText());
        std::cout << "dirty: " << (store.isDirty() ? "yes" : "no") << "\n";
      }
    } else if (cmd == "save") {
      store.save();
      print_text("status", store.statusText());
      print_text("error", store.errorText());
      if (store.errorText()) status = 1;
    } else if (cmd == "reset") {
      store.resetToDefaults();
    } else if (cmd == "reload") {
      store.reload();
      print_text("error", store.errorText());
    } else if (cmd == "shortcut") {
      need(i, 2);
      std::string key = args[++i];
      store.saveShortcut(key, args[++i]);
      print_text("shortcut error", store.shortcutErrorText());
      // Read back from the store after saving, so this shows the value the store now holds, which
      // need not be the one typed.
      std::cout << key << "=" << store.shortcutValue(key, "") << "\n";
    } else if (cmd == "status") {
      const auto& s = store.statusInfo();
      std::cout << "user data: " << s.userDataDir.string() << "\nmodel: "
                << (s.modelExists ? std::to_string(*s.modelSizeMB) + " MB" : "none")
                << (s.modelIsSymlink ? " (link)" : "") << "\nvocabulary: "
                << (s.vocabExists ? "yes" : "no") << "\nbreaker tripped: "
                << (s.breakerTripped ? "yes" : "no") << "\nmappings: " << s.emojiCount << "\n";
    } else if (cmd == "deploy") {
      store.triggerDeployFromStatus();
    } else if (cmd == "sync") {
      store.triggerSyncFromStatus();
    } else if (cmd == "emoji") {
      for (const auto& row : store.emojiEntries()) std::cout << row.key << "\t" << row.candidates << "\n";
    } else if (cmd == "emoji-add") {
      need(i, 2);
      // Works on a copy of the rows and hands the whole list back. It does not call saveEmoji;
      // that takes a separate emoji-save command.
      auto rows = store.emojiEntries();
      SettingsBridge::EmojiEntry row;
      row.key = args[++i];
      row.candidates = args[++i];
      rows.push_back(row);
      store.setEmojiEntries(rows);
    } else if (cmd == "emoji-remove") {
      need(i, 1);
      const std::string& key = args[++i];
      // Loops over a copy because removeEmojiRow changes the store's list during the loop. Rows
      // are removed by id, so if several share the key, all of them go.
      for (const auto& row : std::vector(store.emojiEntries())) {
        if (row.key == key) store.removeEmojiRow(row.id);
      }
    } else if (cmd == "emoji-save") {
      store.saveEmoji();
      print_text("status", store.emojiStatusText());
      print_text("error", store.emojiErrorText());
      if (store.emojiErrorText()) status = 1;
    } else if (cmd == "formula-check" || cmd == "formula-save") {
      need(i, 1);
      auto text = readFile(args[++i], 4u << 20);
      // An unreadable file fails this command only. i already stands on the file name, so continue
      // moves on to the next command.
      if (!text) {
        std::cout << "error: cannot read " << args[i] << "\n";
        status = 1;
        continue;
      }
      // Checking and saving return the same kind of result, so both share the printing below.
      // Problems in the file come back as errors with line numbers, while an exception goes to the
      // catch and sets the status.
      try {
        auto r = cmd == "formula-save" ? SettingsBridge::saveFormulaYaml(dir, *text)
                                       : SettingsBridge::validateFormulaYaml(*text);
        std::cout << "ok: " << (r.ok ? "yes" : "no") << ", items " << r.stats.compiled_items
                  << ", inverse rules " << r.stats.inverse_rules << "\n";
        for (const auto& e : r.errors) std::cout << "error line " << e.line << ": " << e.message << "\n";
        for (const auto& w : r.warnings) std::cout << "warning line " << w.line << ": " << w.message << "\n";
        if (cmd == "formula-save") std::cout << "saved\n";
      } catch (const std::exception& e) {
        std::cout << "error: " << errorDescription(e) << "\n";
        status = 1;
      }
    } else if (cmd == "export" || cmd == "import") {
      need(i, 1);
      // Must be set before the store is called, since the store gets its file location by asking
      // dialogs.
      dialogs->path = fs::absolute(args[++i]);
      // An earlier appearance-set may still be waiting to be saved. It is flushed first so that it
      // is not left pending while settings are exported or replaced.
      store.flushPendingAppearanceSave();
      cmd == "export" ? store.exportSettings() : store.importSettings();
      auto toast = AppToast::shared().current();
      if (AppToast::shared().currentStyle() == AppToast::Style::error) status = 1;
    } else if (cmd == "appearance") {
      std::cout << store.draft().value().dump(2) << "\n";
    } else if (cmd == "appearance-set") {
      need(i, 2);
      std::string key = args[++i];
      nlohmann::json v = store.draft().value();
      // The value is read as JSON, and text that does not parse is kept as a string: 12 is stored
      // as a number, a bare dark as "dark". The index has already moved when parse throws, so
      // args[i] in the catch is that same value.
      try {
        v[key] = nlohmann::json::parse(args[++i]);
      } catch (const std::exception&) {
        v[key] = args[i];
      }
      store.draft().setValue(v);
      // Only schedules the save, so several appearance-set commands in a row can be written
      // together by the next flush.
      store.scheduleAppearanceSave();
    } else if (cmd == "decorations") {
      need(i, 1);
      store.setDecorationsEnabled(args[++i] == "on");
    } else {
      std::cerr << "unknown command " << cmd << "\n" << kUsage;
      return 64;
    }
  }
  // main never enters the Qt event loop, so a save still scheduled at this point has to be flushed
  // by hand before the program ends.
  store.flushPendingAppearanceSave();
  print_text("appearance error", store.appearanceToast());
  return status;
}
