// Fuzz target: the command line of tarvo. The input is a list of words
// separated by zero bytes, each word copied into a block of its own exact
// size (so that a read past a word is a sanitizer report). The words are read
// as tarvo reads them, with the checks it makes before opening any file. The
// outcome must be a configuration that the sort can use, the help banner
// (status 0), or a fatal error in the system's form (a message, the usage
// text, status 1); never a crash, a consistency check or a change to a word.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "compare/compare.h"
#include "fuzz/harness.h"
#include "search/pattern.h"
#include "tarvo/options.h"
#include "tests/support/state.h"

extern const char usage[];
const char usage[] =
    "\nUsage:\n TARVO [-{H|?|R|B}] [-{I|L|N|S}] [-{C|F|E} SEP] [-O COL] [-M SPEC] [IN [OUT]]\n";

namespace {

const size_t maxwords = 64;

bool isordering(Ordering f) {
    return f == compareascii || f == compareasciifrom || f == compareignorecase ||
           f == comparecollating || f == comparenumeric;
}

void checkconfiguration(const std::vector<char *> &argv, const char *inname,
                        const char *outname) {
    fuzzcheck(nfields >= 1, std::to_string(nfields));
    // An empty -M installs no key: every two records tie.
    fuzzcheck(ncomparators >= 0 && ncomparators <= installedcomparatorssize, "");
    for (Int i = 0; i < ncomparators; i++) {
        const InstalledComparator &key = installedcomparators[i];
        fuzzcheck(isordering(key.compare), "");
        fuzzcheck(key.field >= 0 && key.field < nfields, std::to_string(key.field));
        if (key.compare == comparecollating) fuzzcheck(collatingtable != nullptr, "");
    }
    fuzzcheck(columnoffset >= 0, "");
    if (finder == findbypattern) {
        checkcompiled();
    } else if (finder == findbylengths) {
        fuzzcheck(binaryfile && inname && outname, "");
        fuzzcheck(nfields < fieldsinrecordsize, "");
        for (Int k = 0; k < nfields; k++) fuzzcheck(fieldsinrecord[k] <= fieldsinrecord[k + 1], "");
        fuzzcheck(fieldsinrecord[nfields] >= 1 && fieldsinrecord[nfields] == recordlengthestimate, "");
    } else {
        // A -C after -E or -F keeps their field count.
        fuzzcheck(finder == findchar, "");
    }
    // The names are words of the command line that are not options.
    for (const char *name : {inname, outname}) {
        if (!name) continue;
        bool found = false;
        for (size_t i = 1; i + 1 < argv.size(); i++) found |= argv[i] == name;
        fuzzcheck(found && !isoption(name), name);
    }
    fuzzcheck(!outname || inname, "");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzzhooks();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<std::string> words;
    if (size > 0) words.emplace_back();
    for (size_t i = 0; i < size && words.size() <= maxwords; i++) {
        if (data[i] == 0)
            words.emplace_back();
        else
            words.back() += char(data[i]);
    }
    std::vector<char *> argv;
    argv.push_back(strdup("tarvo"));
    for (const std::string &w : words) {
        char *copy = new char[w.size() + 1];
        memcpy(copy, w.c_str(), w.size() + 1);
        argv.push_back(copy);
    }
    argv.push_back(nullptr);  // as main is given it

    {
        Captured streams;
        installdefaultcomparator();
        const char *inname = nullptr, *outname = nullptr;
        try {
            readcommandline(int(argv.size() - 1), argv.data(), &inname, &outname);
            checkcommandline(inname, outname);
            checkconfiguration(argv, inname, outname);
            fuzzcheck(streams.out().empty() && streams.err().empty(), streams.err());
        } catch (const ProgramEnd &e) {
            if (e.status == 0) {
                fuzzcheck(streams.err().empty(), streams.err());
                fuzzcheck(streams.out().compare(0, 40, "                 TARVO: BRELLIX UTILITY\n") == 0,
                          streams.out());
            } else {
                fuzzcheck(e.status == 1, std::to_string(e.status));
                fuzzcheck(streams.out().empty(), streams.out());
                fuzzcheck(fatalform(streams.err(), usage), streams.err());
            }
        }
    }

    for (size_t i = 1; i + 1 < argv.size(); i++) fuzzcheck(words[i - 1] == argv[i], "a word changed");
    free(argv[0]);
    for (size_t i = 1; i + 1 < argv.size(); i++) delete[] argv[i];
    resetsortstate();
    return 0;
}
