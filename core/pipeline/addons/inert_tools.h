#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/pipeline/addons/common.h"
#include "core/pipeline/tools.h"

namespace zavo::addons {

// Stand-ins for add-ons whose behaviour is not built yet. They keep their factory name and name
// space and take part in nothing: the filter is never active, the translator accepts no input,
// the processor hands every key on.
class InertFilter : public pipeline::Filter, public NameSpaced {
public:
    InertFilter(std::string name, std::string_view name_space)
        : NameSpaced(name_space, {}), name_(std::move(name)) {}
    const char* name() const override { return name_.c_str(); }
    bool active(const pipeline::InputView&) override { return false; }
    void push(pipeline::Item&& item, pipeline::Sink& out) override { out.push(std::move(item)); }

private:
    std::string name_;
};

class InertTranslator : public pipeline::Translator, public NameSpaced {
public:
    InertTranslator(std::string name, std::string_view name_space)
        : NameSpaced(name_space, {}), name_(std::move(name)) {}
    const char* name() const override { return name_.c_str(); }
    bool accepts(const pipeline::InputView&) const override { return false; }
    void translate(const pipeline::InputView&, std::vector<pipeline::Item>&) override {}

private:
    std::string name_;
};

class InertProcessor : public pipeline::Processor {
public:
    explicit InertProcessor(std::string name) : name_(std::move(name)) {}
    const char* name() const override { return name_.c_str(); }
    int process(const pipeline::KeyEvent&, const pipeline::InputView&,
                pipeline::ToolHost&) override {
        return kNoop;
    }

private:
    std::string name_;
};

}  // namespace zavo::addons
