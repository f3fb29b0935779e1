// Lines of test input: random generation, joining and splitting, and the
// reference orderings that the sorts are checked against.
#ifndef TARVO_TESTS_SUPPORT_LINES_H
#define TARVO_TESTS_SUPPORT_LINES_H

#include <functional>
#include <string>
#include <vector>

typedef std::vector<std::string> Lines;
typedef std::function<bool(const std::string &, const std::string &)> Less;

// Lines of random length below maxlen (separator included) whose bytes are
// drawn from [low, high], never a line feed, until bytes are generated.
Lines randomlines(unsigned seed, size_t bytes, int maxlen = 60, int low = 32, int high = 126);

std::string join(const Lines &lines);
// The lines of s, each with its line feed; a last line without one as it is.
Lines splitlines(const std::string &s);

// Byte-value order of two strings.
bool bytesless(const std::string &a, const std::string &b);
// The lines joined in a stable sort under less.
std::string sorted(Lines lines, const Less &less = bytesless);

#endif
