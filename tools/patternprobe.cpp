// patternprobe: compiles -E patterns read from standard input, lists them and
// shows where each field of every test string ends.
#include <cstring>
#include <iostream>

#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"

const char usage[] = "no parameters needed";

namespace {

const int linesize = 1024;

// Reads one line of at most linesize - 1 characters, dropping its line feed; a
// longer line is left for the next calls in pieces. False for an empty line
// and at the end of the input.
bool readline(char *line) {
    line[0] = 0;
    std::cin.getline(line, linesize);
    if (std::cin.fail() && !std::cin.eof()) std::cin.clear();
    return line[0] != 0;
}

// The string with "$" just before the byte at mark; the string's own dollars
// are quoted so that the marker stands out.
void showmark(const char *line, Int len, const CHAR *mark) {
    std::cout << "__";
    for (Int i = 0; i < len; i++) {
        if (reinterpret_cast<const CHAR *>(line) + i == mark) std::cout << '$';
        if (line[i] == '$')
            std::cout << "\\$";
        else
            std::cout << line[i];
    }
    if (reinterpret_cast<const CHAR *>(line) + len == mark) std::cout << '$';
    std::cout << "__\n";
}

void teststring(char *line) {
    std::cout << "With string __" << line << "__\n";
    Int len = static_cast<Int>(strlen(line));
    // A line cannot hold a line feed, so "!" stands for one.
    for (Int i = 0; i < len; i++)
        if (line[i] == '!') line[i] = '\n';
    for (Int k = 0; k < nfields; k++) {
        CHAR *mark = findbypattern(reinterpret_cast<CHAR *>(line), len);
        if (!mark)
            std::cout << "No separator found\n";
        else
            showmark(line, len, mark);
    }
}

}  // namespace

int main() {
    catchmemoryfailure();
    initstandardstreams();
    static char line[linesize];
    while (readline(line)) {
        // What was shown so far goes out before a faulty pattern's message.
        std::cout.flush();
        setpattern(line);
        std::cout << "\nTesting: " << line << "\n";
        dumppattern();
        while (readline(line)) teststring(line);
    }
    checkwritten(std::cout);
    return 0;
}
