// The command line of tarvo: its words, the option table and the help banner.
#ifndef TARVO_TARVO_OPTIONS_H
#define TARVO_TARVO_OPTIONS_H

// Binary mode for the files named on the command line (-B, -F).
extern bool binaryfile;
// For unit tests and fuzz targets, which read many command lines in one
// process: binary mode off, as the program starts.
void resetoptions();

// Applies one option: letter upper-cased, argument null when there is none.
// May end the process (help, fatal errors).
void setoption(char letter, const char *argument);

// The help banner, on standard output.
void printhelp();

// True when word introduces an option rather than naming a file. A word that
// begins with "/" and holds a second "/" is a path.
bool isoption(const char *word);

// Reads the words of argv (after the program name) left to right, applying
// each option as it is met; the file names go to *inname and *outname (null
// when absent). Fatal on a third file name.
void readcommandline(int argc, char **argv, const char **inname, const char **outname);

// The checks made once the whole command line is read, before any file is
// opened: every key's field lies in the record description, and -F names both
// files. Fatal when one fails.
void checkcommandline(const char *inname, const char *outname);

#endif
