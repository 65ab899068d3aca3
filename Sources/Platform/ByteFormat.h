#pragma once
#include <QString>
#include <cstdint>

// The system byte-count format. File style counts in 1000s (disk and network
// totals), memory style in 1024s. Units bytes, KB, MB, GB, TB, PB; 0 fraction
// digits for bytes and KB, 1 for MB, 2 from GB up, trailing zeros dropped;
// 0 is "Zero KB", 1 is "1 byte".
enum class ByteStyle { File, Memory };
QString formatBytes(std::int64_t bytes, ByteStyle style);
inline QString formatFileBytes(std::int64_t b) { return formatBytes(b, ByteStyle::File); }
inline QString formatMemoryBytes(std::int64_t b) { return formatBytes(b, ByteStyle::Memory); }
