// The help renderer on lines of growing length made of marks that never
// pair, or of brackets that nest: the time per character must stay flat
// (a linear renderer), whatever the length.
#include "InlineMarkdown.h"

#include <QString>
#include <benchmark/benchmark.h>

namespace {
QString line(int kind, qsizetype length)
{
    switch (kind) {
    case 0: return QStringLiteral("*a ").repeated(length / 3);          // openers without closers
    case 1: return QStringLiteral("_").repeated(length);                // one run of marks
    case 2: return QString(length / 5, u'[') + QStringLiteral("x") + QStringLiteral("](u)").repeated(length / 5);
    case 3: return QStringLiteral("[a](").repeated(length / 4);         // addresses that never end
    default: return QStringLiteral("*_`<a:").repeated(length / 6);      // a mixture
    }
}

void BM_InlineMarkdown(benchmark::State& state)
{
    const QString text = line(int(state.range(0)), state.range(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(InlineMarkdown::toHtml(text));
    state.SetItemsProcessed(state.iterations() * text.size());
}
} // namespace

BENCHMARK(BM_InlineMarkdown)->ArgsProduct({{0, 1, 2, 3, 4}, {4'000, 16'000, 64'000}})->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
