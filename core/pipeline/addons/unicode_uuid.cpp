// "U4e2d" gives 中 and the sixteen characters one hex digit further; "uuid" gives a fresh UUID.
#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/logic/text.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

// Returns 0 to 15 for a hex digit in either case, and -1 for anything else; callers test the sign
// to find where the digits end.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

class UnicodeTranslator : public pipeline::Translator {
public:
    const char* name() const override { return "unicode"; }
    void configure(pipeline::ToolHost& host) override {
        prefix_ = pattern_prefix(config_of(host), "recognizer/patterns/unicode", 'U');
    }
    // Needs the prefix and at least two hex digits, so "U4e" passes while "U4" and "Ux1" do not.
    // Characters after those two are not checked here; translate stops at the first that is no hex
    // digit.
    bool accepts(const pipeline::InputView& in) const override {
        return in.input.size() >= 3 && in.input[0] == prefix_ && hex_value(in.input[1]) >= 0 &&
               hex_value(in.input[2]) >= 0;
    }
    void translate(const pipeline::InputView& in, std::vector<pipeline::Item>& out) override {
        if (!accepts(in)) return;
        uint32_t value = 0;
        for (size_t i = 1; i < in.input.size(); ++i) {
            const int d = hex_value(in.input[i]);
            if (d < 0) break;
            // Stops growing once past the last code point, so a long run of digits cannot wrap
            // round to a small valid value. The largest result is 0x10FFFF * 16 + 15, which fits
            // in 32 bits, and it still fails the range test below.
            if (value <= 0x10FFFF) value = value * 16 + static_cast<uint32_t>(d);
        }
        auto add = [&](std::string text, std::string comment) {
            out.push_back(
                generated(std::move(text), in.input.size(), 0, std::move(comment), "unicode"));
        };
        if (value >= 0x110000) {
            add("数值超限！", "");
            return;
        }
        char buf[32];
        std::snprintf(buf, sizeof buf, "U%x", value);
        add(logic::utf8_char(value), buf);
        // One more digit after D80 to DFF would give the surrogates D800 to DFFF, which are not
        // characters. From 0x10000 up, a further digit leaves the range offered below.
        if (value >= 0x10000 || (value >= 0xD80 && value <= 0xDFF)) return;
        // For "U4e2" this follows U+04E2 with U+4E20 to U+4E2F. Noncharacters, the private use
        // area and everything from 0x40000 are left out, so fewer than sixteen may be added.
        for (uint32_t j = 0; j < 16; ++j) {
            const uint32_t cp = value * 16 + j;
            const uint32_t low = cp & 0xFFFF;
            if (low == 0xFFFE || low == 0xFFFF || (cp >= 0xE000 && cp <= 0xF8FF) ||
                (cp >= 0xFDD0 && cp <= 0xFDEF) || cp >= 0x40000)
                continue;
            std::snprintf(buf, sizeof buf, "U%x~%x", value, j);
            add(logic::utf8_char(cp), buf);
        }
    }

private:
    char prefix_ = 'U';
};

// A full state's worth of entropy: one 32-bit seed would let two translators share a stream.
std::mt19937_64 seeded_generator() {
    std::random_device rd("/dev/urandom");
    std::array<uint32_t, 16> words;
    for (auto& w : words) w = rd();
    std::seed_seq seq(words.begin(), words.end());
    return std::mt19937_64(seq);
}

class UuidTranslator : public pipeline::Translator, public NameSpaced {
public:
    explicit UuidTranslator(std::string_view ns)
        : NameSpaced(ns, "uuid"), gen_(seeded_generator()) {}
    const char* name() const override { return "uuid"; }
    void configure(pipeline::ToolHost& host) override {
        trigger_ = config_of(host).get_string(name_space_).value_or("uuid");
    }
    bool accepts(const pipeline::InputView& in) const override {
        // An empty trigger turns the translator off; without the first test it would match empty
        // input.
        return !trigger_.empty() && in.input == trigger_;
    }
    void translate(const pipeline::InputView& in, std::vector<pipeline::Item>& out) override {
        if (!accepts(in)) return;
        uint8_t b[16];
        // Each 64-bit draw fills eight bytes, lowest byte first, and moves the generator on, so a
        // repeated request gets new bytes.
        for (int half = 0; half < 2; ++half) {
            const uint64_t v = gen_();
            for (int i = 0; i < 8; ++i) b[half * 8 + i] = static_cast<uint8_t>(v >> (8 * i));
        }
        // Sets the version nibble to 4 and the top two bits of byte 8 to binary 10, as a random
        // UUID requires: 0xab becomes 0x4b, and 0xff becomes 0xbf. The other 122 bits stay random.
        b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
        b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
        char buf[40];
        std::snprintf(buf, sizeof buf,
                      "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                      b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12],
                      b[13], b[14], b[15]);
        out.push_back(generated(buf, in.input.size(), 100.0));
    }

private:
    std::string trigger_ = "uuid";
    std::mt19937_64 gen_;
};

}  // namespace

std::unique_ptr<pipeline::Translator> make_unicode_translator() {
    return std::make_unique<UnicodeTranslator>();
}
std::unique_ptr<pipeline::Translator> make_uuid_translator(std::string_view ns) {
    return std::make_unique<UuidTranslator>(ns);
}

}  // namespace zavo::addons
