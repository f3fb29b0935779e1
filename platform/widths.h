// The integer widths every program is built on.
//
// The sort was designed for a machine with a 16-bit int and a 32-bit long; the
// names below keep those widths so that wrap-around, limits and formatted
// extraction behave the same here. File offsets are the one exception: they
// are 64-bit so that inputs above 2 GiB sort correctly.
#ifndef TARVO_PLATFORM_WIDTHS_H
#define TARVO_PLATFORM_WIDTHS_H

#include <cstdint>

typedef int16_t Int;    // the design's int
typedef int32_t Long;   // the design's long (memory amounts)
typedef int64_t Offset; // byte offsets in files (run boundaries, write positions)
typedef unsigned char CHAR;

#endif
