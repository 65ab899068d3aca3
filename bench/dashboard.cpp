// One dashboard tick (bench/DashboardTick.h) in two themes.
#include "DashboardTick.h"

namespace {
BENCHMARK(DashboardTick)->Arg(int(ThemeID::futuristic))->Arg(int(ThemeID::techHeavy))->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
