// The documents against the programs: the runnable examples of README.md and
// TARVO.TXT, the DIAGNOSTICS lists against the messages in the sources, the
// manual pages against TARVO.TXT, and what the install rules and the package
// put where.
//
// A runnable example is a line whose first non-blank characters are "$ ",
// indented by at least four columns. The lines after it, indented at least as
// far, are what the command writes to standard output and standard error
// together, as a terminal shows them (a carriage return before a line feed is
// not seen, nor are blanks at the end of a line or empty lines at the end). A
// command ending in a backslash goes on on the next line. The examples of one
// document run in order, each in a shell of its own, in one scratch directory,
// with the built programs first on PATH.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace fs = std::filesystem;

namespace {

const std::string sourcedir = TARVO_SOURCE_DIR;
const std::string builddir = TARVO_BUILD_DIR;
const char *const programs[] = {"tarvo", "patternprobe", "queueprobe", "charlist"};

// A scratch directory that is gone when the test ends.
struct Scratch {
    std::string path = makescratchdir();
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::vector<std::string> splitlines(const std::string &text) {
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return lines;
}

size_t indentof(const std::string &line) {
    size_t k = line.find_first_not_of(' ');
    return k == std::string::npos ? line.size() : k;
}

bool blank(const std::string &line) { return indentof(line) == line.size(); }

std::string trimmed(const std::string &s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

bool startswith(const std::string &s, const std::string &prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

// What a terminal shows of a program's output.
std::string asshown(const std::string &text) {
    std::string r;
    for (size_t i = 0; i < text.size(); i++)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) r += text[i];
    std::vector<std::string> lines = splitlines(r);
    for (std::string &line : lines) line.erase(line.find_last_not_of(' ') + 1);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string out;
    for (const std::string &line : lines) out += line + "\n";
    return out;
}

struct Example {
    int line;  // of the command, counted from 1
    std::string command;
    std::string shown;
};

std::vector<Example> examples(const std::string &text) {
    std::vector<std::string> lines = splitlines(text);
    std::vector<Example> found;
    for (size_t i = 0; i < lines.size(); i++) {
        size_t at = indentof(lines[i]);
        if (at < 4 || lines[i].compare(at, 2, "$ ") != 0) continue;
        Example e{int(i + 1), lines[i].substr(at + 2), ""};
        while (!e.command.empty() && e.command.back() == '\\' && i + 1 < lines.size()) {
            const std::string &next = lines[++i];
            e.command += "\n" + next.substr(std::min(at, indentof(next)));
        }
        for (size_t j = i + 1; j < lines.size(); j++) {
            const std::string &l = lines[j];
            if (!blank(l) && (indentof(l) < at || l.compare(at, 2, "$ ") == 0)) break;
            e.shown += (blank(l) ? "" : l.substr(at)) + "\n";
            i = j;
        }
        e.shown = asshown(e.shown);
        found.push_back(e);
    }
    return found;
}

void runexamples(const std::string &document, size_t atleast) {
    std::vector<Example> all = examples(readfile(sourcedir + "/" + document));
    EXPECT_GE(all.size(), atleast) << document << ": fewer runnable examples than expected";
    Scratch dir;
    for (const Example &e : all) {
        std::string script = "PATH='" + builddir + "':$PATH; LC_ALL=C; export PATH LC_ALL; " +
                             "exec 2>&1 </dev/null\n" + e.command;
        RunResult r = runprogram("/bin/sh", {"-c", script}, "", dir.path);
        EXPECT_EQ(asshown(r.out), e.shown) << document << ":" << e.line << ": " << e.command;
    }
}

TEST(Documents, RunnableExamplesOfTheReadme) { runexamples("README.md", 5); }

TEST(Documents, RunnableExamplesOfTheManual) { runexamples("TARVO.TXT", 60); }

// ---- the messages in the sources --------------------------------------------

std::string unescapec(const std::string &body) {
    std::string r;
    for (size_t i = 0; i < body.size(); i++) {
        if (body[i] != '\\' || i + 1 == body.size()) {
            r += body[i];
            continue;
        }
        char c = body[++i];
        switch (c) {
            case 'n': r += '\n'; break;
            case 'r': r += '\r'; break;
            case 't': r += '\t'; break;
            case '0': r += '\0'; break;
            default: r += c;
        }
    }
    return r;
}

// One statement of a source: its code with every string literal (adjacent
// ones joined) replaced by "@N@", N indexing strings.
struct Statement {
    std::string code;
    std::vector<std::string> strings;
    std::string file;
};

// Splits a source into statements at ";", "{" and "}", outside comments,
// literals and preprocessor lines.
void scansource(const std::string &path, std::vector<Statement> &statements) {
    std::string src = readfile(path);
    Statement st{"", {}, fs::path(path).filename().string()};
    bool joinable = false;  // the last token was a literal
    for (size_t i = 0; i < src.size(); i++) {
        char c = src[i];
        if (c == '/' && src[i + 1] == '/') {
            i = src.find('\n', i) - 1;
        } else if (c == '/' && src[i + 1] == '*') {
            i = src.find("*/", i) + 1;
        } else if (c == '#' && (i == 0 || src[i - 1] == '\n')) {
            i = src.find('\n', i) - 1;
        } else if (c == '\'') {
            size_t j = i + 1;
            while (src[j] != '\'') j += src[j] == '\\' ? 2 : 1;
            st.code += "' '";
            i = j;
            joinable = false;
        } else if (c == '"') {
            size_t j = i + 1;
            while (src[j] != '"') j += src[j] == '\\' ? 2 : 1;
            std::string text = unescapec(src.substr(i + 1, j - i - 1));
            if (joinable) {
                st.strings.back() += text;
            } else {
                st.code += "@" + std::to_string(st.strings.size()) + "@";
                st.strings.push_back(text);
            }
            joinable = true;
            i = j;
        } else if (c == ';' || c == '{' || c == '}') {
            statements.push_back(st);
            st.code.clear();
            st.strings.clear();
            joinable = false;
        } else {
            st.code += c;
            if (!isspace(static_cast<unsigned char>(c))) joinable = false;
        }
    }
    statements.push_back(st);
}

// A text that a program can write, as a pattern of its shown lines: what
// stands between the parts the source fixes (a name, a number) may be
// anything.
struct Message {
    std::string shown;               // the fixed parts, "..." between them
    std::vector<std::regex> lines;   // one per line, each matching from its start
    size_t fixed;                    // the length of the fixed text
    bool fatal;                      // ends the program (amen)
    bool trace;                      // written to standard error, the program goes on
    std::string where;
};

std::string regexquoted(const std::string &text) {
    std::string re;
    for (char c : text) {
        if (strchr("\\^$.|?*+()[]{}", c)) re += '\\';
        re += c;
    }
    return re;
}

// parts: fixed texts, and "" for what the source leaves open. A printf
// conversion in a fixed text is left open too.
Message makemessage(const std::vector<std::string> &parts, bool fatal, bool trace,
                    const std::string &where) {
    std::string joined;
    for (const std::string &p : parts) joined += p.empty() ? std::string(1, '\x01') : p;
    joined = trimmed(joined);
    while (!joined.empty() && joined.back() == '\x01')
        joined = trimmed(joined.substr(0, joined.size() - 1));
    Message m{"", {}, 0, fatal, trace, where};
    for (const std::string &line : splitlines(joined)) {
        std::string t = trimmed(line), re;
        if (t.empty()) continue;
        for (size_t i = 0; i < t.size(); i++) {
            bool open = t[i] == '\x01';
            if (t[i] == '%' && i + 1 < t.size() && t[i + 1] != '%') {
                // Flags and width, a length, then the conversion letter.
                while (i + 1 < t.size() && !isalpha(static_cast<unsigned char>(t[i + 1]))) i++;
                while (i + 1 < t.size() && (t[i + 1] == 'l' || t[i + 1] == 'h')) i++;
                i++;
                open = true;
            }
            if (open) {
                re += ".+";
                m.shown += "...";
            } else {
                re += regexquoted(std::string(1, t[i]));
                m.shown += t[i];
                m.fixed++;
            }
        }
        if (!m.shown.empty()) m.shown += " / ";
        m.lines.emplace_back(re);
    }
    if (m.shown.size() >= 3) m.shown.resize(m.shown.size() - 3);
    return m;
}

struct Sources {
    std::vector<Message> messages;
    std::set<std::string> conditions;  // of the consistency checks
};

const Sources &sources() {
    static Sources s;
    if (!s.messages.empty()) return s;
    std::vector<Statement> statements;
    for (const char *dir :
         {"tarvo", "lib", "search", "sbuffer", "compare", "mergep", "tools", "platform"}) {
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(sourcedir + "/" + dir)) {
            std::string ext = entry.path().extension().string();
            if (ext == ".cpp" || ext == ".h") files.push_back(entry.path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path &p : files) scansource(p.string(), statements);
    }
    // Named texts (const char name[] = "..."), for the messages that use them;
    // a name defined twice stands for nothing known.
    std::map<std::string, std::string> named;
    std::set<std::string> twice;
    static const std::regex definition("const\\s+char\\s+(\\w+)\\s*\\[\\s*\\]\\s*=\\s*@(\\d+)@\\s*$");
    for (const Statement &st : statements) {
        std::smatch m;
        if (!std::regex_search(st.code, m, definition)) continue;
        if (named.count(m[1])) twice.insert(m[1]);
        named[m[1]] = st.strings[std::stoi(m[2])];
    }
    for (const std::string &n : twice) named.erase(n);

    static const std::regex amen("\\bamen\\b"), cerr("\\bcerr\\b"), item("^@(\\d+)@$");
    static const std::regex assertion("\\btassert\\s*\\((.*)\\)\\s*$"), checktext("\\btasserttext\\b");
    for (const Statement &st : statements) {
        std::smatch m;
        if (std::regex_search(st.code, m, assertion)) s.conditions.insert(trimmed(m[1]));
        if (std::regex_search(st.code, checktext) && !st.strings.empty())
            s.conditions.insert(st.strings.back());
        bool fatal = std::regex_search(st.code, amen);
        bool trace = !fatal && std::regex_search(st.code, m, cerr);
        if (fatal && std::regex_search(st.code, m, cerr)) {
            // The items written to standard error before amen make one message.
            std::string rest = m.suffix();
            std::vector<std::string> parts;
            size_t from = rest.find("<<");
            while (from != std::string::npos) {
                size_t to = rest.find("<<", from + 2);
                std::string it = trimmed(rest.substr(from + 2, to == std::string::npos ? to : to - from - 2));
                std::smatch im;
                if (std::regex_search(it, amen)) break;
                if (std::regex_match(it, im, item))
                    parts.push_back(st.strings[std::stoi(im[1])]);
                else if (named.count(it))
                    parts.push_back(named[it]);
                else
                    parts.push_back("");
                from = to;
            }
            Message msg = makemessage(parts, true, false, st.file);
            if (msg.fixed > 0) s.messages.push_back(msg);
            continue;
        }
        for (const std::string &text : st.strings) {
            Message msg = makemessage({text}, false, trace, st.file);
            if (msg.fixed > 0) s.messages.push_back(msg);
        }
    }
    return s;
}

// Text a user reads: two words of letters, or a word and a colon.
bool messagelike(const std::string &s) {
    static const std::regex words("[A-Za-z]{2,}[ ,:'(]+[A-Za-z(\\\\]|[A-Za-z]{2,} ?:");
    return std::regex_search(s, words);
}

bool beginswith(const std::string &text, const std::regex &re) {
    std::smatch m;
    return std::regex_search(text, m, re, std::regex_constants::match_continuous);
}

// ---- the sections of TARVO.TXT and of the manual pages -----------------------

struct Section {
    std::string heading;
    std::vector<std::string> lines;
};

// The numbered sections ("14. DIAGNOSTICS") or subsections ("14.1 ...") of text.
std::vector<Section> sections(const std::vector<std::string> &lines, bool sub) {
    static const std::regex top("^[0-9]+\\. [A-Z].*");
    static const std::regex second("^[0-9]+\\.[0-9]+ .*");
    std::vector<Section> r;
    for (const std::string &l : lines) {
        if (std::regex_match(l, sub ? second : top))
            r.push_back({l, {}});
        else if (!r.empty())
            r.back().lines.push_back(l);
    }
    return r;
}

Section manualsection(const std::string &word) {
    for (const Section &s : sections(splitlines(readfile(sourcedir + "/TARVO.TXT")), false))
        if (s.heading.find(word) != std::string::npos) return s;
    ADD_FAILURE() << "TARVO.TXT has no section " << word;
    return {};
}

// The DIAGNOSTICS entries of TARVO.TXT: the lines indented by one to seven
// columns (the explanations are indented further, the prose not at all),
// grouped by the program that the last word of their subsection names.
std::map<std::string, std::vector<std::string>> manualdiagnostics() {
    std::map<std::string, std::vector<std::string>> r;
    for (const Section &s : sections(manualsection("DIAGNOSTICS").lines, true)) {
        std::string program = s.heading.substr(s.heading.find_last_of(' ') + 1);
        for (const std::string &l : s.lines)
            if (indentof(l) > 0 && indentof(l) < 8) r[program].push_back(trimmed(l));
    }
    return r;
}

// roff text as printed: the escapes of the few kinds the pages use resolved,
// font changes dropped, the arguments of a font macro joined.
std::string unroff(const std::string &line) {
    std::string t = line;
    static const std::regex fontmacro("^\\.(B|I|BI|IB|BR|RB|IR|RI)( |$)");
    std::smatch m;
    if (std::regex_search(t, m, fontmacro)) {
        bool alternating = m[1].length() == 2;
        std::string args = t.substr(m[0].length());
        t.clear();
        bool quoted = false;
        for (size_t i = 0; i < args.size(); i++) {
            char c = args[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (c == ' ' && !quoted) {
                while (i + 1 < args.size() && args[i + 1] == ' ') i++;
                if (!alternating) t += ' ';
            } else {
                t += c;
            }
        }
    }
    std::string r;
    for (size_t i = 0; i < t.size(); i++) {
        char c = t[i];
        if (c != '\\' || i + 1 == t.size()) {
            r += c;
            continue;
        }
        char e = t[++i];
        if (e == 'e' || e == '\\') {
            r += '\\';
        } else if (e == '&' || e == '|' || e == '^') {
        } else if (e == ' ' || e == '~') {
            r += ' ';
        } else if (e == 'f') {
            i++;
        } else if (e == '(') {
            std::string name = t.substr(i + 1, 2);
            i += 2;
            if (name == "aq") r += '\'';
            else if (name == "dq") r += '"';
            else if (name == "ti") r += '~';
            else if (name == "ha") r += '^';
            else r += "?" + name;
        } else {
            r += e;  // \- and the like
        }
    }
    return r;
}

struct ManualPage {
    std::vector<std::string> diagnostics;  // the tags of DIAGNOSTICS
    std::vector<std::string> commands;     // the "$ " lines of EXAMPLES
    std::vector<std::string> options;      // the tags of OPTIONS
};

ManualPage manualpage(const std::string &program) {
    ManualPage page;
    std::vector<std::string> lines = splitlines(readfile(sourcedir + "/man/" + program + ".1"));
    std::string section;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (startswith(l, ".SH ")) section = unroff(trimmed(l.substr(4)));
        if (section == "\"DIAGNOSTICS\"" || section == "DIAGNOSTICS") {
            if ((l == ".TP" || l == ".TQ") && i + 1 < lines.size())
                page.diagnostics.push_back(trimmed(unroff(lines[i + 1])));
        } else if (section == "OPTIONS") {
            if (l == ".TP" && i + 1 < lines.size()) page.options.push_back(unroff(lines[i + 1]));
        } else if (section == "EXAMPLES") {
            std::string text = unroff(l);
            if (startswith(text, "$ ")) page.commands.push_back(text.substr(2));
        }
    }
    return page;
}

// The message that an entry shows: of those with a line that begins it, the
// one with the most fixed text.
const Message *messageof(const std::string &entry) {
    const Message *best = nullptr;
    for (const Message &m : sources().messages) {
        if (!m.fatal && !messagelike(m.shown)) continue;
        bool shows = std::any_of(m.lines.begin(), m.lines.end(),
                                 [&](const std::regex &re) { return beginswith(entry, re); });
        if (shows && (!best || m.fixed > best->fixed)) best = &m;
    }
    return best;
}

// Every line of the message begins an entry.
bool documentedin(const std::vector<std::string> &entries, const Message &m) {
    for (const std::regex &re : m.lines) {
        bool found = std::any_of(entries.begin(), entries.end(),
                                 [&](const std::string &e) { return beginswith(e, re); });
        if (!found) return false;
    }
    return true;
}

TEST(Documents, DiagnosticsListEveryMessageOfThePrograms) {
    std::vector<std::string> entries;
    for (const auto &group : manualdiagnostics())
        entries.insert(entries.end(), group.second.begin(), group.second.end());
    ASSERT_GT(entries.size(), 40u);
    std::string diagnostics, trace, manual = readfile(sourcedir + "/TARVO.TXT");
    for (const std::string &l : manualsection("DIAGNOSTICS").lines) diagnostics += l + "\n";
    for (const std::string &l : manualsection("TRACE").lines) trace += l + "\n";

    for (const Message &m : sources().messages) {
        if (m.fatal) {
            // A message that ends a program has an entry of its own.
            EXPECT_TRUE(documentedin(entries, m))
                << m.where << ": \"" << m.shown << "\" has no entry in DIAGNOSTICS";
        } else if (m.trace) {
            // A line on standard error is in the section on the trace, or an
            // entry of its own; each piece of a trace line is in that section.
            bool found = documentedin(entries, m) ||
                         std::all_of(m.lines.begin(), m.lines.end(), [&](const std::regex &re) {
                             return std::regex_search(trace, re);
                         });
            EXPECT_TRUE(found || !std::regex_search(m.shown, std::regex("[A-Za-z]{2}")))
                << m.where << ": \"" << m.shown << "\" is neither in DIAGNOSTICS nor in the trace";
        } else if (messagelike(m.shown)) {
            for (const std::regex &re : m.lines)
                EXPECT_TRUE(std::regex_search(manual, re))
                    << m.where << ": \"" << m.shown << "\" is nowhere in TARVO.TXT";
        }
    }
    for (const std::string &e : entries)
        EXPECT_NE(messageof(e), nullptr) << "DIAGNOSTICS: \"" << e << "\" is no message of the sources";
    for (const std::string &c : sources().conditions)
        EXPECT_NE(diagnostics.find(c), std::string::npos)
            << "the consistency check \"" << c << "\" is not in DIAGNOSTICS";
}

TEST(Documents, ManualPagesAgreeWithTheManual) {
    std::map<std::string, std::vector<std::string>> groups = manualdiagnostics();
    std::set<std::string> commands;
    for (const Example &e : examples(readfile(sourcedir + "/TARVO.TXT"))) commands.insert(e.command);
    for (const char *program : programs) {
        SCOPED_TRACE(program);
        ManualPage page = manualpage(program);
        // The same messages, compared by the literal each entry shows.
        std::multiset<const Message *> inmanual, inpage;
        for (const std::string &e : groups[program]) inmanual.insert(messageof(e));
        for (const std::string &e : page.diagnostics) inpage.insert(messageof(e));
        EXPECT_EQ(inpage.count(nullptr), 0u) << "an entry of the page is no message";
        std::vector<std::string> missing, extra;
        for (const Message *m : inmanual)
            if (m && !inpage.count(m)) missing.push_back(m->shown);
        for (const Message *m : inpage)
            if (m && !inmanual.count(m)) extra.push_back(m->shown);
        EXPECT_TRUE(missing.empty()) << "in TARVO.TXT, not in the page: " << ::testing::PrintToString(missing);
        EXPECT_TRUE(extra.empty()) << "in the page, not in TARVO.TXT: " << ::testing::PrintToString(extra);
        // Every example of a page is run as an example of the manual.
        EXPECT_FALSE(page.commands.empty());
        for (const std::string &c : page.commands)
            EXPECT_TRUE(commands.count(c)) << "not an example of TARVO.TXT: " << c;
    }
    // Every option of the help banner is on the page and in the manual.
    ManualPage tarvo = manualpage("tarvo");
    std::string options;
    for (const std::string &l : manualsection("OPTIONS").lines) options += l + "\n";
    for (const char *option : {"-B", "-C", "-E", "-F", "-H", "-?", "-I", "-L", "-M", "-N", "-O",
                               "-R", "-S"}) {
        EXPECT_TRUE(std::any_of(tarvo.options.begin(), tarvo.options.end(),
                                [&](const std::string &tag) { return tag.find(option) != std::string::npos; }))
            << option << " is not in OPTIONS of tarvo(1)";
        EXPECT_NE(options.find(std::string("\n") + option), std::string::npos)
            << option << " is not in OPTIONS of TARVO.TXT";
    }
}

// The path of a program on PATH, or "" when there is none.
std::string which(const std::string &tool) {
    return trimmed(runprogram("/bin/sh", {"-c", "command -v " + tool}).out);
}

TEST(Documents, ManualPagesAreCleanUnderGroff) {
    if (which("groff").empty()) GTEST_SKIP() << "groff is not installed";
    for (const char *program : programs) {
        std::string page = sourcedir + "/man/" + program + ".1";
        RunResult r = runprogram("/bin/sh", {"-c", "groff -man -ww -z '" + page + "' 2>&1"});
        EXPECT_EQ(r.status, 0) << page;
        EXPECT_EQ(r.out, "") << page;
        // The NAME line that whatis and apropos read.
        r = runprogram("/bin/sh", {"-c", "groff -man -Tascii -P-cbou '" + page + "' 2>&1"});
        EXPECT_NE(r.out.find(std::string(program) + " - "), std::string::npos) << page;
    }
}

// ---- installing -------------------------------------------------------------

std::set<std::string> filesunder(const std::string &root) {
    std::set<std::string> r;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (!e.is_directory()) r.insert(e.path().string().substr(root.size() + 1));
    return r;
}

std::set<std::string> installed(const std::string &prefix) {
    std::set<std::string> r;
    for (const char *p : programs) {
        r.insert(prefix + "bin/" + p);
        r.insert(prefix + "share/man/man1/" + std::string(p) + ".1");
    }
    r.insert(prefix + "share/doc/tarvo/TARVO.TXT");
    r.insert(prefix + "share/doc/tarvo/README.md");
    return r;
}

// The programs, the pages and the two documents, each a copy of its source.
void checkinstalled(const std::string &root, const std::string &prefix) {
    EXPECT_EQ(filesunder(root), installed(prefix));
    for (const char *p : programs) {
        std::string page = "share/man/man1/" + std::string(p) + ".1";
        EXPECT_EQ(readfile(root + "/" + prefix + page), readfile(sourcedir + "/man/" + p + ".1"));
        EXPECT_EQ(access((root + "/" + prefix + "bin/" + p).c_str(), X_OK), 0) << p;
    }
    for (const char *doc : {"TARVO.TXT", "README.md"})
        EXPECT_EQ(readfile(root + "/" + prefix + "share/doc/tarvo/" + doc),
                  readfile(sourcedir + "/" + doc));
    RunResult r = runprogram(root + "/" + prefix + "bin/tarvo", {"-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("SEE TARVO.TXT"), std::string::npos);
}

TEST(Install, PrefixGetsProgramsPagesAndDocuments) {
    Scratch dir;
    RunResult r = runprogram(CMAKE_PROGRAM, {"--install", builddir, "--prefix", dir.path + "/usr"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    checkinstalled(dir.path, "usr/");
}

TEST(Install, DebianPackage) {
    std::string dpkgdeb = which("dpkg-deb"), dpkg = which("dpkg");
    if (dpkgdeb.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
    Scratch dir;
    RunResult r = runprogram(CPACK_PROGRAM, {"-G", "DEB", "-B", dir.path, "--config",
                                             builddir + "/CPackConfig.cmake"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string deb;
    for (const auto &e : fs::directory_iterator(dir.path))
        if (e.path().extension() == ".deb") deb = e.path().string();
    ASSERT_FALSE(deb.empty());
    auto field = [&](const std::string &name) {
        return trimmed(runprogram(dpkgdeb, {"-f", deb, name}).out);
    };
    EXPECT_EQ(field("Package"), "tarvo");
    EXPECT_EQ(field("Version"), "0.2");
    EXPECT_NE(field("Description"), "");
    // Static programs need nothing else; dynamic ones the C and C++ libraries.
    if (TARVO_STATIC_PROGRAMS)
        EXPECT_EQ(field("Depends"), "");
    else
        EXPECT_NE(field("Depends").find("libc6"), std::string::npos);

    // Installed and removed again under a root of its own.
    if (geteuid() != 0 || dpkg.empty()) return;
    std::string root = dir.path + "/root";
    fs::create_directories(root + "/var/lib/dpkg/updates");
    fs::create_directories(root + "/var/lib/dpkg/info");
    writefile(root + "/var/lib/dpkg/status", "");
    r = runprogram(dpkg, {"--root=" + root, "--force-script-chrootless", "-i", deb});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::set<std::string> files = filesunder(root + "/usr");
    EXPECT_EQ(files.size(), installed("").size());
    for (const std::string &f : installed("")) EXPECT_TRUE(files.count(f)) << f;
    EXPECT_EQ(runprogram(root + "/usr/bin/tarvo", {"-H"}).status, 0);
    r = runprogram(dpkg, {"--root=" + root, "-r", "tarvo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(root + "/usr/bin/tarvo"));
}

}  // namespace
