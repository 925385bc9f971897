/*
 * Makes toneless pinyin for a word by running it through two ICU transliterators, Han to Latin and
 * then mark removal, and splitting the result into syllables. The transliterators are created
 * once, shared by all callers and used under one mutex.
 */
#include "settings/ui/pinyin.h"

#include <unicode/translit.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <memory>
#include <mutex>

namespace zavo::settings::PinyinHelper {

// "lv" passes, while "lü" and "ni hao" fail on the non-ASCII bytes and the space.
bool isPinyinToken(std::string_view token) {
  if (token.empty()) return false;
  for (char c : token) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
  }
  return true;
}

namespace {

struct Transforms {
  std::unique_ptr<icu::Transliterator> toLatin, stripMarks;
  std::mutex mutex;  // transliterators are not safe to share across threads
};

Transforms& transforms() {
  // Made on first use and never deleted, so it stays usable while other statics are destroyed at
  // exit.
  static Transforms* t = [] {
    auto* made = new Transforms;
    UErrorCode status = U_ZERO_ERROR;
    made->toLatin.reset(icu::Transliterator::createInstance("Han-Latin", UTRANS_FORWARD, status));
    // A null pointer marks a transform that could not be created; autoPinyin() tests for it.
    if (U_FAILURE(status)) made->toLatin.reset();
    status = U_ZERO_ERROR;
    made->stripMarks.reset(icu::Transliterator::createInstance(
        "NFD; [:Nonspacing Mark:] Remove; NFC", UTRANS_FORWARD, status));
    if (U_FAILURE(status)) made->stripMarks.reset();
    return made;
  }();
  return *t;
}

}  // namespace

std::string autoPinyin(const std::string& word) {
  icu::UnicodeString text = icu::UnicodeString::fromUTF8(word);
  text.trim();
  // trim() drops only ASCII-range spaces; line breaks and wide spaces go too.
  while (text.length() > 0 && u_isUWhiteSpace(text.char32At(0)))
    text.remove(0, U16_LENGTH(text.char32At(0)));
  while (text.length() > 0 && u_isUWhiteSpace(text.char32At(text.length() - 1)))
    text.truncate(text.moveIndex32(text.length(), -1));
  if (text.isEmpty()) return "";

  Transforms& t = transforms();
  std::lock_guard lock(t.mutex);
  if (!t.toLatin) return "";
  t.toLatin->transliterate(text);
  // Has to run before the marks are removed: "lǜ" becomes "lv" here, but mark removal would reduce
  // it to "lu".
  for (UChar32 u : {0x01D6, 0x01D8, 0x01DA, 0x01DC, 0x00FC}) {
    text.findAndReplace(icu::UnicodeString(u), icu::UnicodeString(u'v'));
  }
  if (t.stripMarks) t.stripMarks->transliterate(text);
  text.toLower();

  std::string out, piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
    piece.clear();
  };
  // Anything that is not a letter ends the current syllable and is dropped, so "a1b" gives "a b"
  // and repeated separators never produce double spaces.
  for (int32_t i = 0; i < text.length();) {
    UChar32 c = text.char32At(i);
    i += U16_LENGTH(c);
    if (u_isalpha(c)) {
      icu::UnicodeString(c).toUTF8String(piece);
    } else {
      flush();
    }
  }
  flush();
  return out;
}

}  // namespace zavo::settings::PinyinHelper
