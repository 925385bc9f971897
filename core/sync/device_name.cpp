#include "core/sync/device_name.h"

#include <algorithm>

#include <unicode/normalizer2.h>
#include <unicode/ubidi.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

namespace zavo::input::sync {
namespace {

bool invisible(UChar32 c) {
    const std::int8_t type = u_charType(c);
    return type == U_FORMAT_CHAR || type == U_CONTROL_CHAR || type == U_UNASSIGNED ||
           type == U_PRIVATE_USE_CHAR || type == U_SURROGATE ||
           u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) ||
           u_hasBinaryProperty(c, UCHAR_VARIATION_SELECTOR);
}

bool space(UChar32 c) {
    return u_isUWhiteSpace(c) || u_charType(c) == U_SPACE_SEPARATOR || c == 0x3164 || c == 0x115F ||
           c == 0x1160 || c == 0xFFA0 || c == 0x2800;
}

// NFKC (with case folding when asked), then what is left invisible goes and spaces collapse.
icu::UnicodeString folded(const icu::UnicodeString& in, bool fold_case) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* norm2 = fold_case ? icu::Normalizer2::getNFKCCasefoldInstance(status)
                                              : icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString norm = norm2->normalize(in, status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString out;
    bool pending_space = false;
    for (std::int32_t i = 0; i < norm.length(); i = norm.moveIndex32(i, 1)) {
        const UChar32 c = norm.char32At(i);
        if (space(c)) {
            pending_space = !out.isEmpty();
            continue;
        }
        if (invisible(c)) continue;
        if (pending_space) out.append(UChar32(' '));
        pending_space = false;
        out.append(c);
    }
    return out;
}

// The name in the order it is shown on a left-to-right line, its direction controls gone: an
// override makes stored text read backwards.
icu::UnicodeString as_shown(const icu::UnicodeString& in) {
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(in.length(), 0, &status);
    if (U_FAILURE(status)) return in;
    icu::UnicodeString out;
    ubidi_setPara(bidi, in.getBuffer(), in.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    if (U_SUCCESS(status)) {
        const std::int32_t cap = in.length() + 1;
        UChar* buf = out.getBuffer(cap);
        const std::int32_t n = ubidi_writeReordered(
            bidi, buf, cap, UBIDI_DO_MIRRORING | UBIDI_REMOVE_BIDI_CONTROLS, &status);
        out.releaseBuffer(U_SUCCESS(status) ? n : 0);
    }
    ubidi_close(bidi);
    return U_SUCCESS(status) ? out : in;
}

const USpoofChecker* checker() {
    static USpoofChecker* sc = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* c = uspoof_open(&status);
        return U_SUCCESS(status) ? c : nullptr;
    }();
    return sc;
}

// The confusable skeleton, folded, of the name as shown. With `capitals_first` the skeleton is
// also taken before case folding, which would turn a Greek or Cyrillic capital into a lower-case
// letter unlike any Latin one; without it Latin capitals match their own lower case.
std::string skeleton_key(const std::string& name, bool capitals_first) {
    icu::UnicodeString f = folded(as_shown(icu::UnicodeString::fromUTF8(name)), !capitals_first);
    if (f.isEmpty()) return {};
    const USpoofChecker* sc = checker();
    auto skeleton_of = [sc](const icu::UnicodeString& text) {
        if (!sc) return text;
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString out;
        uspoof_getSkeletonUnicodeString(sc, 0, text, out, &status);
        return U_SUCCESS(status) ? out : text;
    };
    if (capitals_first) f = folded(skeleton_of(f), true);
    // The skeleton of a lookalike may differ from the original's only in case or form.
    const icu::UnicodeString skeleton = folded(skeleton_of(f), true);
    std::string utf8;
    skeleton.toUTF8String(utf8);
    return utf8;
}

}  // namespace

std::string name_skeleton(const std::string& name) { return skeleton_key(name, false); }

bool names_look_alike(const std::string& a, const std::string& b) {
    const std::string sa = name_skeleton(a);
    if (sa.empty()) return false;
    if (sa == name_skeleton(b)) return true;
    const std::string ca = skeleton_key(a, true);
    return !ca.empty() && ca == skeleton_key(b, true);
}

bool valid_device_id(const std::string& id) {
    if (id.size() != 18 || id.compare(0, 2, "zv") != 0) return false;
    return std::all_of(id.begin() + 2, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string id_shown(const std::string& id) { return valid_device_id(id) ? id.substr(2) : id; }

}  // namespace zavo::input::sync
