// The first page of a long menu against the whole menu: the pipeline must pull lazily, so the
// ratio of the two grows with the menu's length.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/pipeline/pipeline.h"

namespace {

using namespace zavo::pipeline;

// Times Pipeline::fill over generated candidates, asking either for nine or for as many as there
// are. CountingSource makes an item only when next() is called, so candidates the pipeline does
// not pull cost nothing. run() sets up one pipeline with two pass-through filters and a translator
// that adds a single item, then hands it a new source through begin() before each fill().
class CountingSource : public Source {
public:
    explicit CountingSource(size_t n) : n_(n) {}
    bool next(Item& item) override {
        if (i_ >= n_) return false;
        item.text = "候选" + std::to_string(i_);
        item.index = static_cast<int32_t>(i_++);
        return true;
    }

private:
    size_t n_;
    size_t i_ = 0;
};

class PassFilter : public Filter {
public:
    const char* name() const override { return "pass"; }
    void push(Item&& item, Sink& out) override { out.push(std::move(item)); }
};

class OneTranslator : public Translator {
public:
    const char* name() const override { return "one"; }
    bool accepts(const InputView&) const override { return true; }
    void translate(const InputView&, std::vector<Item>& out) override {
        Item item;
        item.text = "= 42";
        item.origin = kOriginTranslator;
        out.push_back(std::move(item));
    }
    int order() const override { return 1; }
};

void run(benchmark::State& state, size_t ask) {
    Pipeline p;
    p.filters.push_back(std::make_unique<PassFilter>());
    p.filters.push_back(std::make_unique<PassFilter>());
    p.translators.push_back(std::make_unique<OneTranslator>());
    const InputView view{"ni hao", "nihao", 1};
    for (auto _ : state) {
        // next() moves i_ forward for good, so a drained source cannot serve another round. The
        // pipeline gets only its address, so it must outlive the fill() below.
        CountingSource menu(static_cast<size_t>(state.range(0)));
        p.begin(view, &menu);
        benchmark::DoNotOptimize(p.fill(ask));
    }
}

void BM_FirstPage(benchmark::State& state) { run(state, 9); }
void BM_WholeMenu(benchmark::State& state) { run(state, SIZE_MAX); }

BENCHMARK(BM_FirstPage)->Arg(100)->Arg(5000);
BENCHMARK(BM_WholeMenu)->Arg(100)->Arg(5000);

}  // namespace

BENCHMARK_MAIN();
