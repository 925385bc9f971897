/*
 * Words an age in seconds by choosing the largest unit it fills, rounding down and leaving the
 * phrase to ICU in the application's locale.
 */
#include "settings/sync/relative_time.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <QLocale>
#include <cmath>
#include <memory>

namespace zavo::settings {

std::string relativeTimeText(double secondsAgo) {
  const double a = std::fabs(secondsAgo);
  URelativeDateTimeUnit unit;
  double amount;
  // Bounds are exclusive: 3599 is 59 minutes, 3600 is 1 hour. A month counts as 30 days, a year as
  // 365.
  if (a < 60) {
    unit = UDAT_REL_UNIT_SECOND, amount = a;
  } else if (a < 3600) {
    unit = UDAT_REL_UNIT_MINUTE, amount = a / 60;
  } else if (a < 86400) {
    unit = UDAT_REL_UNIT_HOUR, amount = a / 3600;
  } else if (a < 7 * 86400) {
    unit = UDAT_REL_UNIT_DAY, amount = a / 86400;
  } else if (a < 30 * 86400) {
    unit = UDAT_REL_UNIT_WEEK, amount = a / (7 * 86400);
  } else if (a < 365 * 86400) {
    unit = UDAT_REL_UNIT_MONTH, amount = a / (30 * 86400);
  } else {
    unit = UDAT_REL_UNIT_YEAR, amount = a / (365 * 86400);
  }
  // Rounded down before the sign is set: 119 seconds ago is 1.98, then 1, then -1. Flooring -1.98
  // would give two minutes.
  amount = std::floor(amount);
  if (secondsAgo > 0) amount = -amount;  // the past is a negative offset
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale locale(QLocale().name().toStdString().c_str());
  // The C locale names no language to write in, so Chinese stands in.
  if (QLocale().language() == QLocale::C) locale = icu::Locale("zh_CN");
  icu::RelativeDateTimeFormatter formatter(locale, status);
  if (U_FAILURE(status)) return {};
  icu::UnicodeString out;
  formatter.formatNumeric(amount, unit, out, status);
  if (U_FAILURE(status)) return {};
  std::string text;
  out.toUTF8String(text);
  return text;
}

}  // namespace zavo::settings
