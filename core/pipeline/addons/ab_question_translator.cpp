// "xibuxihuan" gives 喜不喜欢 right after the first librime candidate; the question logic lives in
// the reranking logic's builder.
#include <memory>
#include <string>
#include <vector>

#include "core/logic/ab_question/ab_question.h"
#include "core/pipeline/addons/common.h"
#include "core/pipeline/addons/makers.h"

namespace zavo::addons {
namespace {

// Works only between configure(), which builds the question logic for the host's session, and the
// host's end: host_ is borrowed, question_ is owned.
class AbQuestionTranslator : public pipeline::Translator {
public:
    const char* name() const override { return "ab_question_translator"; }
    void configure(pipeline::ToolHost& host) override {
        host_ = &host;
        question_ = std::make_unique<logic::AbQuestion>(host.session());
        question_->init();
    }
    // Cheap test before the real work: 4 to 30 letters, all a to z, with "bu" or "mei" somewhere.
    // "xibuxihuan" passes with 10 letters; one capital, digit or apostrophe is enough to refuse.
    // Before configure() it refuses everything.
    bool accepts(const pipeline::InputView& in) const override {
        if (!host_ || !question_) return false;
        const std::string_view s = in.input;
        if (s.size() < 4 || s.size() > 30) return false;
        for (char c : s)
            if (c < 'a' || c > 'z') return false;
        return s.find("mei") != std::string_view::npos || s.find("bu") != std::string_view::npos;
    }
    void translate(const pipeline::InputView& in, std::vector<pipeline::Item>& out) override {
        if (!accepts(in) || !host_->first_segment_has_tag("abc")) return;
        for (logic::Cand& c : question_->translate(std::string(in.input), 0, in.input.size())) {
            pipeline::Item item;
            // Moves only the Cand part of the item; the fields Item adds keep their defaults, so
            // the origin has to be set separately.
            static_cast<logic::Cand&>(item) = std::move(c);
            item.origin = pipeline::kOriginTranslator;
            out.push_back(std::move(item));
        }
    }
    int order() const override { return 1; }

private:
    pipeline::ToolHost* host_ = nullptr;
    std::unique_ptr<logic::AbQuestion> question_;
};

}  // namespace

std::unique_ptr<pipeline::Translator> make_ab_question_translator() {
    return std::make_unique<AbQuestionTranslator>();
}

}  // namespace zavo::addons
