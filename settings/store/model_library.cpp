/*
 * Turns the "selection" file into the paths of the model files in use. A missing file means the
 * legacy model in the user data folder, a valid managed name means a folder of the library, and
 * any other text means no model at all. The paths are composed without checking that the files
 * exist; fileSize() can tell.
 */
#include "settings/store/model_library.h"

#include <QRegularExpression>
#include <QString>

#include "settings/store/settings_bridge.h"

namespace zavo::settings {
namespace fs = std::filesystem;

std::optional<int64_t> ModelLibrary::Files::fileSize(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  if (ec || !fs::is_regular_file(real, ec)) return std::nullopt;
  auto size = fs::file_size(real, ec);
  if (ec) return std::nullopt;
  return static_cast<int64_t>(size);
}

ModelLibrary::Selection ModelLibrary::selection() const {
  // What stands there as no regular file is set aside and read as no selection.
  const auto bytes = readUserFile(libraryDir() / "selection", kMaxSelectionBytes);
  if (!bytes) return {Kind::legacy, {}};
  QString text = QString::fromUtf8(*bytes);
  // Strips line breaks at both ends but no spaces, so "legacy\n" is legacy while "legacy " ends up
  // disabled.
  static const QRegularExpression edges(
      QStringLiteral("^[\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}]+|[\\n\\x0B\\f\\r\\x{85}\\x{2028}\\x{2029}]+$"));
  text.remove(edges);
  if (text == QLatin1String("legacy")) return {Kind::legacy, {}};
  // The name becomes a folder name below libraryDir(), and the pattern admits no slash or dot that
  // could lead elsewhere. It needs a hyphen and 40 lowercase hex digits at the end.
  static const QRegularExpression managed(QStringLiteral("^[A-Za-z0-9_-]+-[0-9a-f]{40}$"));
  if (managed.match(text).hasMatch()) return {Kind::managed, text.toStdString()};
  return {Kind::disabled, {}};
}

std::optional<ModelLibrary::Files> ModelLibrary::selectedFiles() const {
  Selection s = selection();
  switch (s.kind) {
    case Kind::legacy:
      return Files{userDataDir / "zavo.gguf", userDataDir / "zavo.vocab.txt"};
    case Kind::managed:
      return Files{libraryDir() / s.name / "zavo.gguf", libraryDir() / s.name / "zavo.vocab.txt"};
    default:
      return std::nullopt;
  }
}

}  // namespace zavo::settings
