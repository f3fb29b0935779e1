// Writes every byte value that can stand alone on a text line, one per line,
// as a test input on which each ordering of the sort can be observed.
#include <unistd.h>

#include <iostream>
#include <new>

#include "platform/stream.h"

namespace {

// Memory is asked for only at the start, for the streams and their blocks:
// where it is refused, the message goes out as it stands (it needs none,
// and standard error may not be set up yet), and the program ends.
void outofmemory() {
    static const char message[] = "Not enough memory for the program to go on\r\n";
    ssize_t n = write(2, message, sizeof message - 1);
    (void)n;
    _exit(1);
}

}  // namespace

int main() {
    std::set_new_handler(outofmemory);
    initstandardstreams();
    for (int v = 0; v < 256; v++) {
        // 0 ends a C string, 10 and 13 make line ends, 26 ends text-mode data.
        if (v == 0 || v == 10 || v == 13 || v == 26) continue;
        std::cout.put(static_cast<char>(v));
        std::cout.put('\n');
    }
    std::cout.flush();
    if (!std::cout.good()) {
        std::cerr << (pipeclosed(std::cout) ? "Write error, pipe closed by its reader\n"
                                            : "Write error, probably disk full\n");
        return 1;
    }
    return 0;
}
