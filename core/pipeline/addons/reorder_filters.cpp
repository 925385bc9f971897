// Four small reordering and marking filters: long words up to a position, English words down when
// the code is itself English, single symbols first for "v" plus one key, and a badge on sentences
// when the grammar model is installed.
#include <algorithm>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/logic/files.h"
#include "core/logic/text.h"
#include "core/pipeline/addons/cold_store.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"
#include "core/pipeline/addons/reorder.h"

namespace zavo::addons {
namespace {

// Views, so the lookup on every input compares without measuring each word first.
constexpr std::string_view kDefaultWords[] = {
    "aid",  "aim",  "air",    "ak",   "and",  "ann",   "ant",   "any",   "as",   "bach",  "bad",
    "bag",  "bail", "bait",   "bam",  "ban",  "band",  "bang",  "bank",  "bans", "bar",   "bash",
    "bat",  "bay",  "bench",  "bend", "benq", "bent",  "benz",  "bib",   "bid",  "bien",  "big",
    "bin",  "bind", "bit",    "biz",  "bob",  "boc",   "bog",   "bop",   "bos",  "bot",   "bow",
    "box",  "boy",  "bt",     "bud",  "buf",  "bug",   "bus",   "bush",  "but",  "buy",   "cab",
    "cad",  "cain", "cam",    "can",  "cans", "cant",  "cap",   "car",   "cash", "cat",   "cd",
    "cef",  "cen",  "cent",   "chad", "chan", "chap",  "char",  "chat",  "chef", "chen",  "cher",
    "chew", "chic", "chin",   "chip", "chit", "cn",    "couch", "coup",  "cs",   "cum",   "cunt",
    "cup",  "cur",  "cut",    "dab",  "dad",  "dag",   "dal",   "dam",   "dash", "day",   "def",
    "del",  "den",  "dent",   "deny", "der",  "dew",   "dial",  "did",   "died", "dies",  "diet",
    "dig",  "dim",  "din",    "dip",  "dir",  "dis",   "dish",  "dit",   "diy",  "dj",    "don",
    "doug", "dub",  "dug",    "dun",  "dunn", "eg",    "end",   "err",   "fab",  "fan",   "fans",
    "faq",  "far",  "fat",    "fax",  "fend", "fob",   "fog",   "for",   "foul", "four",  "fox",
    "fun",  "fur",  "gag",    "gail", "gain", "gal",   "gam",   "gan",   "gang", "gank",  "gaol",
    "gap",  "gas",  "gay",    "ged",  "gel",  "gem",   "gen",   "ger",   "get",  "guam",  "guid",
    "gum",  "gun",  "guns",   "gus",  "gut",  "guy",   "had",   "hail",  "hair", "ham",   "han",
    "hand", "hang", "hank",   "hans", "has",  "hash",  "hat",   "hay",   "heil", "heir",  "hem",
    "hen",  "hep",  "her",    "hex",  "hey",  "hk",    "hour",  "hub",   "hud",  "hug",   "huh",
    "hum",  "hung", "hunk",   "hunt", "hush", "hut",   "jim",   "js",    "jug",  "junk",  "kat",
    "kent", "key",  "lab",    "lad",  "lag",  "laid",  "lam",   "lan",   "land", "lang",  "laos",
    "lap",  "lash", "lat",    "law",  "lax",  "lay",   "led",   "leg",   "len",  "let",   "lex",
    "liam", "liar", "lib",    "lid",  "lied", "lien",  "lies",  "ling",  "link", "linn",  "lip",
    "lit",  "liz",  "lob",    "loch", "log",  "lol",   "lot",   "loud",  "low",  "lug",   "lunch",
    "lund", "lung", "lush",   "lux",  "mac",  "mad",   "mag",   "maid",  "mail", "main",  "man",
    "mann", "many", "map",    "mar",  "mat",  "max",   "may",   "med",   "mel",  "men",   "mend",
    "mens", "ment", "mesh",   "met",  "mic",  "mid",   "mil",   "min",   "mind", "ming",  "mins",
    "mint", "mit",  "mix",    "ml",   "mob",  "moc",   "mod",   "mom",   "mop",  "mos",   "mot",
    "mt",   "much", "mud",    "mug",  "mum",  "my",    "nad",   "nail",  "nan",  "nap",   "nas",
    "nash", "nat",  "nay",    "neil", "net",  "new",   "nib",   "nil",   "nip",  "noun",  "nous",
    "nun",  "nut",  "nvm",    "our",  "out",  "pac",   "pad",   "paid",  "pail", "pain",  "pair",
    "pak",  "pal",  "pam",    "pan",  "pans", "pant",  "pap",   "par",   "pat",  "paw",   "pax",
    "pay",  "pens", "pic",    "pier", "pies", "pig",   "pin",   "pinch", "ping", "pink",  "pins",
    "pint", "pit",  "pix",    "pk",   "pod",  "pop",   "por",   "pos",   "pot",  "pouch", "pour",
    "pow",  "ps",   "pub",    "push", "put",  "ranch", "rand",  "rang",  "rank", "rant",  "red",
    "rent", "rep",  "res",    "ret",  "rex",  "rib",   "rich",  "rid",   "rig",  "rim",   "rip",
    "rub",  "rug",  "ruin",   "rum",  "run",  "runc",  "runs",  "rush",  "sac",  "sad",   "said",
    "sail", "sal",  "sam",    "san",  "sand", "sang",  "sans",  "sap",   "sat",  "saw",   "sax",
    "say",  "sec",  "send",   "sent", "set",  "sew",   "sex",   "sham",  "shaw", "shed",  "shin",
    "ship", "shit", "shut",   "sig",  "sim",  "sin",   "sip",   "sir",   "sis",  "sit",   "six",
    "soul", "soup", "sour",   "sub",  "such", "suit",  "sum",   "sun",   "sung", "suns",  "sup",
    "sur",  "sus",  "tab",    "tad",  "tag",  "tail",  "taj",   "tan",   "tang", "tank",  "tap",
    "tar",  "tax",  "tec",    "tech", "ted",  "tel",   "ten",   "ter",   "tex",  "tic",   "tied",
    "tier", "ties", "tim",    "tin",  "tip",  "tit",   "touch", "tour",  "tout", "tum",   "wag",
    "wail", "wait", "wan",    "wand", "want", "wap",   "war",   "was",   "wash", "wax",   "way",
    "weir", "went", "womens", "won",  "wow",  "yan",   "yang",  "yen",   "yep",  "yes",   "yet",
    "yin",  "your", "yum",    "zach", "zen",  "zip",
};

// Digits count here but not in has_ascii_letter(): the long word filter refuses to promote text
// with either, while the English filter looks at letters alone.
bool has_ascii_alnum(std::string_view s) {
    for (char c : s)
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}
bool has_ascii_letter(std::string_view s) {
    for (char c : s)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return false;
}

// Sends the held items in order of arrival and leaves the list empty for the next input. The
// moved-from items must not be read afterwards, hence the clear.
void emit(std::vector<pipeline::Item>& held, pipeline::Sink& out) {
    for (auto& i : held) out.push(std::move(i));
    held.clear();
}

// Lets the first idx_ - 1 candidates through, then holds the others back while up to count_ longer
// ones pass ahead of them. With idx 4, count 2 and candidate lengths 2, 1, 1, 1, 3, 1, 4 the
// output lengths are 2, 1, 1, 3, 4, 1, 1. Variants stay with the word they belong to and do not
// count as positions.
class LongWordFilter : public pipeline::Filter, public NameSpaced {
public:
    explicit LongWordFilter(std::string_view ns) : NameSpaced(ns, "long_word_filter") {}
    const char* name() const override { return "long_word_filter"; }
    int cap() const override { return 50; }
    void configure(pipeline::ToolHost& host) override {
        const auto& cfg = config_of(host);
        // A negative count becomes 0, which turns the filter off.
        count_ = std::max(0, cfg.get_int(name_space_ + "/count").value_or(2));
        // Positions count from 1, so smaller values are raised to 1.
        idx_ = std::max(1, cfg.get_int(name_space_ + "/idx").value_or(4));
    }
    bool active(const pipeline::InputView&) override { return count_ > 0; }
    void reset(const pipeline::InputView&) override {
        // Negative means that no candidate has been measured yet.
        first_len_ = -1;
        promoted_ = 0;
        decision_ = kNone;
        last_text_.clear();
        last_held_ = kNotHeld;
        position_ = 1;
        pass_ = count_ <= 0;
        finished_ = false;
        held_.clear();
        held_.reserve(52);
    }
    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        if (pass_) {
            out.push(std::move(item));
            return;
        }
        const bool variant = item.origin == pipeline::kOriginWrapped;
        // The decisions are over, but variants of the last decided item may still come and must
        // stay with it. Any other item releases the held ones and switches to pass-through.
        if (finished_) {
            if (variant && pipeline::subject_text(item) == last_text()) {
                follow(std::move(item), out);
                return;
            }
            emit(held_, out);
            pass_ = true;
            out.push(std::move(item));
            return;
        }
        if (variant) {
            // A variant shares the fate of its word if that was the last one decided. Otherwise it
            // is treated by position: passed on before idx_ is reached, held from then on.
            if (decision_ != kNone && pipeline::subject_text(item) == last_text()) {
                follow(std::move(item), out);
            } else if (position_ >= idx_) {
                held_.push_back(std::move(item));
            } else {
                out.push(std::move(item));
            }
            return;
        }
        const int32_t len = logic::utf8_len(item.text);
        // The first candidate that is no variant sets the length that later ones must exceed to be
        // promoted.
        if (first_len_ < 0) first_len_ = len;
        if (position_ < idx_) {
            // position_ stops at idx_, so from there on the choice depends on length and text
            // alone.
            ++position_;
            decision_ = kPassed;
            pass_on(std::move(item), out);
        } else if (len > first_len_ && !has_ascii_alnum(item.text)) {
            // Passing the item on now is the promotion: it overtakes everything waiting in held_.
            decision_ = kPassed;
            ++promoted_;
            pass_on(std::move(item), out);
        } else {
            decision_ = kHeld;
            // Taken before the push, when the size is still the index the new item will get.
            last_held_ = held_.size();
            held_.push_back(std::move(item));
        }
        // Stops when enough long words were promoted, or when 51 items wait, so that a list
        // without long words is not held back to its end.
        if (promoted_ == count_ || held_.size() >= 51) finished_ = true;
    }
    // Fewer long words than count_ may have come by the end; the held items still have to go out.
    void flush(pipeline::Sink& out) override {
        if (pass_) return;
        emit(held_, out);
        pass_ = true;
    }

private:
    enum Decision { kNone, kPassed, kHeld };
    static constexpr size_t kNotHeld = static_cast<size_t>(-1);
    // The text of the last item that was no variant: read in place while that item is held, so
    // only the few passed on are copied.
    std::string_view last_text() const {
        // kNotHeld is the largest size_t, so it fails this test and selects the copied text. The
        // view may point into held_ and must not be kept across a push to it, which can move the
        // items.
        return last_held_ < held_.size() ? std::string_view(held_[last_held_].text)
                                         : std::string_view(last_text_);
    }
    void pass_on(pipeline::Item&& item, pipeline::Sink& out) {
        // The text has to be copied before the item is moved away.
        last_text_ = item.text;
        last_held_ = kNotHeld;
        out.push(std::move(item));
    }
    // Sends a variant the same way as its word: behind it in held_, or straight out after it.
    void follow(pipeline::Item&& item, pipeline::Sink& out) {
        if (decision_ == kHeld) {
            held_.push_back(std::move(item));
        } else {
            out.push(std::move(item));
        }
    }

    int count_ = 2, idx_ = 4;
    int32_t first_len_ = -1;
    int promoted_ = 0, position_ = 1;
    bool pass_ = true, finished_ = false;
    Decision decision_ = kNone;
    std::string last_text_;
    size_t last_held_ = kNotHeld;
    std::vector<pipeline::Item> held_;
};

// When the code is itself a listed English word, holds English candidates back until idx_ - 1
// others have gone out. With the default idx of 2, the candidates "and", 安定, 安 come out as 安定,
// "and", 安. After that release the rest of the input keeps its order.
class ReduceEnglishFilter : public pipeline::Filter, public NameSpaced {
public:
    explicit ReduceEnglishFilter(std::string_view ns) : NameSpaced(ns, "reduce_english_filter") {}
    const char* name() const override { return "reduce_english_filter"; }
    int cap() const override { return 32; }
    void configure(pipeline::ToolHost& host) override {
        const auto& cfg = config_of(host);
        // An idx of 1 leaves the order as it is, since push() then releases after the first item.
        idx_ = std::max(1, cfg.get_int(name_space_ + "/idx").value_or(2));
        words_.clear();
        for (auto& w : cfg.get_list(name_space_ + "/words"))
            if (!w.empty()) words_.insert(w);
        const std::string mode = cfg.get_string(name_space_ + "/mode").value_or("all");
        // Any other value, a misspelled one included, counts as "all".
        mode_ = mode == "none" ? kModeNone : mode == "custom" ? kModeCustom : kModeAll;
    }
    bool active(const pipeline::InputView& in) override { return matches_code(in.input); }
    void reset(const pipeline::InputView& in) override {
        // Decided again here, so push() does not depend on active() having been asked.
        pass_ = !matches_code(in.input);
        shown_ = 0;
        held_.clear();
        held_.reserve(32);
    }
    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        if (pass_) {
            out.push(std::move(item));
            return;
        }
        // Three kinds of candidate are never held: those whose preedit contains a space, those
        // without an ASCII letter, and those of type "user_table". They are also what shown_
        // counts.
        if (item.preedit.find(' ') != std::string::npos || !has_ascii_letter(item.text) ||
            item.type == "user_table") {
            out.push(std::move(item));
            ++shown_;
        } else {
            held_.push_back(std::move(item));
        }
        // Tested after each item, whether shown or held. The limit of 32 releases the held items
        // even if too few others came, and matches the space reserved in reset().
        if (shown_ >= idx_ - 1 || held_.size() >= 32) {
            emit(held_, out);
            pass_ = true;
        }
    }
    void flush(pipeline::Sink& out) override {
        if (pass_) return;
        emit(held_, out);
        pass_ = true;
    }
    // In "all" mode the configured words add to the built-in list; in "custom" mode they stand
    // alone. The comparison is exact, so upper case input does not match a lower case word.
    bool matches_code(std::string_view code) const {
        if (mode_ == kModeNone || code.empty()) return false;
        if (mode_ == kModeAll && is_default_english_word(code)) return true;
        return words_.count(code) > 0;
    }

private:
    enum Mode { kModeAll, kModeCustom, kModeNone };
    int idx_ = 2;
    // The transparent comparator lets matches_code() look up a string_view without building a
    // string.
    std::set<std::string, std::less<>> words_;
    Mode mode_ = kModeAll;
    bool pass_ = true;
    int shown_ = 0;
    std::vector<pipeline::Item> held_;
};

// For input of "v" plus one more key, passes single symbols on at once and holds the other
// candidates until flush(). Both groups keep their own order.
class VFilter : public pipeline::Filter {
public:
    const char* name() const override { return "v_filter"; }
    int cap() const override { return 64; }
    void configure(pipeline::ToolHost&) override { held_.reserve(64); }
    bool active(const pipeline::InputView& in) override { return applies(in); }
    void reset(const pipeline::InputView& in) override {
        on_ = applies(in);
        held_.clear();
    }
    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        // The size test keeps held_ within the 64 places reserved in configure().
        if (!on_ || first_kind(item.text) || held_.size() >= 64) {
            out.push(std::move(item));
        } else {
            held_.push_back(std::move(item));
        }
    }
    // When the filter does not apply, held_ is empty and this sends nothing.
    void flush(pipeline::Sink& out) override { emit(held_, out); }

private:
    static bool applies(const pipeline::InputView& in) {
        return in.input.size() == 2 && in.input[0] == 'v';
    }
    // Tells which candidates go first: those of length 1 by utf8_len(), and two longer forms
    // tested by name, "Vs." and a digit followed by one fixed six-byte sequence.
    static bool first_kind(const std::string& t) {
        if (t == "Vs.") return true;
        // The size test comes first, so the string is known to be exactly the digit and the six
        // bytes compared next.
        if (t.size() == 7 && t[0] >= '0' && t[0] <= '9' &&
            t.compare(1, 6, "\xEF\xB8\x8F\xE2\x83\xA3") == 0)
            return true;
        return logic::utf8_len(t) == 1;
    }
    bool on_ = false;
    std::vector<pipeline::Item> held_;
};

// Appends a badge to the comment of "sentence" candidates if the model file exists in the user
// directory. The order of candidates does not change and nothing is held, so there is no reset()
// or flush().
class ModelBadgeFilter : public pipeline::Filter, public NameSpaced {
public:
    explicit ModelBadgeFilter(std::string_view ns) : NameSpaced(ns, "model_badge_filter") {}
    const char* name() const override { return "model_badge_filter"; }
    void configure(pipeline::ToolHost& host) override {
        const auto& cfg = config_of(host);
        badge_ = cfg.get_string(name_space_ + "/badge").value_or("\xE2\x9D\x96");
        const std::string gram =
            cfg.get_string(name_space_ + "/gram").value_or("wanxiang-lts-zh-hans.gram");
        const std::string dir = host.session().user_dir();
        // The disk is checked once here, not per candidate, so a file added or removed later takes
        // effect at the next configure(). Without a user directory the model counts as not
        // installed.
        installed_ = !dir.empty() && logic::file_exists(join_path(dir, gram));
    }
    bool active(const pipeline::InputView&) override { return installed_; }
    void push(pipeline::Item&& item, pipeline::Sink& out) override {
        // Appended, so a comment the item already carries is kept.
        if (installed_ && item.type == "sentence") item.comment += badge_;
        out.push(std::move(item));
    }

private:
    std::string badge_;
    bool installed_ = false;
};

}  // namespace

size_t default_english_word_count() { return std::size(kDefaultWords); }

// Binary search, which requires kDefaultWords to stay in ascending byte order; a word added out of
// place could be missed, or hide others.
bool is_default_english_word(std::string_view w) {
    auto it =
        std::lower_bound(std::begin(kDefaultWords), std::end(kDefaultWords), w,
                         [](std::string_view a, std::string_view b) { return a < b; });
    // lower_bound() returns the first word not less than w, which need not be equal: "bd" lands on
    // "bench". Past the last word it returns the end, which must not be read.
    return it != std::end(kDefaultWords) && w == *it;
}

std::unique_ptr<pipeline::Filter> make_long_word_filter(std::string_view ns) {
    return std::make_unique<LongWordFilter>(ns);
}
std::unique_ptr<pipeline::Filter> make_reduce_english_filter(std::string_view ns) {
    return std::make_unique<ReduceEnglishFilter>(ns);
}
std::unique_ptr<pipeline::Filter> make_v_filter() { return std::make_unique<VFilter>(); }
std::unique_ptr<pipeline::Filter> make_model_badge_filter(std::string_view ns) {
    return std::make_unique<ModelBadgeFilter>(ns);
}

}  // namespace zavo::addons
