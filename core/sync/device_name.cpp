#include "core/sync/device_name.h"

#include <algorithm>

#include <unicode/normalizer2.h>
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

// NFKC with case folding, then what is left invisible goes and spaces collapse.
icu::UnicodeString folded(const icu::UnicodeString& in) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc_cf = icu::Normalizer2::getNFKCCasefoldInstance(status);
    if (U_FAILURE(status)) return {};
    icu::UnicodeString norm = nfkc_cf->normalize(in, status);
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

const USpoofChecker* checker() {
    static USpoofChecker* sc = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* c = uspoof_open(&status);
        return U_SUCCESS(status) ? c : nullptr;
    }();
    return sc;
}

}  // namespace

std::string name_skeleton(const std::string& name) {
    const icu::UnicodeString f = folded(icu::UnicodeString::fromUTF8(name));
    if (f.isEmpty()) return {};
    icu::UnicodeString skeleton = f;
    if (const USpoofChecker* sc = checker()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::UnicodeString out;
        uspoof_getSkeletonUnicodeString(sc, 0, f, out, &status);
        // The skeleton of a lookalike may differ from the original's only in case or form.
        if (U_SUCCESS(status)) skeleton = folded(out);
    }
    std::string utf8;
    skeleton.toUTF8String(utf8);
    return utf8;
}

bool names_look_alike(const std::string& a, const std::string& b) {
    const std::string sa = name_skeleton(a);
    return !sa.empty() && sa == name_skeleton(b);
}

bool valid_device_id(const std::string& id) {
    if (id.size() != 18 || id.compare(0, 2, "zv") != 0) return false;
    return std::all_of(id.begin() + 2, id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string id_shown(const std::string& id) { return valid_device_id(id) ? id.substr(2) : id; }

}  // namespace zavo::input::sync
