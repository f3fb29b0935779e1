// Writes every byte value that can stand alone on a text line, one per line,
// as a test input on which each ordering of the sort can be observed.
#include <iostream>

#include "platform/stream.h"

int main() {
    initstandardstreams();
    for (int v = 0; v < 256; v++) {
        // 0 ends a C string, 10 and 13 make line ends, 26 ends text-mode data.
        if (v == 0 || v == 10 || v == 13 || v == 26) continue;
        std::cout.put(static_cast<char>(v));
        std::cout.put('\n');
    }
    std::cout.flush();
    if (!std::cout.good()) {
        std::cerr << "Write error, probably disk full\n";
        return 1;
    }
    return 0;
}
