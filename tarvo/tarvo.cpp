// tarvo: sorts the records of one input into one output. main reads the
// command line, opens and checks the files, sorts (runflow.h) and closes.
#include <iostream>
#include <string>

#include "compare/compare.h"
#include "lib/lib.h"
#include "platform/stream.h"
#include "search/search.h"
#include "platform/files.h"
#include "tarvo/intermediate.h"
#include "tarvo/options.h"
#include "tarvo/runflow.h"
#include "tarvo/userfiles.h"

using std::cerr;

extern const char usage[];
const char usage[] =
    "\nUsage:\n TARVO [-{H|?|R|B}] [-{I|L|N|S}] [-{C|F|E} SEP] [-O COL] [-M SPEC] [IN [OUT]]\n";

namespace {

// A run holds at most heapsize buffers of normalbufsize bytes, and one file
// at most fifosize - 1 runs.
const Offset largestinput = Offset(fifosize - 1) * heapsize * normalbufsize;

// An input whose size alone needs more runs than one file can hold would
// fail only after minutes of work.
void refusetoolarge(const InStream &in, const char *name) {
    if (regularsize(in.fd()) > largestinput)
        cerr << "Input file too big to sort in " << fifosize - 1 << " runs : " << name << amen;
}

void refuseoutput(const char *name) {
    cerr << "Output file is an intermediate file : " << name << amen;
}

// The checks look at the file the name reaches through every link: a link
// to another directory's intermediate file is that file, and a dangling link
// to one would make it. A refusal after the open takes away a file that the
// open made: a refused run leaves everything as it was.
void openoutput(OutStream &out, const char *name) {
    std::string reached = reachedname(name);
    if (isintermediatename(reached.c_str())) refuseoutput(name);
    bool existed = nameexists(name);
    if (!out.open(name, binaryfile)) cerr << "Could not create output file : " << name << amen;
    if (isintermediate(out.fd())) {
        if (!existed && isfileat(out.fd(), reached.c_str())) deletefile(reached.c_str());
        refuseoutput(name);
    }
}

}  // namespace

int main(int argc, char **argv) {
    catchmemoryfailure();
    initstandardstreams();
    catchsignals();
    installdefaultcomparator();
    const char *inname;
    const char *outname;
    readcommandline(argc, argv, &inname, &outname);
    checkcommandline(inname, outname);

    InStream infile;
    OutStream outfile;
    std::istream *in = &std::cin;
    std::ostream *out = &std::cout;
    if (inname) {
        if (!infile.open(inname, binaryfile)) cerr << "Could not open input file : " << inname << amen;
        if (isintermediate(infile.fd()))
            cerr << "Input file is an intermediate file : " << inname << amen;
        refusetoolarge(infile, inname);
        in = &infile;
    } else if (isintermediate(0)) {
        cerr << "Input file is an intermediate file : " << "standard input" << amen;
    }
    if (outname) {
        openoutput(outfile, outname);
        out = &outfile;
    } else if (isintermediate(1)) {
        cerr << "Output file is an intermediate file : " << "standard output" << amen;
    }
    if (outname) nameoutput(outname);
    lockinput(inname ? infile.fd() : 0, inname ? inname : "standard input");
    runsort(in, out);
    if (inname) infile.close();
    if (outname) {
        outfile.close();
        if (!outfile.good()) writefailed(outfile);
        fixoutputsize(outname, binaryfile);
    }
    endfinalwrite();
    exit(0);
}
