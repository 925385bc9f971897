// The parts of Zavo.app an installed settings program relies on, each looked for where it is
// installed: a missing one names itself, whatever else is missing too.
#include "settings/selfcheck/install_check.h"

#include <unistd.h>

#include <fstream>

#include "platform/bundle/bundle.h"
#include "settings/selfcheck/self_check.h"

namespace zavo::settings::selfcheck {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool isProgram(const fs::path& p) { return isFile(p) && access(p.c_str(), X_OK) == 0; }

// The dictionaries a dictionary's header imports ("import_tables:" and its "  - name" lines).
std::vector<std::string> importedTables(const fs::path& dict) {
  std::vector<std::string> out;
  std::ifstream in(dict, std::ios::binary);
  bool inList = false;
  for (std::string line; std::getline(in, line) && line != "...";) {
    if (line.rfind("import_tables:", 0) == 0) {
      inList = true;
      continue;
    }
    if (!inList) continue;
    const size_t dash = line.find_first_not_of(' ');
    if (dash == std::string::npos || dash == 0 || line[dash] != '-') {
      inList = false;
      continue;
    }
    std::string name = line.substr(dash + 1);
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t\r") + 1);
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

// A shipped model: models/<id>-<revision>/ with both of its files.
bool hasModel(const fs::path& models) {
  std::error_code ec;
  for (fs::directory_iterator it(models, ec), end; !ec && it != end; it.increment(ec))
    if (isFile(it->path() / "zavo.gguf") && isFile(it->path() / "zavo.vocab.txt")) return true;
  return false;
}

}  // namespace

std::vector<std::string> missingInstalledParts(const fs::path& app) {
  std::vector<std::string> missing;
  auto need = [&](bool there, const std::string& what, const fs::path& where) {
    if (!there) missing.push_back(what + " " + where.string());
  };
  const fs::path contents = app / "Contents";
  const fs::path shared = contents / "SharedSupport";
  need(isProgram(contents / "MacOS/Zavo"), "输入法程序", contents / "MacOS/Zavo");
  need(isFile(contents / "Frameworks/libzavo_input_core.so"), "输入法核心",
       contents / "Frameworks/libzavo_input_core.so");
  need(isFile(shared / "rime_ice.schema.yaml"), "输入方案", shared / "rime_ice.schema.yaml");
  const fs::path dict = shared / "rime_ice.dict.yaml";
  need(isFile(dict), "词典", dict);
  for (const std::string& table : importedTables(dict))
    need(isFile(shared / (table + ".dict.yaml")), "词典", shared / (table + ".dict.yaml"));
  need(hasModel(shared / "models"), "模型", shared / "models");
  need(isFile(shared / "zavo.xml"), "输入法组件", shared / "zavo.xml");
  const fs::path helpers = contents / "Helpers";
  need(isProgram(helpers / "zavo-input-source"), "安装程序", helpers / "zavo-input-source");
  const fs::path launcher = helpers / "ZavoSettingsLauncher.app/Contents/MacOS/ZavoSettingsLauncher";
  need(isProgram(launcher), "设置启动器", launcher);
  const fs::path resources = helpers / "ZavoSettings.app/Contents/Resources";
  for (const char* file : {"zh-Hans.lproj/Localizable.strings", "dicts.json", "models.json",
                           "lumeric.json", "AppIcon.svg", "accessibility.html"})
    need(isFile(resources / file), "设置的数据文件", resources / file);
  return missing;
}

void checkInstalledParts() {
  // The settings program of an installed Zavo sits in Zavo.app/Contents/Helpers.
  const fs::path helpers = platform::Bundle::main().path().parent_path();
  const fs::path app = helpers.parent_path().parent_path();
  if (helpers.filename() != "Helpers" || helpers.parent_path().filename() != "Contents" ||
      app.extension() != ".app")
    throw SkippedCheck("这个程序不在 Zavo.app 里，没有安装的文件可查");
  const std::vector<std::string> missing = missingInstalledParts(app);
  if (missing.empty()) return;
  std::string text = "安装不完整：缺少";
  for (size_t i = 0; i < missing.size(); ++i) text += (i ? "；" : "") + missing[i];
  throw CheckFailure("ZavoSettings", text);
}

}  // namespace zavo::settings::selfcheck
