// The command line: words to options and file names, the option table that
// calls the setters of the other modules, and the help banner.
#include "tarvo/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "compare/compare.h"
#include "lib/lib.h"
#include "search/search.h"

using std::cerr;

// Set by -B and -F alike; no option clears it, so it stays on whatever follows on the command
// line.
bool binaryfile = false;

// Resets this flag alone: what the setters called from setoption have installed elsewhere is not
// touched here.
void resetoptions() { binaryfile = false; }

namespace {

// Options that take no argument; any further characters of the word are ignored.
const char noargument[] = "BILNRS";

// One element a line, without its newline, which printhelp adds; the loop there takes the array's
// own length, so lines can be added freely.
const char *const banner[] = {
    "                 TARVO: BRELLIX UTILITY",
    "                       VERSION: 0.2",
    "              SORTS TEXT AND BINARY FILES OF ANY SIZE",
    "                 BY FIELDS, KEYS AND ORDERINGS",
    "                      SEE TARVO.TXT",
    "",
    " TARVO [-{H|?|R|B}] [-{I|L|N|S}] [-{C|F|E} SEP] [-O COL] [-M SPEC] [IN [OUT]]",
    " sorts lines from IN-file to OUT-file",
    " If OUT is missing, sorts to standard out;",
    " If IN is also missing, sorts from standard in to standard out.",
    " Options are case insensitive. No redirection is possible for binary files.",
    " Options :",
    "      -H -? this help    -B binary file     -R reverse sorting",
    "      -S normal sort, ASCII values ordering (default)",
    "      -I normal sort, but ignore case",
    "      -L use lexicographical ordering: compatible with SORT.EXE",
    "      -N use numeric ordering: ignore non-digits",
    "      -O COL start comparison at offset COL: compatible with SORT.EXE",
    "      -C SEP is a character separator, no fields, text file",
    "      -F SEP gives the field lengths, binary",
    "      -E SEP define fields by a regular expression, text file",
    "      -M SPEC multiple sorting, each field treated separately",
};

// Only a null argument is refused: an empty word given after the option, as in -C "", gets through
// to the setter.
void requireargument(char letter, const char *argument) {
    if (!argument) cerr << "Specify argument for option " << letter << amen;
}

}  // namespace

void printhelp() {
    for (const char *line : banner) std::cout << line << "\n";
}

// Each option acts at once, so the order of the words is the order of the setter calls, and -H
// ends the process before any later word is read.
void setoption(char letter, const char *argument) {
    switch (letter) {
        case 'H':
        case '?':
            printhelp();
            // Checked before the process ends, so that a banner that could not be written does not
            // pass for success.
            checkwritten(std::cout);
            endprogram(0);
        case 'B': binaryfile = true; break;
        case 'C':
            requireargument(letter, argument);
            setseparator(argument);
            break;
        case 'E':
            requireargument(letter, argument);
            setpattern(argument);
            break;
        case 'F':
            requireargument(letter, argument);
            binaryfile = true;
            setfieldlengths(argument);
            break;
        case 'I': installignorecase(); break;
        case 'L': installcollating(); break;
        case 'M':
            requireargument(letter, argument);
            installmultiple(argument);
            break;
        case 'N': installnumeric(); break;
        case 'O':
            requireargument(letter, argument);
            installcolumn(argument);
            break;
        case 'R': installreverse(); break;
        case 'S': installascii(); break;
        // A lone "-" or "/" ends here too, with letter 0.
        default: cerr << "Wrong option" << amen;
    }
}

// "/R" is an option and "/data/in" a path, but "/data" counts as an option, its letter D. An empty
// word is a file name.
bool isoption(const char *word) {
    if (word[0] == '-') return true;
    if (word[0] != '/') return false;
    return strchr(word + 1, '/') == nullptr;
}

void readcommandline(int argc, char **argv, const char **inname, const char **outname) {
    int nfiles = 0;
    *inname = *outname = nullptr;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (!isoption(word)) {
            if (nfiles == 2) cerr << "Too many file spec's : " << word << amen;
            (nfiles++ == 0 ? *inname : *outname) = word;
            continue;
        }
        // The cast matters where char is signed: toupper is undefined for negative values other
        // than EOF.
        char letter = char(toupper(static_cast<unsigned char>(word[1])));
        const char *argument = nullptr;
        // A lone "-" or "/" has no letter and takes no argument.
        if (letter != 0 && !strchr(noargument, letter)) {
            // "-O5" and "-O 5" both give "5". The next word is taken whatever it looks like, so
            // "-C -R" makes "-R" the separator, and ++i keeps the loop from reading it again. The
            // test of letter above also guards word[2], which lies past the end of a lone "-".
            if (word[2] != 0)
                argument = word + 2;
            else if (i + 1 < argc)
                argument = argv[++i];
        }
        setoption(letter, argument);
    }
}

void checkcommandline(const char *inname, const char *outname) {
    // Waits for the whole line, since -M may stand before the option that describes the fields.
    checkkeyfields(nfields);
    // Fixed-length records are binary: text mode would change their bytes.
    if (finder != findbylengths) return;
    const char message[] = "No redirection is possible for binary files : ";
    // Reached by way of finder, not binaryfile: the flag that -B sets does not by itself demand
    // file names.
    if (!inname) cerr << message << "standard input" << amen;
    if (!outname) cerr << message << "standard output" << amen;
}
