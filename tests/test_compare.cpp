// Keys and orderings: the five orderings on small records, the -O and -M
// parsers with their messages, the order in which setters act, and the
// combined comparison over the key table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>

#include "compare/compare.h"
#include "compare/orderings.h"
#include "lib/lib.h"
#include "tests/support/run.h"

namespace {

// Records laid out one after another in one byte array, as in a sort buffer,
// so that later records lie at higher addresses.
struct Records {
    CHAR bytes[4096];
    Int plens[128][8];
    int used = 0;
    int count = 0;

    Line add(std::initializer_list<std::string> fields) {
        if (count == 128 || fields.size() >= 8 || used + 64 > int(sizeof bytes)) std::abort();
        Int *plen = plens[count++];
        int k = 0;
        int length = 0;
        plen[k++] = 0;
        for (const std::string &f : fields) {
            std::memcpy(bytes + used + length, f.data(), f.size());
            length += static_cast<int>(f.size());
            plen[k++] = static_cast<Int>(length);
        }
        Line line(bytes + used, plen);
        used += length;
        return line;
    }
};

int signof(int v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

class CompareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        columnoffset = 0;
        installdefaultcomparator();
        buildignorecasetable();
        collatingtable = getcollatingtable();
    }
};

struct OrderingCase {
    const char *name;
    Ordering ordering;
    Int offset;
    std::string a, b;
    int expected;
};

TEST_F(CompareTest, SingleFieldOrderings) {
    const OrderingCase cases[] = {
        {"ascii prefix", compareascii, 0, "abc", "abcd", -1},
        {"ascii later byte", compareascii, 0, "abd", "abc", 1},
        {"ascii unsigned", compareascii, 0, "\xe9", "z", 1},
        {"ascii empty", compareascii, 0, "", "", 0},
        {"ascii equal", compareascii, 0, "abc", "abc", 0},
        {"ascii ignores offset", compareascii, 2, "xxb", "yya", -1},
        {"separator is a byte", compareascii, 0, "abc\n", "abc\x01\n", 1},
        {"from: after offset", compareasciifrom, 2, "xxb", "yya", 1},
        {"from: nothing left", compareasciifrom, 2, "ab", "xy", 0},
        {"from: short fields", compareasciifrom, 2, "a", "ab", -1},
        {"from: both empty", compareasciifrom, 2, "", "", 0},
        {"from: no offset", compareasciifrom, 0, "b", "a", 1},
        {"from: unsigned", compareasciifrom, 1, "x\xc9", "xz", 1},
        {"case: folded tie", compareignorecase, 0, "ABC", "abc", 0},
        {"case: bracket first", compareignorecase, 0, "[", "A", -1},
        {"ascii: A first", compareascii, 0, "[", "A", 1},
        {"case: high byte kept", compareignorecase, 0, "\xc9", "\xe9", -1},
        {"case: prefix", compareignorecase, 0, "AB", "abc", -1},
        {"case: offset", compareignorecase, 1, "zA", "Ab", -1},
        {"case: short fields", compareignorecase, 3, "a", "", 1},
        {"num: leading zeros", comparenumeric, 0, "007", "7", 0},
        {"num: more digits", comparenumeric, 0, "10", "9", 1},
        {"num: sign ignored", comparenumeric, 0, "-5", "5", 0},
        {"num: point ignored", comparenumeric, 0, "1.5", "15", 0},
        {"num: letters ignored", comparenumeric, 0, "x9y9", "99", 0},
        {"num: no digit vs zero", comparenumeric, 0, "abc", "0", 0},
        {"num: zero vs empty", comparenumeric, 0, "0", "", 0},
        {"num: shorter first", comparenumeric, 0, "12", "123x", -1},
        {"num: first difference", comparenumeric, 0, "1 9 9", "2 0 0", -1},
        {"num: same count", comparenumeric, 0, "123x", "1234", -1},
        {"num: line end", comparenumeric, 0, "42\n", "42\n", 0},
        {"num: offset", comparenumeric, 2, "9x1", "1x2", -1},
        {"num: short of offset", comparenumeric, 3, "1", "", 0},
    };
    Records r;
    for (const OrderingCase &c : cases) {
        columnoffset = c.offset;
        Line a = r.add({c.a});
        Line b = r.add({c.b});
        EXPECT_EQ(signof(c.ordering(&a, &b, 0)), c.expected) << c.name;
        EXPECT_EQ(signof(c.ordering(&b, &a, 0)), -c.expected) << c.name << " (swapped)";
    }
}

TEST_F(CompareTest, NegativeLengthsKeepTheirOrder) {
    // A field 2 bytes short of the offset sorts before one 1 byte short of it.
    Records r;
    Line two = r.add({""});
    Line one = r.add({"a"});
    columnoffset = 2;
    for (Ordering o : {compareasciifrom, compareignorecase}) {
        EXPECT_LT(o(&two, &one, 0), 0);
        EXPECT_GT(o(&one, &two, 0), 0);
    }
    // The largest offset against a full-length field: the sign must not wrap.
    static CHAR big[32767];
    std::memset(big, '5', sizeof big);
    Int bigplen[2] = {0, 32767};
    Int emptyplen[2] = {0, 0};
    Line full(big, bigplen);
    Line empty(big, emptyplen);
    columnoffset = 32766;
    for (Ordering o : {compareasciifrom, compareignorecase, comparecollating, comparenumeric}) {
        EXPECT_GT(o(&full, &empty, 0), 0);
        EXPECT_LT(o(&empty, &full, 0), 0);
    }
}

// The byte orderings pass words of eight (or four) bytes at once where they
// are equal: at every length up to past two words and a difference at every
// place, in raw bytes or (under -I) only in case, they must give what one
// byte at a time gives.
TEST_F(CompareTest, WordsAtOnceAgreeWithBytesOneByOne) {
    auto byteorder = [](const std::string &a, const std::string &b, const CHAR *table) {
        size_t common = std::min(a.size(), b.size());
        for (size_t i = 0; i < common; i++) {
            int x = CHAR(a[i]), y = CHAR(b[i]);
            if (table) x = table[x], y = table[y];
            if (x != y) return x < y ? -1 : 1;
        }
        return signof(int(a.size()) - int(b.size()));
    };
    std::mt19937 rng(5);
    for (int la = 0; la <= 20; la++) {
        for (int lb = 0; lb <= 20; lb++) {
            for (int at = -1; at < std::min(la, lb); at++) {
                std::string a, b;
                for (int i = 0; i < std::max(la, lb); i++) a += char('a' + rng() % 3);
                b = a.substr(0, size_t(lb));
                a.resize(size_t(la));
                // The byte at at differs: by case alone half the time.
                if (at >= 0) {
                    char c = a[size_t(at)];
                    b[size_t(at)] = rng() % 2 ? char(c - 32) : char('a' + rng() % 3);
                }
                Records r;
                Line x = r.add({a}), y = r.add({b});
                std::string what = "'" + a + "' '" + b + "'";
                EXPECT_EQ(signof(compareascii(&x, &y, 0)), byteorder(a, b, nullptr)) << what;
                EXPECT_EQ(signof(compareasciifrom(&x, &y, 0)), byteorder(a, b, nullptr)) << what;
                EXPECT_EQ(signof(compareignorecase(&x, &y, 0)), byteorder(a, b, ignorecasetable))
                    << what;
            }
        }
    }
}

TEST_F(CompareTest, OrderingsReadOnlyTheirField) {
    Records r;
    Line a = r.add({"b", "10", "x"});
    Line b = r.add({"a", "9", "x"});
    EXPECT_GT(compareascii(&a, &b, 0), 0);
    EXPECT_LT(compareascii(&a, &b, 1), 0);
    EXPECT_GT(comparenumeric(&a, &b, 1), 0);
    EXPECT_EQ(compareascii(&a, &b, 2), 0);
}

TEST_F(CompareTest, CollatingWeightsAndPositionRule) {
    Records r;
    Line lower = r.add({"a"});
    Line upper = r.add({"A"});
    Line b = r.add({"b"});
    Line accented = r.add({"\x82"});  // e acute weighs as E
    Line e = r.add({"E"});
    // Equal weights: the record stored later sorts after, so there is never a tie.
    EXPECT_LT(comparecollating(&lower, &upper, 0), 0);
    EXPECT_GT(comparecollating(&upper, &lower, 0), 0);
    EXPECT_LT(comparecollating(&accented, &e, 0), 0);
    EXPECT_GT(comparecollating(&e, &accented, 0), 0);
    EXPECT_LT(comparecollating(&lower, &lower, 0), 0);
    // Weights, not byte values, decide: 'A' < 'b' < 'E' although 'b' > 'E' as bytes.
    EXPECT_LT(comparecollating(&upper, &b, 0), 0);
    EXPECT_LT(comparecollating(&b, &e, 0), 0);
    EXPECT_GT(compareascii(&b, &e, 0), 0);
    // Only one field exhausted: the length rule, whatever the positions.
    Line abc = r.add({"abc"});
    Line ab = r.add({"AB"});
    EXPECT_GT(comparecollating(&abc, &ab, 0), 0);
    EXPECT_LT(comparecollating(&ab, &abc, 0), 0);
    // Both short of the offset: the position rule again, not the lengths.
    columnoffset = 5;
    EXPECT_LT(comparecollating(&abc, &ab, 0), 0);
    EXPECT_GT(comparecollating(&ab, &abc, 0), 0);
}

// Records that carry the placing of their block stand where it says, not
// where their addresses do: two blocks whose places run against their
// addresses, and one block whose places count down.
TEST_F(CompareTest, CollatingTiesFollowThePlacingsOfTheRecords) {
    Records r;
    Line first = r.add({"x"});
    Line second = r.add({"X"});
    const Placing early = {second.start, 10, false};
    const Placing late = {first.start, 20, false};
    Line a(first.start, first.plen, &late);    // place 20
    Line b(second.start, second.plen, &early);  // place 10
    EXPECT_GT(comparecollating(&a, &b, 0), 0);
    EXPECT_LT(comparecollating(&b, &a, 0), 0);
    const Placing down = {first.start, 100, true};
    Line c(first.start, first.plen, &down);    // place 100
    Line d(second.start, second.plen, &down);  // place 99
    EXPECT_GT(comparecollating(&c, &d, 0), 0);
    EXPECT_LT(comparecollating(&d, &c, 0), 0);
    // Weights still come first.
    Line e = r.add({"y"});
    Line f(e.start, e.plen, &down);
    EXPECT_LT(comparecollating(&c, &f, 0), 0);
}

TEST_F(CompareTest, IgnoreCaseTableFoldsOnlyCapitals) {
    buildignorecasetable();
    // Both ends of the capitals and their neighbours, lower case, the high half.
    const int pinned[][2] = {{'A', 'a'}, {'M', 'm'}, {'Z', 'z'}, {'@', '@'}, {'[', '['},
                             {'a', 'a'}, {'z', 'z'}, {0, 0},     {128, 128}, {142, 142},
                             {255, 255}};
    for (const auto &p : pinned) EXPECT_EQ(ignorecasetable[p[0]], p[1]) << p[0];
}

// The key prefix of a field under -I weighs each of its first eight bytes
// by the table, every byte value in every place (a word of eight is weighed
// at once).
TEST_F(CompareTest, IgnoreCasePrefixesWeighEveryByteAsTheTable) {
    installignorecase();
    for (int v = 0; v < 256; v++) {
        for (int place = 0; place < 8; place++) {
            std::string f = "Mixed-Up";
            f[size_t(place)] = char(v);
            Records r;
            Line a = r.add({f + "tail"});
            uint64_t want = 0;
            for (char c : f) want = want << 8 | ignorecasetable[CHAR(c)];
            ASSERT_EQ(keyprefix(a), want) << "byte " << v << " at " << place;
        }
    }
}

TEST_F(CompareTest, ColumnOption) {
    const struct {
        const char *arg;
        Int offset;
    } cases[] = {{"3", 2},    {"1", 0},  {"010", 7}, {"0x10", 15},    {"0X10", 15},
                 {"5abc", 4}, {" 7", 6}, {"+4", 3},  {"32767", 32766}};
    for (const auto &c : cases) {
        installdefaultcomparator();
        installcolumn(c.arg);
        EXPECT_EQ(columnoffset, c.offset) << c.arg;
        EXPECT_EQ(installedcomparators[0].compare, compareasciifrom) << c.arg;
    }
}

TEST_F(CompareTest, ColumnOptionErrors) {
    const char *tooSmall = "Column specified should be 1 (default) or more: ";
    const char *notNumber = "Want column specified in decimal :";
    EXPECT_FATAL(installcolumn("0"), std::string(tooSmall) + "0");
    EXPECT_FATAL(installcolumn("-2"), std::string(tooSmall) + "-2");
    EXPECT_FATAL(installcolumn("-32768"), std::string(tooSmall) + "-32768");
    EXPECT_FATAL(installcolumn("08"), std::string(tooSmall) + "0");
    EXPECT_FATAL(installcolumn("x"), std::string(notNumber) + "x");
    EXPECT_FATAL(installcolumn(""), std::string(notNumber));
    EXPECT_FATAL(installcolumn("32768"), std::string(notNumber) + "32768");
    EXPECT_FATAL(installcolumn("-40000"), std::string(notNumber) + "-40000");
}

TEST_F(CompareTest, MultipleOption) {
    const struct {
        const char *arg;
        std::initializer_list<InstalledComparator> keys;
    } cases[] = {
        {"1NR0S", {{comparenumeric, true, 1}, {compareascii, false, 0}}},
        {"0s1n", {{compareascii, false, 0}, {comparenumeric, false, 1}}},
        {"0NS", {{compareascii, false, 0}}},
        {"0RI2L", {{compareignorecase, true, 0}, {comparecollating, false, 2}}},
        {"0rr", {{compareascii, true, 0}}},
        {"007n", {{comparenumeric, false, 7}}},
        {"32767S", {{compareascii, false, 32767}}},
        {"", {}},
    };
    for (const auto &c : cases) {
        installdefaultcomparator();
        installmultiple(c.arg);
        ASSERT_EQ(ncomparators, static_cast<Int>(c.keys.size())) << c.arg;
        int i = 0;
        for (const InstalledComparator &k : c.keys) {
            EXPECT_EQ(installedcomparators[i].compare, k.compare) << c.arg << " key " << i;
            EXPECT_EQ(installedcomparators[i].reverse, k.reverse) << c.arg << " key " << i;
            EXPECT_EQ(installedcomparators[i].field, k.field) << c.arg << " key " << i;
            i++;
        }
    }
}

TEST_F(CompareTest, MultipleOptionLimit) {
    std::string fifty;
    for (int i = 0; i < 50; i++) fifty += std::to_string(i % 3) + "N";
    installmultiple(fifty.c_str());
    EXPECT_EQ(ncomparators, 50);
    EXPECT_EQ(installedcomparators[49].field, 1);
    std::string fiftyone = fifty + "0S";
    EXPECT_FATAL(installmultiple(fiftyone.c_str()), "Maximum number of comparisons handled is: 50");
}

TEST_F(CompareTest, MultipleOptionErrors) {
    const struct {
        const char *arg;
        const char *message;
    } cases[] = {
        {"0", "No letter were expected in -M option: "},
        {"0S12", "No letter were expected in -M option: "},
        {"S0", "No digit were expected in -M option: "},
        {"0S,1N", "Invalid letter in -M option: "},
        {"0S 1N", "Invalid letter in -M option: "},
        {"0X", "Invalid letter in -M option: "},
        {"0\xe9", "Invalid letter in -M option: "},
        {"32768S", "Field number too large in -M option: "},
        {"0S99999999999999999999N", "Field number too large in -M option: "},
    };
    for (const auto &c : cases) {
        EXPECT_FATAL(installmultiple(c.arg), std::string(c.message) + c.arg) << c.arg;
    }
}

TEST_F(CompareTest, SettersActOnTheFirstKeyInOrder) {
    installreverse();
    installreverse();
    EXPECT_TRUE(installedcomparators[0].reverse);
    installnumeric();
    EXPECT_EQ(installedcomparators[0].compare, comparenumeric);
    EXPECT_TRUE(installedcomparators[0].reverse);  // ordering setters keep the direction

    // -O 3 -S: whole records again; -O 3 -N: numeric from the third byte.
    installdefaultcomparator();
    installcolumn("3");
    installascii();
    EXPECT_EQ(installedcomparators[0].compare, compareascii);
    installnumeric();
    installcolumn("3");
    EXPECT_EQ(installedcomparators[0].compare, comparenumeric);
    EXPECT_EQ(columnoffset, 2);

    // -M discards earlier first-key settings but keeps the column offset.
    installreverse();
    installmultiple("0S1S");
    EXPECT_FALSE(installedcomparators[0].reverse);
    EXPECT_EQ(columnoffset, 2);

    // Setters after -M change entry 0 only.
    installmultiple("0N1S");
    installignorecase();
    EXPECT_EQ(ncomparators, 2);
    EXPECT_EQ(installedcomparators[0].compare, compareignorecase);
    EXPECT_EQ(installedcomparators[0].field, 0);
    EXPECT_EQ(installedcomparators[1].compare, compareascii);
    installmultiple("1S0S");
    installcolumn("2");
    installcollating();
    installreverse();
    EXPECT_EQ(installedcomparators[0].compare, comparecollating);
    EXPECT_TRUE(installedcomparators[0].reverse);
    EXPECT_EQ(installedcomparators[0].field, 1);
    EXPECT_EQ(installedcomparators[1].compare, compareascii);
    EXPECT_FALSE(installedcomparators[1].reverse);
    installmultiple("0S1S");
    installcolumn("2");
    EXPECT_EQ(installedcomparators[0].compare, compareasciifrom);
    EXPECT_EQ(installedcomparators[1].compare, compareascii);
}

TEST_F(CompareTest, CombinedKeys) {
    Records r;
    Line a = r.add({"b", "10"});
    Line b = r.add({"a", "9"});
    Line c = r.add({"a", "10"});
    Line d = r.add({"b", "7"});

    // Default: field 0 only, ascending; other fields never matter.
    EXPECT_FALSE(lessthan(a, b));
    EXPECT_TRUE(lessthan(b, a));
    EXPECT_EQ(compareinstalled(b, c), 0);
    installreverse();
    EXPECT_TRUE(lessthan(a, b));
    EXPECT_EQ(compareinstalled(b, c), 0);

    // -M 1NR0S: field 1 numeric descending, then field 0 ascending.
    installmultiple("1NR0S");
    EXPECT_TRUE(lessthan(a, b));  // 10 > 9
    EXPECT_TRUE(lessthan(c, a));  // 10 ties, then "a" < "b"
    EXPECT_FALSE(lessthan(a, c));
    EXPECT_TRUE(lessthan(b, d));  // 9 > 7
    EXPECT_EQ(compareinstalled(a, a), 0);

    // A collating key never ties, so later keys are not consulted.
    Line first = r.add({"x", "2"});
    Line second = r.add({"X", "1"});
    installmultiple("0L1S");
    EXPECT_TRUE(lessthan(first, second));
    EXPECT_FALSE(lessthan(second, first));

    // No keys: every two records compare equal.
    installmultiple("");
    EXPECT_EQ(compareinstalled(a, b), 0);
    EXPECT_FALSE(lessthan(a, b));
    EXPECT_FALSE(lessthan(b, a));
}

// A field of random bytes that the orderings weigh differently (case,
// accents, digits, zeros, byte 0), or now and then a long run of digits.
std::string randomfield(std::mt19937 &rng) {
    static const char alphabet[] = "aAbzZ0019 -x\x80\x83\x8e\xa0\xff";
    std::string f;
    int len = rng() % 14;
    if (rng() % 20 == 0) len = 250 + rng() % 20;
    for (int i = 0; i < len; i++) {
        f += len > 100 ? char('0' + rng() % 10) : alphabet[rng() % (sizeof alphabet - 1)];
        if (len <= 100 && rng() % 9 == 0) f += '\0';
    }
    return f;
}

// Often the same as f in its first bytes: differences beyond the prefix, at
// its edge and in the length.
std::string nearby(std::mt19937 &rng, std::string f) {
    switch (rng() % 4) {
        case 0:
            return randomfield(rng);
        case 1:
            if (!f.empty()) f[rng() % f.size()] ^= char(1 + rng() % 3);
            return f;
        case 2:
            return f.substr(0, f.empty() ? 0 : rng() % f.size());
        default:
            return f + randomfield(rng);
    }
}

// The prefixes of two records must order them as the records do whenever
// they differ, under every ordering, direction and column offset.
TEST_F(CompareTest, KeyPrefixesThatDifferGiveTheOrder) {
    struct Table {
        const char *keys;  // for installmultiple; null: the default key
        const char *column;  // -O argument, or null
    } tables[] = {{nullptr, nullptr}, {"0SR", nullptr}, {nullptr, "3"}, {"0I", nullptr},
                  {"0IR", "2"}, {"0L", nullptr}, {"0LR", "4"}, {"0N", nullptr},
                  {"0NR", nullptr}, {"0N", "3"}, {"1S0N", nullptr}, {"1NR", nullptr}};
    std::mt19937 rng(12);
    for (const Table &t : tables) {
        installdefaultcomparator();
        columnoffset = 0;
        if (t.keys) installmultiple(t.keys);
        if (t.column) installcolumn(t.column);
        int decided = 0;
        for (int i = 0; i < 20000; i++) {
            Records r;
            std::string a0 = randomfield(rng), a1 = randomfield(rng);
            Line a = r.add({a0, a1});
            Line b = r.add({nearby(rng, a0), nearby(rng, a1)});
            uint64_t ka = keyprefix(a), kb = keyprefix(b);
            if (ka == kb) continue;
            decided++;
            int c = compareinstalled(a, b);
            ASSERT_TRUE(c != 0 && (ka < kb) == (c < 0))
                << (t.keys ? t.keys : "default") << " -O " << (t.column ? t.column : "-")
                << ": prefixes " << ka << " " << kb << ", comparison " << c;
        }
        EXPECT_GT(decided, 5000) << (t.keys ? t.keys : "default");
    }
}

// A field that writes a number: leading zeros, signs, points, blanks and
// letters among its digits, and as many significant digits as the numeric
// prefix holds exactly, one more, or about as many as it counts. The digits
// are mostly 9s and 0s, so that numbers of equal length often agree far in.
std::string numberfield(std::mt19937 &rng) {
    static const int counts[] = {0, 1, 2, 3, 9, 16, 17, 17, 18, 19, 40, 126, 127, 128, 200};
    static const char noise[] = "-. x+";
    int count = counts[rng() % (sizeof counts / sizeof *counts)];
    std::string f;
    if (rng() % 3 == 0) f += noise[rng() % 5];
    f += std::string(rng() % 3, '0');
    for (int i = 0; i < count; i++) {
        char d = rng() % 4 == 0 ? char('0' + rng() % 10) : (rng() % 2 ? '9' : '0');
        f += i == 0 && d == '0' ? '1' : d;
        if (rng() % 12 == 0) f += noise[rng() % 5];
    }
    if (rng() % 4 == 0) f += '\n';
    return f;
}

// The same number written otherwise (zeros in front, non-digits put in or
// taken out), one digit changed, a digit more or less, or another number.
std::string othernumber(std::mt19937 &rng, std::string f) {
    std::string digits;
    for (char c : f)
        if (c >= '0' && c <= '9') digits += c;
    switch (rng() % 5) {
        case 0:
            return numberfield(rng);
        case 1:
            return std::string(rng() % 3, '0') + digits;
        case 2:
            if (!digits.empty()) digits[rng() % digits.size()] = char('0' + rng() % 10);
            return digits;
        case 3:
            return digits + char('0' + rng() % 10);
        default:
            return "x" + digits.substr(0, digits.empty() ? 0 : digits.size() - 1);
    }
}

// Under numeric first keys the prefixes decide alone where they differ, and
// where they are equal lessbeyondprefix gives lessthan's answer both ways,
// also when it takes the first key as tied without comparing it.
TEST_F(CompareTest, NumericPrefixesAgreeWithTheComparison) {
    struct Table {
        const char *keys;
        const char *column;  // -O argument, or null
    } tables[] = {{"0N", nullptr},   {"0NR", nullptr},  {"0N", "3"},
                  {"0NR", "2"},      {"0N1S", nullptr}, {"0NR1SR", nullptr},
                  {"1N0S", nullptr}, {"0N1N", nullptr}, {"1NR0NR", "2"}};
    std::mt19937 rng(27);
    for (const Table &t : tables) {
        installdefaultcomparator();
        columnoffset = 0;
        installmultiple(t.keys);
        if (t.column) installcolumn(t.column);
        int decided = 0, tied = 0, looked = 0;
        for (int i = 0; i < 20000; i++) {
            Records r;
            std::string a0 = numberfield(rng), a1 = numberfield(rng);
            std::string b0 = othernumber(rng, a0), b1 = rng() % 2 ? a1 : othernumber(rng, a1);
            Line a = r.add({a0, a1});
            Line b = r.add({b0, b1});
            uint64_t ka = keyprefix(a), kb = keyprefix(b);
            int c = compareinstalled(a, b);
            std::string what = std::string(t.keys) + " -O " + (t.column ? t.column : "-") + ": " +
                               a0 + "|" + a1 + " against " + b0 + "|" + b1;
            if (ka != kb) {
                decided++;
                ASSERT_TRUE(c != 0 && (ka < kb) == (c < 0)) << what << ", comparison " << c;
                continue;
            }
            (firstkeyties(ka) ? tied : looked)++;
            ASSERT_EQ(lessbeyondprefix(ka, a, b), c < 0) << what;
            ASSERT_EQ(lessbeyondprefix(ka, b, a), c > 0) << what;
        }
        EXPECT_GT(decided, 3000) << t.keys;
        EXPECT_GT(tied, 1000) << t.keys;
        EXPECT_GT(looked, 300) << t.keys;
    }
}

TEST_F(CompareTest, KeyFieldsMustBeInTheRecordDescription) {
    checkkeyfields(1);  // the default key on field 0
    installmultiple("0S2N1R");
    checkkeyfields(3);
    EXPECT_FATAL(checkkeyfields(2), "Key field not in record description : 2");
    installmultiple("5S3N");
    EXPECT_FATAL(checkkeyfields(1), "Key field not in record description : 5");
}

}  // namespace
