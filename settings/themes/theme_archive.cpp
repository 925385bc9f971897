/*
 * Turns a theme, which is an appearance JSON object and the pictures it names, into a ZIP archive
 * and back, and copies themes between folders. The shared step is remap: it clamps the appearance
 * and hands each picture name with a fixed role to a callback, which loads or copies the picture
 * and returns its new name. read and snapshot fill a Contents in memory, and install writes it to
 * a folder. exportArchive builds a fresh archive, while exportOriginal packs again what
 * writePackageRecord kept. Bad input is reported by throwing.
 */
#include "settings/themes/theme_archive.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QUuid>
#include <cerrno>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "platform/sys/json_depth.h"
#include "platform/ui/image.h"
#include "settings/gallery/localized.h"
#include "settings/gallery/theme_verification.h"
#include "settings/store/appearance_draft.h"
#include "settings/store/settings_bridge.h"
#include "settings/store/zip_reader.h"
#include "settings/themes/image_probe.h"
#include "settings/themes/skin_import.h"
#include "settings/themes/theme_files.h"

namespace zavo::settings::ThemeArchiveFormat {

using nlohmann::json;
namespace fs = std::filesystem;

Failure::Failure(Kind kind) : kind_(kind) {
  switch (kind) {
    case Kind::invalid: text_ = localized("请选择 Zavo 导出的外观 ZIP 文件"); break;
    case Kind::tooLarge: text_ = localized("外观包或图片过大"); break;
    case Kind::missing: text_ = localized("找不到外观所需的图片"); break;
    case Kind::corrupt: text_ = localized("无法读取外观包中的图片"); break;
  }
}

// Gives 36 characters of lower-case hex digits and hyphens, all of which validImageName accepts,
// so names built from it can go through remap again.
std::string newLowerUUID() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower().toStdString();
}

// Accepts a single path component only, so the result stays directly inside skins. The test is on
// the text: "a..b.png" is refused too, and whether the file exists is left to the caller.
std::optional<fs::path> skinURL(const fs::path& base, const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos ||
      name.find("..") != std::string::npos || name[0] == '.') {
    return std::nullopt;
  }
  return base / "skins" / name;
}

// ---- child processes

namespace {

// Takes the error number as an argument because posix_spawn returns its error instead of setting
// errno, and because cleanup before the throw may overwrite errno.
[[noreturn]] void throwErrno(const char* what, int error) {
  throw std::system_error(error, std::generic_category(), what);
}

// The wait after the kill reaps the child, which would otherwise stay behind as a zombie. A signal
// can interrupt the wait, hence the retry on EINTR.
void stopChild(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

// Runs a program from /usr/bin without a shell, so arguments need no quoting, and returns its
// standard output. Errors it prints are dropped; an exit code other than 0 or death by a signal
// becomes Kind::invalid.
std::string run(const std::string& program, const std::vector<std::string>& args,
                const fs::path& workDir, int64_t limit) {
  int fds[2];
  // With O_CLOEXEC the child keeps neither pipe end except the copy made on descriptor 1, since
  // dup2 clears the flag there. A child started elsewhere at the same time does not inherit the
  // write end either, which would delay end of file here.
  if (::pipe2(fds, O_CLOEXEC) != 0) throwErrno("pipe", errno);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child alone changes directory, so relative names such as "theme.zip" resolve in workDir
  // while this process stays where it is.
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());

  const std::string path = "/usr/bin/" + program;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  // argv borrows the buffers of path and args, so both must stay alive and unchanged until
  // posix_spawn returns.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  char env0[] = "LC_ALL=C";
  // The child sees only LC_ALL; variables of this process that could alter a tool's behaviour,
  // such as ZIPOPT for zip, are not passed on.
  char* envp[] = {env0, nullptr};

  pid_t pid = 0;
  int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    throwErrno("posix_spawn", spawned);
  }

  std::string out;
  std::vector<char> chunk(65536);
  // read returns 0 only when every write end is closed. That is why the parent closes fds[1]
  // straight after the spawn; holding it open would make this loop wait forever.
  for (;;) {
    ssize_t n = ::read(fds[0], chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close and the calls in stopChild can change errno.
      int error = errno;
      ::close(fds[0]);
      stopChild(pid);
      throwErrno("read", error);
    }
    if (n == 0) break;
    // Checked before appending, so out never grows past the limit. With a limit of 100 and 90
    // bytes held, 10 more fit, while 11 more stop the child and throw.
    if (int64_t(out.size()) + n > limit) {
      ::close(fds[0]);
      stopChild(pid);
      throw Failure(Failure::Kind::tooLarge);
    }
    out.append(chunk.data(), size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throwErrno("waitpid", errno);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw Failure(Failure::Kind::invalid);
  return out;
}

// ---- names and remapping

bool validImageName(const std::string& name) {
  // The limit counts UTF-8 bytes, not characters, so a name in Chinese reaches it with about a
  // third as many characters as one in ASCII.
  if (name.empty() || name.size() > kNameLimit || name[0] == '.' ||
      name.find("..") != std::string::npos) {
    return false;
  }
  // ICU replaces malformed bytes with U+FFFD while converting, so bad input comes back from the
  // round trip with different bytes.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(name);
  std::string back;
  u.toUTF8String(back);
  if (back != name) return false;  // not UTF-8
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    // Steps by one or two UTF-16 units, so a character outside the basic plane is classified whole
    // and not as two surrogates.
    i += U16_LENGTH(c);
    if (c == '-' || c == '_' || c == '.') continue;
    // Letters and numbers of any script pass, so "晚霞-2.png" is accepted. Spaces, slashes, control
    // characters and combining marks fall to the default, so "a b.png" is refused.
    switch (u_charType(c)) {
      case U_UPPERCASE_LETTER: case U_LOWERCASE_LETTER: case U_TITLECASE_LETTER:
      case U_MODIFIER_LETTER: case U_OTHER_LETTER: case U_DECIMAL_DIGIT_NUMBER:
      case U_LETTER_NUMBER: case U_OTHER_NUMBER:
        continue;
      default:
        return false;
    }
  }
  return true;
}

namespace {

// Pairs each single-picture field with its role, which becomes the start of the new file name. The
// "-original" ending carries meaning: callers test for it to tell imageExtension that the picture
// is a source and not one that is drawn.
const std::pair<const char*, const char*> kSingleImages[] = {
    {"backgroundImage", "01-background"}, {"backgroundSource", "01-background-original"},
    {"widgetImage", "02-widget"},         {"widgetSource", "02-widget-original"},
    {"frameImage", "03-frame"},           {"frameSource", "03-frame-original"}};

const char* const kPieceKeys[] = {"topLeft", "top", "topRight", "left",
                                  "right", "bottomLeft", "bottom", "bottomRight"};

bool isPieceKey(const std::string& key) {
  for (const char* k : kPieceKeys) {
    if (key == k) return true;
  }
  return false;
}

// A missing or null member counts as no picture and gives an empty string, whereas a member of
// another type makes the whole appearance invalid.
std::string stringMember(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return "";
  if (!it->is_string()) throw Failure(Failure::Kind::invalid);
  return it->get<std::string>();
}

// An empty name stays empty without calling rename. Any other name is validated first, so
// callbacks may join what they receive to a path.
std::string renamed(const std::string& name, const std::string& role, const Rename& rename) {
  if (name.empty()) return "";
  if (!validImageName(name)) throw Failure(Failure::Kind::invalid);
  return rename(name, role);
}

json clampedOrInvalid(const json& appearance) {
  auto clamped = AppearanceRecord::standard().decodeClamped(appearance);
  if (!clamped || !clamped->is_object()) throw Failure(Failure::Kind::invalid);
  return *clamped;
}

}  // namespace

// Works on a clamped copy and leaves the argument alone. Every single-picture field exists in the
// result, as "" where the input had none. A throwing callback ends the walk, and whatever it did
// for earlier pictures is the caller's to undo.
json remap(const json& appearance, const Rename& rename) {
  json s = clampedOrInvalid(appearance);
  s.erase("otherBasicStyle");
  for (const auto& [field, role] : kSingleImages) {
    s[field] = renamed(stringMember(s, field), role, rename);
  }
  // Keys come from both maps, so a piece that has only a source is still renamed and an unknown
  // key in either map is refused.
  std::set<std::string> keys;
  for (const char* map : {"framePieces", "framePieceSources"}) {
    auto it = s.find(map);
    if (it == s.end() || it->is_null()) continue;
    if (!it->is_object()) throw Failure(Failure::Kind::invalid);
    for (auto e = it->begin(); e != it->end(); ++e) keys.insert(e.key());
  }
  for (const auto& key : keys) {
    if (!isPieceKey(key)) throw Failure(Failure::Kind::invalid);
    for (const auto& [map, suffix] : {std::pair{"framePieces", ""},
                                      std::pair{"framePieceSources", "-original"}}) {
      auto it = s.find(map);
      if (it == s.end() || !it->is_object() || !it->contains(key)) continue;
      json& value = (*it)[key];
      if (!value.is_string()) throw Failure(Failure::Kind::invalid);
      // For the key "topLeft" the role is "03-topLeft" in framePieces and "03-topLeft-original" in
      // framePieceSources, so no two visits share a role and names built from roles cannot
      // collide.
      value = renamed(value.get<std::string>(), "03-" + key + suffix, rename);
    }
  }
  return s;
}

// Unlike remap, this never rejects an appearance for its shape: members of the wrong type are
// skipped, and names are returned without validation.
std::set<std::string> referencedImages(const json& appearance) {
  std::set<std::string> names;
  if (!appearance.is_object()) return names;
  auto add = [&](const json& v) {
    if (v.is_string()) names.insert(v.get<std::string>());
  };
  for (const auto& [field, role] : kSingleImages) {
    if (auto it = appearance.find(field); it != appearance.end()) add(*it);
  }
  for (const char* map : {"framePieces", "framePieceSources"}) {
    auto it = appearance.find(map);
    if (it == appearance.end() || !it->is_object()) continue;
    for (const auto& v : *it) add(v);
  }
  // No field mentions the SVG companion of the widget picture, so its name is derived here;
  // without this the set would miss a file that belongs to the theme.
  auto widget = appearance.find("widgetImage");
  if (widget != appearance.end() && widget->is_string() && !widget->get<std::string>().empty()) {
    names.insert(svgCompanionName(widget->get<std::string>()));
  }
  // Empty fields mean no picture, and they may have put "" in the set.
  names.erase("");
  return names;
}

// ---- image check

std::string imageExtension(const std::string& bytes, bool original) {
  // The extension comes from the format found in the bytes; the picture's file name plays no part,
  // so a JPEG named "a.png" is not taken for a PNG.
  auto probe = probeImage(bytes, kFramesExamined);
  if (!probe) throw Failure(Failure::Kind::corrupt);
  auto extension = extensionForFormat(probe->format);
  if (!extension) throw Failure(Failure::Kind::corrupt);  // SVG and unknown types included
  if (probe->frameCount <= 0) throw Failure(Failure::Kind::corrupt);
  int examined = std::min(probe->frameCount, kFramesExamined);
  int64_t total = 0;
  const ui::ImageLimits shown;
  for (int i = 0; i < examined; ++i) {
    // A default QSize is -1 by -1, so a frame the probe gave no size for fails the next test and
    // counts as corrupt.
    QSize size = i < int(probe->frames.size()) ? probe->frames[size_t(i)] : QSize();
    if (size.width() < 1 || size.height() < 1 || size.width() > kMaxSide ||
        size.height() > kMaxSide) {
      throw Failure(Failure::Kind::corrupt);
    }
    // The pixel limit covers all examined frames together: ten frames of 1000 by 1000 count as
    // 10,000,000. The cast to 64 bits keeps the product from overflowing int.
    total += int64_t(size.width()) * size.height();
    if (total > kMaxPixels) throw Failure(Failure::Kind::tooLarge);
    // A processed picture is drawn as it is, and the panel loads no frame past its limits.
    if (!original && (size.width() > shown.maxDimension || size.height() > shown.maxDimension ||
                      uint64_t(size.width()) * uint64_t(size.height()) > shown.maxFramePixels)) {
      throw Failure(Failure::Kind::tooLarge);
    }
  }
  // Every header has passed before the first pixel is decoded.
  if (!original && !decodeFrames(bytes, *probe, examined)) throw Failure(Failure::Kind::corrupt);
  return *extension;
}

// ---- reading

namespace {

// Checks the values as written, before any clamping could hide a wrong one, and returns them
// unclamped; remap does the clamping later.
json checkedAppearance(const std::string& text) {
  json j = zavo::platform::parse_outside_json(text);  // a parse error keeps its own message
  if (!j.is_object()) throw Failure(Failure::Kind::invalid);
  auto version = j.find("zavoThemeVersion");
  // Both 1 and 1.0 pass; 2, the string "1" and true do not.
  if (version == j.end() || !version->is_number() || version->get<double>() != 1.0) {
    throw Failure(Failure::Kind::invalid);
  }
  // A missing key fails just like one of the wrong type, so each field tested through this is
  // required.
  auto is = [&](const char* key, auto test) {
    auto it = j.find(key);
    return it != j.end() && test(*it);
  };
  if (!is("fontSize", [](const json& v) { return v.is_number(); }) ||
      !is("decorationsEnabled", [](const json& v) { return v.is_boolean(); }) ||
      !is("frameMode", [](const json& v) { return v.is_string(); }) ||
      !is("backgroundImage", [](const json& v) { return v.is_string(); }) ||
      !is("widgetImage", [](const json& v) { return v.is_string(); }) ||
      !is("framePieces", [](const json& v) {
        if (!v.is_object()) return false;
        for (const auto& e : v) {
          if (!e.is_string()) return false;
        }
        return true;
      })) {
    throw Failure(Failure::Kind::invalid);
  }
  // Only a trial that the record can be decoded; the clamped result is dropped.
  if (!AppearanceRecord::standard().decodeClamped(j)) throw Failure(Failure::Kind::invalid);
  for (const char* key : {"frameSliceTop", "frameSliceRight", "frameSliceBottom", "frameSliceLeft"}) {
    auto it = j.find(key);
    if (it == j.end()) continue;
    if (!it->is_number()) throw Failure(Failure::Kind::invalid);
    double v = it->get<double>();
    // A slice may be left out, but one that is present must lie within 0 to 16384, both included.
    // So -1 or 16385 refuses the theme instead of being clamped.
    if (!(v >= 0 && v <= 16384)) throw Failure(Failure::Kind::invalid);
  }
  return j;
}

std::string trimmedText(const std::string& s) { return settings::trimmed(s); }

}  // namespace

namespace {

// One wanted entry of a theme archive.
struct Wanted {
  int64_t limit = 0;
  bool found = false;
  // Recorded rather than thrown, so that the caller decides: read ignores a signature that is too
  // long but fails on an oversized appearance.json. The data is empty whenever this is set.
  bool tooLarge = false;
  std::string data;
};

// One pass over the archive for the wanted names, each read up to its limit and all of them up
// to `total`; an entry past either is marked too large and left. A wanted name that is neither
// a file nor a link, is encrypted, damaged or stands twice makes the archive invalid.
void readWanted(const std::string& zip, std::map<std::string, Wanted>& wanted, int64_t total) {
  std::string why;
  auto reader = ZipReader::openMemory(zip, &why);
  if (!reader) throw Failure(Failure::Kind::invalid);
  ZipReader::Entry e;
  while (reader->next(&e)) {
    auto it = wanted.find(e.name);
    if (it == wanted.end()) continue;
    Wanted& w = it->second;
    const bool link = e.type == ZipReader::Entry::Type::other && !e.link.empty();
    // A second entry with a wanted name is refused, since otherwise the order of entries would
    // decide which content counts.
    if (w.found || (e.type != ZipReader::Entry::Type::file && !link) || e.encrypted ||
        !e.damage.empty()) {
      throw Failure(Failure::Kind::invalid);
    }
    w.found = true;
    if (link) {  // a link reads as its target's text, never as the file it names
      if (int64_t(e.link.size()) > std::min(w.limit, total)) w.tooLarge = true;
      else total -= int64_t((w.data = e.link).size());
      continue;
    }
    // Only entries that fit are charged to total. With 100 bytes in all, a 60-byte entry leaves
    // 40; a 50-byte one is then marked too large and costs nothing, so a later 30-byte entry still
    // fits.
    const int64_t limit = std::min(w.limit, total);
    bool fits = reader->read([&](const char* data, size_t n) {
      if (int64_t(w.data.size() + n) > limit) return !(w.tooLarge = true);
      w.data.append(data, n);
      return true;
    });
    // Tested before fits, because the callback also ends the read by returning false; only a read
    // that failed for another reason means a broken archive.
    if (w.tooLarge) {
      w.data.clear();
      w.data.shrink_to_fit();
    } else if (!fits) {
      throw Failure(Failure::Kind::invalid);
    } else {
      total -= int64_t(w.data.size());
    }
  }
  // The loop also ends when the reader meets an error, so without this check a truncated archive
  // could pass as a complete one.
  if (!reader->error().empty()) throw Failure(Failure::Kind::invalid);
}

// The text of a wanted entry, as a read of it alone would give it.
std::string wantedText(const Wanted& w) {
  if (!w.found) throw Failure(Failure::Kind::invalid);
  if (w.tooLarge) throw Failure(Failure::Kind::tooLarge);
  return w.data;
}

}  // namespace

// Reads and checks an archive wholly in memory and writes nothing to disk, so a refused theme
// leaves no files to clean up.
Contents read(const fs::path& archive) {
  ui::PictureBatch batch;  // the theme's pictures share one guard
  auto bytes = readRegularFileCapped(archive, kArchiveLimit);
  if (!bytes) throw FileError(localizedFormat("无法读取文件“%@”", archive.filename().string()));

  std::map<std::string, Wanted> records = {{"appearance.json", {kAppearanceLimit}},
                                           {"signature.txt", {kSignatureLimit}}};
  readWanted(*bytes, records, INT64_MAX);
  const std::string text = wantedText(records["appearance.json"]);
  json decoded = checkedAppearance(text);

  // The pictures the appearance names, in a second pass once their names are known.
  std::map<std::string, Wanted> pictures;
  // Run for its visits alone: the callback returns each name unchanged and the result is dropped.
  // Names are validated here before they become archive paths.
  remap(decoded, [&](const std::string& name, const std::string&) {
    pictures["skins/" + name].limit = kImageBudget;
    return name;
  });
  readWanted(*bytes, pictures, kImageBudget);
  // Frees the packed archive before the pictures are decoded.
  bytes.reset();

  Contents contents;
  // Keyed by the paths and holding the bytes found in the archive, not the local names, because
  // the package digest is taken over these.
  std::map<std::string, std::string> files = {{"appearance.json", text}};
  int64_t budget = kImageBudget;
  const std::string id = newLowerUUID();
  contents.settings = remap(decoded, [&](const std::string& name, const std::string& role) {
    std::string data = wantedText(pictures["skins/" + name]);
    // The second pass reads a picture once even if two fields name it, but each field makes its
    // own copy and is charged here. Two uses of a 3 MB picture cost 6 MB.
    if (int64_t(data.size()) > budget) throw Failure(Failure::Kind::tooLarge);
    budget -= int64_t(data.size());
    std::string extension = imageExtension(data, role.ends_with("-original"));
    // A background picture in PNG format becomes "01-background-<id>.png". The id is new for each
    // read, so pictures of several themes can share a skins folder.
    std::string local = role + "-" + id + "." + extension;
    files["skins/" + name] = data;
    contents.packageNames[local] = name;
    contents.images[local] = std::move(data);
    return local;
  });

  const json& s = contents.settings;
  if (s.value("widgetPixelated", false)) {
    std::string source = s.value("widgetSource", std::string());
    auto original = contents.images.find(source);
    if (!source.empty() && original != contents.images.end()) {
      // The SVG is made from the original picture, since imageExtension accepts no SVG from an
      // archive. It is stored under the name derived from widgetImage, where referencedImages
      // expects it.
      if (auto svg = SkinImportCore::widgetSvg(original->second, s.value("widgetRemoveBackground", true))) {
        contents.images[svgCompanionName(s.value("widgetImage", std::string()))] = *svg;
      }
    }
  }

  if (auto author = decoded.find("author"); author != decoded.end() && author->is_string()) {
    contents.author = ThemeVerification::sanitizedAuthor(author->get<std::string>());
  }
  // No signature, or one too long: the archive still reads.
  if (const Wanted& sig = records["signature.txt"]; sig.found && !sig.tooLarge && validUtf8(sig.data)) {
    std::string signature = trimmedText(sig.data);
    if (!signature.empty()) contents.signature = signature;
  }
  // The signature is not among files, so adding or removing one leaves the digest as it was.
  contents.packageDigest = ThemeVerification::packageDigest(files);
  contents.rawAppearance = text;
  return contents;
}

// Saves the settings last, when the pictures they name are in place. If anything throws, the
// pictures written so far are removed and the error goes on to the caller; folders that were
// created stay.
void Contents::install(const fs::path& folder, const std::optional<json>& replacement) const {
  ensureDirectory(folder / "skins");
  std::vector<fs::path> written;
  auto undo = [&] {
    std::error_code ec;
    for (const auto& p : written) fs::remove(p, ec);
  };
  try {
    for (const auto& [name, data] : images) {
      fs::path target = folder / "skins" / name;
      writeNewFile(target, data);
      written.push_back(target);
    }
    AppearanceRecord::standard().save(folder, replacement ? *replacement : settings);
  } catch (...) {
    undo();
    throw;
  }
}

void Contents::writePackageRecord(const fs::path& folder) const {
  // snapshot leaves rawAppearance unset, so only contents that came from an archive leave a
  // record.
  if (!rawAppearance) return;
  ensureDirectory(folder / "package");
  writeFileAtomically(folder / "package" / "appearance.json", *rawAppearance);
  writeFileAtomically(folder / "package" / "names.json", json(packageNames).dump());
}

std::string suggestedName(const fs::path& archive) {
  std::string name = ThemeVerification::sanitizedName(archive.stem().string());
  for (const char* noise : {"（Zavo 外观预设与制作教程）", "（Zavo 外观预设）", "(Zavo 外观预设)"}) {
    const std::string n = noise;
    // Each search starts again from the beginning, so a phrase that forms when an erase joins its
    // two halves is removed as well.
    for (size_t at; (at = name.find(n)) != std::string::npos;) name.erase(at, n.size());
  }
  name = trimmedText(name);
  return name.empty() ? localized("未命名外观") : name;
}

// ---- writing

namespace {

struct ReadImage {
  std::string bytes;
  std::string extension;
};

// The budget is shared by all calls for one theme: each picture lowers it, and the remainder caps
// the next read.
ReadImage readImage(const fs::path& from, const std::string& name, const std::string& role,
                    int64_t& budget) {
  auto location = skinURL(from, name);
  if (!location) throw Failure(Failure::Kind::missing);
  std::error_code ec;
  // symlink_status does not follow links, so a symbolic link in skins counts as missing even when
  // it points to a picture.
  if (!fs::is_regular_file(fs::symlink_status(*location, ec)) || ec) {
    throw Failure(Failure::Kind::missing);
  }
  auto bytes = readRegularFileCapped(*location, std::max<int64_t>(budget, 0));
  if (!bytes) throw Failure(Failure::Kind::missing);
  budget -= int64_t(bytes->size());
  std::string extension = imageExtension(*bytes, role.ends_with("-original"));
  return {std::move(*bytes), std::move(extension)};
}

}  // namespace

void exportArchive(const json& appearance, const fs::path& from, const fs::path& to,
                   const std::string& author) {
  WorkFolder work;
  ensureDirectory(work.path / "skins");
  int64_t budget = kImageBudget;
  json s = remap(appearance, [&](const std::string& name, const std::string& role) {
    ReadImage image = readImage(from, name, role, budget);
    // Roles are unique within a theme, so no id is needed here: a frame source in PNG format is
    // packed as "03-frame-original.png".
    std::string name2 = role + "." + image.extension;
    writeNewFile(work.path / "skins" / name2, image.bytes);
    return name2;
  });
  // checkedAppearance refuses an archive without this number.
  s["zavoThemeVersion"] = 1;
  std::string cleanAuthor = trimmedText(author);
  if (!cleanAuthor.empty()) s["author"] = ThemeVerification::prefixGraphemes(cleanAuthor, 40);
  writeNewFile(work.path / "appearance.json", s.dump(2) + "\n");
  // Running inside the work folder gives entries such as "skins/01-background.png", the paths read
  // looks up. -X leaves out extra file attributes.
  run("zip", {"-q", "-X", "-r", "theme.zip", "appearance.json", "skins"}, work.path, kZipOutputLimit);
  auto zipped = readRegularFileCapped(work.path / "theme.zip", kArchiveLimit);
  if (!zipped) throw Failure(Failure::Kind::tooLarge);
  writeFileAtomically(to, *zipped);
}

// Repacks the stored appearance text byte for byte and gives the pictures back their archive
// names, because a digest over rewritten JSON or renamed files would differ.
void exportOriginal(const fs::path& folder, const fs::path& to,
                    const std::optional<std::string>& signature) {
  auto raw = readRegularFileCapped(folder / "package" / "appearance.json", kAppearanceLimit);
  auto namesText = readRegularFileCapped(folder / "package" / "names.json", kAppearanceLimit);
  if (!raw || !namesText) throw FileError(localized("无法读取外观包记录"));
  json names = zavo::platform::parse_outside_json(*namesText);
  if (!names.is_object()) throw Failure(Failure::Kind::invalid);
  for (const auto& v : names) {
    if (!v.is_string()) throw Failure(Failure::Kind::invalid);
  }
  WorkFolder work;
  ensureDirectory(work.path / "skins");
  for (auto it = names.begin(); it != names.end(); ++it) {
    const std::string archiveName = it->get<std::string>();
    bool control = false;
    // The loop variable is unsigned because bytes of UTF-8 text from 0x80 up would be negative in
    // a signed char and so count as below 0x20.
    for (unsigned char c : archiveName) control = control || c < 0x20 || c == 0x7f;
    // These names come from a file on disk and become paths in the work folder, so a slash or ".."
    // must not get through.
    if (archiveName.empty() || archiveName.size() > kNameLimit || archiveName[0] == '.' ||
        archiveName.find("..") != std::string::npos ||
        archiveName.find('/') != std::string::npos || control) {
      throw Failure(Failure::Kind::invalid);
    }
    auto location = skinURL(folder, it.key());
    if (!location) throw Failure(Failure::Kind::invalid);
    auto bytes = readRegularFileCapped(*location, kImageBudget);
    if (!bytes) throw FileError(localizedFormat("无法读取图片“%@”", it.key()));
    writeNewFile(work.path / "skins" / archiveName, *bytes);
  }
  writeNewFile(work.path / "appearance.json", *raw);
  std::vector<std::string> args = {"-q", "-X", "-r", "theme.zip", "appearance.json", "skins"};
  if (signature && !signature->empty()) {
    writeNewFile(work.path / "signature.txt", *signature);
    args.push_back("signature.txt");
  }
  run("zip", args, work.path, kZipOutputLimit);
  auto zipped = readRegularFileCapped(work.path / "theme.zip", int64_t(1) << 40);
  if (!zipped) throw FileError(localized("无法读取外观包"));
  writeFileAtomically(to, *zipped);
}

// Holds the picture bytes in memory, so later changes in the folder do not affect the result.
// Author, signature and package record are left unset.
Contents snapshot(const json& appearance, const fs::path& from) {
  ui::PictureBatch batch;
  Contents contents;
  int64_t budget = kImageBudget;
  const std::string id = newLowerUUID();
  contents.settings = remap(appearance, [&](const std::string& name, const std::string& role) {
    ReadImage image = readImage(from, name, role, budget);
    std::string local = role + "-" + id + "." + image.extension;
    contents.images[local] = std::move(image.bytes);
    return local;
  });
  return contents;
}

json cloneImages(const json& appearance, const fs::path& from, const fs::path& into) {
  ensureDirectory(into / "skins");
  const std::string id = newLowerUUID();
  std::vector<fs::path> copied;
  try {
    json result = remap(appearance, [&](const std::string& name, const std::string& role) {
      auto location = skinURL(from, name);
      std::error_code ec;
      if (!location || !fs::is_regular_file(fs::symlink_status(*location, ec)) || ec) {
        throw Failure(Failure::Kind::missing);
      }
      // Files are copied without being decoded, so the extension comes from the old name: "a.PNG"
      // as frameImage becomes "03-frame-<id>.png".
      std::string extension = fs::path(name).extension().string();
      if (!extension.empty()) extension = extension.substr(1);
      for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
      std::string local = role + "-" + id + (extension.empty() ? "" : "." + extension);
      copyRegularFile(*location, into / "skins" / local);
      copied.push_back(into / "skins" / local);
      return local;
    });
    // The companion is looked up under the old widget name and copied under one derived from the
    // new name. A theme without it is still cloned.
    std::string widget = appearance.is_object() ? appearance.value("widgetImage", std::string()) : "";
    if (!widget.empty()) {
      auto svg = skinURL(from, svgCompanionName(widget));
      std::error_code ec;
      if (svg && fs::is_regular_file(fs::symlink_status(*svg, ec))) {
        fs::path target = into / "skins" / svgCompanionName(result.value("widgetImage", std::string()));
        copyRegularFile(*svg, target);
        copied.push_back(target);
      }
    }
    return result;
  } catch (...) {
    std::error_code ec;
    // The error_code overload does not throw for a failed removal, so the caller receives the
    // first error.
    for (const auto& p : copied) fs::remove(p, ec);
    throw;
  }
}

}  // namespace zavo::settings::ThemeArchiveFormat
