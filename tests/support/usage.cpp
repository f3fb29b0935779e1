// The usage text that amen writes in the unit tests.
extern const char usage[];
const char usage[] = "\nUsage:\n test\n";
