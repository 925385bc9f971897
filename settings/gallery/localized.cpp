/*
 * Looks a key up in the "Localizable" translation context, falling back to the key itself, and
 * replaces the first placeholder; a text without "%@" or "%lld" comes back unchanged, with the
 * value dropped.
 */
#include "settings/gallery/localized.h"

#include <QCoreApplication>

namespace zavo::settings {

std::string localized(const char* key) {
  return QCoreApplication::translate("Localizable", key).toStdString();
}

std::string localizedFormat(const char* key, const std::string& value) {
  std::string text = localized(key);
  if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, value);
  return text;
}

std::string localizedFormat(const char* key, long long value) {
  std::string text = localized(key);
  if (auto at = text.find("%lld"); at != std::string::npos) text.replace(at, 4, std::to_string(value));
  return text;
}

}  // namespace zavo::settings
