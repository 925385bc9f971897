// zavo-panel-render: draws the candidate panel offscreen to a PNG.
//   zavo-panel-render (--snapshot FILE.json | --keys KEYS [--shared DIR])
//                     [--appearance FILE.json] [--scale N] --out panel.png
// The appearance's skins are read from the "skins" folder beside the appearance file.
// A snapshot file holds {"candidates": [{"text", "comment", "label"}...], "highlighted",
// "page_no", "is_last_page", "message"}.
#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "frontend/panel/candidate_panel.h"
#include "frontend/tools/core_typing.h"
#include "platform/ui/image.h"
#include "platform/ui/render.h"

using namespace zavo;
using nlohmann::json;

namespace {

// Exit status 2 marks a wrong command line, so each bad option can simply end with "return
// usage()"; the failures reported further down give 1.
int usage() {
  std::fprintf(stderr,
               "usage: zavo-panel-render (--snapshot FILE.json | --keys KEYS [--shared DIR])\n"
               "                         [--appearance FILE.json] [--scale N] --out panel.png\n");
  return 2;
}

// An unreadable file and malformed JSON both come back as nullopt. The third argument turns the
// parser's exceptions off, which makes bad text a discarded value instead of a throw.
std::optional<json> readJson(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  json j = json::parse(ss.str(), nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  return j;
}

// A missing key, a value of another type and a j that is no object all give an empty string,
// because find() on a non-object returns end(). A candidate written as a bare number therefore
// becomes three empty texts.
std::string str(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string snapshotFile, keys, appearanceFile, out;
  std::string shared = ZAVO_BINARY_DIR "/shared";
  double scale = 2;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the argument after the option and moves i past it, so that the loop doesn't read the
    // value as an option. With "--out" as the last word it returns false and the usage text
    // follows.
    auto value = [&](std::string& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string s;
    if (a == "--snapshot") {
      if (!value(snapshotFile)) return usage();
    } else if (a == "--keys") {
      if (!value(keys)) return usage();
    } else if (a == "--shared") {
      if (!value(shared)) return usage();
    } else if (a == "--appearance") {
      if (!value(appearanceFile)) return usage();
    } else if (a == "--out") {
      if (!value(out)) return usage();
    } else if (a == "--scale") {
      if (!value(s)) return usage();
      scale = std::strtod(s.c_str(), nullptr);
      // Written as a negated range so that NaN is refused too. Text without a number parses as 0
      // and fails here as well.
      if (!(scale >= 1 && scale <= 4)) return usage();
    } else {
      return usage();
    }
  }
  // The two sources exclude each other: the comparison is true both when neither is given and when
  // both are, so exactly one gets through.
  if (out.empty() || snapshotFile.empty() == keys.empty()) return usage();
  // Qt picks its platform plugin while the application object is built, so this has to come first.
  // A value already in the environment wins.
  if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication app(argc, argv);
  // run from the build tree: the build's guard draws the skin's pictures, unless one is named
  if (!std::getenv("ZAVO_PICTURE_GUARD")) ui::usePictureGuardProgram(ZAVO_BINARY_DIR "/bin/zavo-picture-guard");

  // The appearance's folder plays the user data folder; without one, a folder with nothing.
  std::filesystem::path userDir;
  // The process id keeps runs at the same time out of each other's folder.
  std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                  ("zavo-panel-render-" + std::to_string(getpid()));
  std::filesystem::create_directories(scratch);
  if (!appearanceFile.empty()) {
    std::filesystem::path file(appearanceFile);
    if (!std::filesystem::exists(file)) {
      std::fprintf(stderr, "zavo-panel-render: no such appearance file %s\n", appearanceFile.c_str());
      return 1;
    }
    // the panel reads "appearance.json" from its folder
    std::filesystem::copy_file(file, scratch / "appearance.json", std::filesystem::copy_options::overwrite_existing);
    std::error_code ec;
    // For a bare "a.json" the parent path is empty and this is "skins" in the current directory.
    // The link needs the absolute form, since a relative target would be looked up from the
    // scratch folder.
    auto skins = file.parent_path() / "skins";
    if (std::filesystem::is_directory(skins, ec))
      std::filesystem::create_directory_symlink(std::filesystem::absolute(skins), scratch / "skins", ec);
  }
  userDir = scratch;

  frontend::CandidatePage page;
  std::optional<std::string> message;
  if (!snapshotFile.empty()) {
    auto j = readJson(snapshotFile);
    if (!j || !j->is_object()) {
      std::fprintf(stderr, "zavo-panel-render: %s is not a JSON object\n", snapshotFile.c_str());
      return 1;
    }
    // These own the characters that the entries of cands point into, so they have to stay
    // unchanged while the snapshot is read.
    std::vector<std::string> texts, comments, labels;
    std::vector<ZavoCandidate> cands;
    if (auto c = j->find("candidates"); c != j->end() && c->is_array())
      for (const auto& e : *c) {
        texts.push_back(str(e, "text"));
        comments.push_back(str(e, "comment"));
        labels.push_back(str(e, "label"));
      }
    // A second loop, because growing the vectors can move short strings and leave earlier c_str()
    // pointers dangling. Empty comments and labels are passed as null.
    for (size_t i = 0; i < texts.size(); ++i)
      cands.push_back({texts[i].c_str(), comments[i].empty() ? nullptr : comments[i].c_str(),
                       labels[i].empty() ? nullptr : labels[i].c_str(), 0});
    ZavoSnapshot snap{};
    snap.struct_size = sizeof snap;
    snap.candidates = cands.empty() ? nullptr : cands.data();
    snap.candidate_count = static_cast<uint32_t>(cands.size());
    // Keys left out of the file mean highlight 0 on page 0, which is also the last page.
    snap.highlighted = j->value("highlighted", 0);
    snap.page_no = j->value("page_no", 0u);
    snap.is_last_page = j->value("is_last_page", true);
    page = frontend::CandidatePage::fromSnapshot(snap);
    if (auto m = str(*j, "message"); !m.empty()) message = m;
  } else {
    // The core gets an empty user folder of its own inside the scratch folder.
    std::filesystem::path user = scratch / "user";
    std::filesystem::create_directories(user);
    tools::TypingCore core(shared, user);
    if (!core.ok()) {
      std::fprintf(stderr, "zavo-panel-render: cannot start the core on %s\n", shared.c_str());
      return 1;
    }
    const ZavoSnapshot* snap = core.type(keys);
    if (!snap) {
      std::fprintf(stderr, "zavo-panel-render: the core did not answer the keys\n");
      return 1;
    }
    page = frontend::CandidatePage::fromSnapshot(*snap);
    // Released only after the page has been built from it.
    zavo_snapshot_release(snap);
  }

  // One screen large enough for any panel, at the chosen scale; the anchor near its top left.
  frontend::CandidatePanel::Environment env;
  env.userDataDir = userDir;
  env.window = std::make_unique<ui::Window>();
  env.screens = [scale] { return std::vector<ui::Screen>{{{0, 0, 4000, 1000}, {0, 0, 4000, 1000}, scale}}; };
  frontend::CandidatePanel panel(std::move(env));
  panel.show(page, message, {200, 800, 2, 18}, 0, [](const auto&) {});
  int rc = 0;
  // A panel that stays hidden is an error, but control still runs on to the cleanup below.
  if (!panel.window().isVisible()) {
    std::fprintf(stderr, "zavo-panel-render: nothing to show\n");
    rc = 1;
  } else {
    QImage img = ui::renderView(panel.window().contentView(), scale);
    if (!img.save(QString::fromStdString(out), "PNG")) {
      std::fprintf(stderr, "zavo-panel-render: cannot write %s\n", out.c_str());
      rc = 1;
    } else {
      std::printf("%s: %d x %d\n", out.c_str(), img.width(), img.height());
    }
  }
  std::error_code ec;
  // Removes the "skins" link itself and not the folder it points to. The error code keeps a failed
  // cleanup from throwing, so rc still tells how the drawing went.
  std::filesystem::remove_all(scratch, ec);
  return rc;
}
