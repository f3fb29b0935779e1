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

bool isletter(char c) { return isalpha(static_cast<unsigned char>(c)) != 0; }
bool isword(char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// The position of word in code where it stands as a whole word, or npos.
size_t findword(const std::string &code, const std::string &word) {
    for (size_t at = code.find(word); at != std::string::npos; at = code.find(word, at + 1)) {
        bool before = at > 0 && isword(code[at - 1]);
        bool after = at + word.size() < code.size() && isword(code[at + word.size()]);
        if (!before && !after) return at;
    }
    return std::string::npos;
}

bool hasword(const std::string &code, const std::string &word) {
    return findword(code, word) != std::string::npos;
}

// The fixed pieces of a line of a message: each after the first stands at
// least one character after the one before it, on the same line.
typedef std::vector<std::string> Pattern;

// Whether text, from position at, begins with what p describes.
bool matchesat(const std::string &text, size_t at, const Pattern &p) {
    if (text.compare(at, p[0].size(), p[0]) != 0) return false;
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t pos = at + p[0].size();
    for (size_t k = 1; k < p.size(); k++) {
        size_t hit = pos + 1 <= end ? text.find(p[k], pos + 1) : std::string::npos;
        if (hit == std::string::npos || hit + p[k].size() > end) return false;
        pos = hit + p[k].size();
    }
    return true;
}

bool beginswith(const std::string &text, const Pattern &p) { return matchesat(text, 0, p); }

bool foundin(const std::string &text, const Pattern &p) {
    for (size_t at = text.find(p[0]); at != std::string::npos; at = text.find(p[0], at + 1))
        if (matchesat(text, at, p)) return true;
    return false;
}

bool hastwoletters(const std::string &s) {
    for (size_t i = 0; i + 1 < s.size(); i++)
        if (isletter(s[i]) && isletter(s[i + 1])) return true;
    return false;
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

// Runs the examples of text (named document in the reports) in order, in one
// scratch directory.
void runexamplesof(const std::string &document, const std::string &text, size_t atleast) {
    std::vector<Example> all = examples(text);
    EXPECT_GE(all.size(), atleast) << document << ": fewer runnable examples than expected";
    Scratch dir;
    for (const Example &e : all) {
        std::string script = "PATH='" + builddir + "':$PATH; LC_ALL=C; export PATH LC_ALL; " +
                             "exec 2>&1 </dev/null\n" + e.command;
        RunResult r = runprogram("/bin/sh", {"-c", script}, "", dir.path);
        EXPECT_EQ(asshown(r.out), e.shown) << document << ":" << e.line << ": " << e.command;
    }
}

void runexamples(const std::string &document, size_t atleast) {
    runexamplesof(document, readfile(sourcedir + "/" + document), atleast);
}

TEST(Documents, RunnableExamplesOfTheReadme) { runexamples("README.md", 8); }

TEST(Documents, RunnableExamplesOfTheManual) { runexamples("TARVO.TXT", 80); }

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

// A text that a program can write, as the patterns of its shown lines: what
// stands between the parts the source fixes (a name, a number) may be
// anything.
struct Message {
    std::string shown;           // the fixed parts, "..." between them
    std::vector<Pattern> lines;  // one per line, each matching from its start
    size_t fixed;                // the length of the fixed text
    bool fatal;                  // ends the program (amen)
    bool trace;                  // written to standard error, the program goes on
    std::string where;
};

// parts: fixed texts, and "" for what the source leaves open. A printf
// conversion in a fixed text is left open too.
Message makemessage(const std::vector<std::string> &parts, bool fatal, bool trace,
                    const std::string &where) {
    const char open = '\x01';
    std::string joined;
    for (const std::string &p : parts) joined += p.empty() ? std::string(1, open) : p;
    joined = trimmed(joined);
    while (!joined.empty() && joined.back() == open)
        joined = trimmed(joined.substr(0, joined.size() - 1));
    Message m{"", {}, 0, fatal, trace, where};
    for (const std::string &line : splitlines(joined)) {
        std::string t = trimmed(line);
        if (t.empty()) continue;
        Pattern p{""};
        for (size_t i = 0; i < t.size(); i++) {
            bool isopen = t[i] == open;
            if (t[i] == '%' && i + 1 < t.size() && t[i + 1] != '%') {
                // Flags and width, a length, then the conversion letter.
                while (i + 1 < t.size() && !isletter(t[i + 1])) i++;
                while (i + 1 < t.size() && (t[i + 1] == 'l' || t[i + 1] == 'h')) i++;
                i++;
                isopen = true;
            }
            if (isopen) {
                p.push_back("");
                m.shown += "...";
            } else {
                p.back() += t[i];
                m.shown += t[i];
                m.fixed++;
            }
        }
        m.lines.push_back(p);
        m.shown += " / ";
    }
    if (m.shown.size() >= 3) m.shown.resize(m.shown.size() - 3);
    return m;
}

// An item that is one literal, "@N@".
bool literalitem(const std::string &item, int &index) {
    if (item.size() < 3 || item.front() != '@' || item.back() != '@') return false;
    std::string digits = item.substr(1, item.size() - 2);
    if (digits.find_first_not_of("0123456789") != std::string::npos) return false;
    index = std::stoi(digits);
    return true;
}

// "const char NAME[] = @N@", blanks anywhere between the tokens.
bool definition(const std::string &code, std::string &name, int &index) {
    std::string compact;
    for (char c : code)
        if (!isspace(static_cast<unsigned char>(c))) compact += c;
    size_t at = compact.find("constchar");
    if (at == std::string::npos) return false;
    size_t open = compact.find("[]=", at);
    if (open == std::string::npos) return false;
    name = compact.substr(at + 9, open - at - 9);
    if (name.empty() || !std::all_of(name.begin(), name.end(), isword)) return false;
    return literalitem(compact.substr(open + 3), index);
}

// The condition of "tassert(COND)" as written.
bool checkcondition(const std::string &code, std::string &condition) {
    size_t at = findword(code, "tassert");
    if (at == std::string::npos) return false;
    size_t open = code.find('(', at);
    size_t close = code.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return false;
    condition = trimmed(code.substr(open + 1, close - open - 1));
    return true;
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
    for (const Statement &st : statements) {
        std::string name;
        int index;
        if (!definition(st.code, name, index)) continue;
        if (named.count(name)) twice.insert(name);
        named[name] = st.strings[index];
    }
    for (const std::string &n : twice) named.erase(n);

    for (const Statement &st : statements) {
        std::string condition;
        if (checkcondition(st.code, condition)) s.conditions.insert(condition);
        if (hasword(st.code, "tasserttext") && !st.strings.empty())
            s.conditions.insert(st.strings.back());
        bool fatal = hasword(st.code, "amen");
        size_t cerr = findword(st.code, "cerr");
        bool trace = !fatal && cerr != std::string::npos;
        if (fatal && cerr != std::string::npos) {
            // The items written to standard error before amen make one message.
            std::string rest = st.code.substr(cerr);
            std::vector<std::string> parts;
            size_t from = rest.find("<<");
            while (from != std::string::npos) {
                size_t to = rest.find("<<", from + 2);
                std::string it = trimmed(rest.substr(from + 2, to == std::string::npos ? to : to - from - 2));
                if (hasword(it, "amen")) break;
                int index;
                if (literalitem(it, index))
                    parts.push_back(st.strings[index]);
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

// Text a user reads: a word of two letters or more followed by another word
// (after blanks or punctuation), or by a colon.
bool messagelike(const std::string &s) {
    for (size_t i = 0; i + 1 < s.size(); i++) {
        if (!isletter(s[i]) || !isletter(s[i + 1]) || (i > 0 && isletter(s[i - 1]))) continue;
        size_t j = i;
        while (j < s.size() && isletter(s[j])) j++;
        if (j < s.size() && s[j] == ':') return true;
        if (j + 1 < s.size() && s[j] == ' ' && s[j + 1] == ':') return true;
        size_t k = j;
        while (k < s.size() && strchr(" ,:'(", s[k]) && s[k]) k++;
        if (k > j && k < s.size() && (isletter(s[k]) || s[k] == '(' || s[k] == '\\')) return true;
    }
    return false;
}

// ---- the sections of TARVO.TXT and of the manual pages -----------------------

struct Section {
    std::string heading;
    std::vector<std::string> lines;
};

// The numbered sections ("14. DIAGNOSTICS") or subsections ("14.1 ...") of text.
std::vector<Section> sections(const std::vector<std::string> &lines, bool sub) {
    auto heading = [&](const std::string &l) {
        size_t digits = l.find_first_not_of("0123456789");
        if (digits == 0 || digits == std::string::npos || l[digits] != '.') return false;
        if (!sub) return digits + 2 < l.size() && l[digits + 1] == ' ' && isupper(static_cast<unsigned char>(l[digits + 2]));
        size_t more = l.find_first_not_of("0123456789", digits + 1);
        return more != std::string::npos && more > digits + 1 && l[more] == ' ';
    };
    std::vector<Section> r;
    for (const std::string &l : lines) {
        if (heading(l))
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
    static const std::set<std::string> fontmacros = {"B", "I", "BI", "IB", "BR", "RB", "IR", "RI"};
    size_t blank = t.find(' ');
    std::string name = t.empty() ? "" : t.substr(1, blank == std::string::npos ? blank : blank - 1);
    if (startswith(t, ".") && fontmacros.count(name)) {
        bool alternating = name.size() == 2;
        std::string args = blank == std::string::npos ? "" : t.substr(blank + 1);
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
        } else if (e == '[') {
            size_t close = t.find(']', i);
            std::string name = t.substr(i + 1, close - i - 1);
            i = close;
            r += name == "'E" ? "\xc3\x89" : "?" + name;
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
    std::string examples;                  // the .EX blocks of EXAMPLES, as printed, indented
    std::vector<std::string> options;      // the tags of OPTIONS
    std::vector<std::string> sections;     // the headings
};

ManualPage manualpage(const std::string &program) {
    ManualPage page;
    std::vector<std::string> lines = splitlines(readfile(sourcedir + "/man/" + program + ".1"));
    std::string section;
    bool example = false;
    for (size_t i = 0; i < lines.size(); i++) {
        const std::string &l = lines[i];
        if (startswith(l, ".SH ")) {
            section = unroff(trimmed(l.substr(4)));
            page.sections.push_back(section);
        }
        if (section == "\"DIAGNOSTICS\"" || section == "DIAGNOSTICS") {
            if ((l == ".TP" || l == ".TQ") && i + 1 < lines.size())
                page.diagnostics.push_back(trimmed(unroff(lines[i + 1])));
        } else if (section == "OPTIONS") {
            if (l == ".TP" && i + 1 < lines.size()) page.options.push_back(unroff(lines[i + 1]));
        } else if (section == "EXAMPLES") {
            if (l == ".EX" || l == ".EE")
                example = l == ".EX";
            else if (example)
                page.examples += "    " + unroff(l) + "\n";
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
                                 [&](const Pattern &p) { return beginswith(entry, p); });
        if (shows && (!best || m.fixed > best->fixed)) best = &m;
    }
    return best;
}

// Every line of the message begins an entry.
bool documentedin(const std::vector<std::string> &entries, const Message &m) {
    for (const Pattern &p : m.lines) {
        bool found = std::any_of(entries.begin(), entries.end(),
                                 [&](const std::string &e) { return beginswith(e, p); });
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
                         std::all_of(m.lines.begin(), m.lines.end(),
                                     [&](const Pattern &p) { return foundin(trace, p); });
            EXPECT_TRUE(found || !hastwoletters(m.shown))
                << m.where << ": \"" << m.shown << "\" is neither in DIAGNOSTICS nor in the trace";
        } else if (messagelike(m.shown)) {
            for (const Pattern &p : m.lines)
                EXPECT_TRUE(foundin(manual, p))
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
        // Where the variables that other sort programs read are said to
        // have no effect.
        EXPECT_TRUE(std::count(page.sections.begin(), page.sections.end(), "ENVIRONMENT"))
            << "no ENVIRONMENT section";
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

// Each page's examples run on their own, as a reader of that page alone
// would type them.
TEST(Documents, RunnableExamplesOfTheManualPages) {
    for (const char *program : programs)
        runexamplesof(std::string("man/") + program + ".1", manualpage(program).examples, 1);
}

// The escapes of option arguments, as TARVO.TXT lists them: the first word
// of each line of the list.
std::vector<std::string> manualescapes() {
    std::vector<std::string> r;
    const std::vector<std::string> lines = manualsection("OPTIONS").lines;
    auto list = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
        return startswith(l, "The arguments of -C and -E may hold escapes");
    });
    for (auto l = list; l != lines.end(); ++l) {
        if (indentof(*l) != 4 || (*l)[4] != '\\') continue;
        r.push_back(l->substr(4, l->find(' ', 4) - 4));
        if (r.back() == "\\XX") break;
    }
    return r;
}

// The words of text, without the punctuation that follows them.
std::set<std::string> wordsof(const std::string &text) {
    std::set<std::string> r;
    std::string word;
    for (char c : text + " ") {
        if (c != ' ' && c != '\n' && c != '`') {
            word += c;
            continue;
        }
        while (!word.empty() && strchr(",.;:)", word.back())) word.pop_back();
        while (!word.empty() && word[0] == '(') word.erase(0, 1);
        if (!word.empty()) r.insert(word);
        word.clear();
    }
    return r;
}

// The escapes as the reader sees them: the README's sentence and the -C entry
// of tarvo(1) as groff prints it (the roff source of a backslash is easy to
// get wrong in a way that groff does not warn about).
TEST(Documents, EscapeListsAgreeWithTheManual) {
    std::vector<std::string> escapes = manualescapes();
    ASSERT_EQ(escapes.size(), 7u) << ::testing::PrintToString(escapes);
    std::string readme;
    for (const std::string &l : splitlines(readfile(sourcedir + "/README.md")))
        if (l.find("may hold escapes") != std::string::npos || !readme.empty()) {
            readme += l + "\n";
            if (blank(l)) break;
        }
    std::set<std::string> words = wordsof(readme);
    for (const std::string &e : escapes) EXPECT_TRUE(words.count(e)) << "README.md lacks " << e;

    if (which("groff").empty()) GTEST_SKIP() << "groff is not installed";
    std::string page = sourcedir + "/man/tarvo.1";
    RunResult r = runprogram("/bin/sh", {"-c", "groff -man -Tascii -P-cbou '" + page + "' 2>&1"});
    size_t from = r.out.find("\n       -C sep"), to = r.out.find("\n       -E pattern");
    ASSERT_TRUE(from != std::string::npos && to != std::string::npos && from < to) << r.out;
    words = wordsof(r.out.substr(from, to - from));
    for (const std::string &e : escapes)
        EXPECT_TRUE(words.count(e)) << "tarvo(1) does not print " << e << " under -C: "
                                    << r.out.substr(from, to - from);
}

// ---- the README's figures ----------------------------------------------------

// The rows of the first table after the line heading, each a list of cells.
std::vector<std::vector<std::string>> tableafter(const std::string &text, const std::string &heading) {
    std::vector<std::vector<std::string>> rows;
    bool in = false;
    for (const std::string &l : splitlines(text)) {
        if (startswith(l, heading)) in = true;
        if (!in) continue;
        if (!startswith(l, "|")) {
            if (!rows.empty()) break;
            continue;
        }
        if (startswith(l, "|---")) continue;
        std::vector<std::string> cells;
        size_t at = 1;
        for (size_t bar = l.find('|', at); bar != std::string::npos; bar = l.find('|', at)) {
            cells.push_back(trimmed(l.substr(at, bar - at)));
            at = bar + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// The lines between the marks that bench/run --docs writes between, and where
// they begin; empty when the marks are missing.
struct Marked {
    std::vector<std::string> lines;
    size_t at = 0;
};
Marked markedblock(const std::string &text) {
    const std::string begin = "<!-- newest table: bench/run --docs writes from here -->";
    const std::string end = "<!-- to here -->";
    Marked m;
    std::vector<std::string> lines = splitlines(text);
    auto from = std::find(lines.begin(), lines.end(), begin);
    auto to = std::find(from, lines.end(), end);
    if (from == lines.end() || to == lines.end()) return m;
    m.lines.assign(from + 1, to);
    m.at = from - lines.begin();
    return m;
}

// The README shows the newest figures of bench/RESULTS.md, as bench/run
// --docs wrote them into both: the same lines, the table first in the results
// (the earlier runs follow it), a row for one CPU and one for all of them
// for each workload.
TEST(Documents, ReadmeFiguresAreTheNewestOfTheBenchmark) {
    std::string readme = readfile(sourcedir + "/README.md");
    std::string results = readfile(sourcedir + "/bench/RESULTS.md");
    Marked shown = markedblock(readme), newest = markedblock(results);
    ASSERT_FALSE(newest.lines.empty()) << "bench/RESULTS.md has no marked table";
    EXPECT_EQ(shown.lines, newest.lines);
    size_t readmetable = readme.find("\n|", readme.find("## Performance"));
    EXPECT_GT(readmetable, readme.find("<!-- newest table")) << "README.md: a table before the newest";
    std::vector<std::string> lines = splitlines(results);
    auto firsttable = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string &l) { return startswith(l, "|"); });
    EXPECT_GT(size_t(firsttable - lines.begin()), newest.at) << "bench/RESULTS.md: a table before the newest";
    std::vector<std::vector<std::string>> rows = tableafter(results, "<!-- newest table");
    ASSERT_GE(rows.size(), 5u);
    ASSERT_EQ(rows[0].at(0), "Workload");
    ASSERT_EQ(rows[0].at(1), "CPUs");
    std::map<std::string, std::set<std::string>> cpus;
    for (size_t i = 1; i < rows.size(); i++) cpus[rows[i].at(0)].insert(rows[i].at(1));
    for (const auto &w : cpus) {
        EXPECT_EQ(w.second.size(), 2u) << w.first;
        EXPECT_TRUE(w.second.count("1")) << w.first << ": no row for one CPU";
    }
}

// ---- the threads --------------------------------------------------------------

// The value of "const int name = N;" in the source at path, or -1.
int constantin(const std::string &path, const std::string &name) {
    std::string text = readfile(sourcedir + "/" + path);
    std::string start = "const int " + name + " = ";
    size_t at = text.find(start);
    if (at == std::string::npos) return -1;
    at += start.size();
    size_t end = at;
    while (end < text.size() && isdigit(static_cast<unsigned char>(text[end]))) end++;
    if (end == at || end >= text.size() || text[end] != ';') return -1;
    return std::stoi(text.substr(at, end - at));
}

// Each number that stands before word (or its plural) in text as a word of
// its own, with the words between them; what a document says of a count.
std::vector<std::pair<int, std::string>> countsof(const std::string &text,
                                                  const std::string &word) {
    auto isword = [](char c) { return isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    std::vector<std::pair<int, std::string>> counts;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        size_t after = at + word.size();
        if (after < text.size() && text[after] == 's') after++;
        if ((after < text.size() && isword(text[after])) || at == 0 || text[at - 1] != ' ')
            continue;
        size_t digits = at - 1;
        while (digits > 0 && text[digits - 1] == ' ') digits--;
        size_t first = digits;
        while (first > 0 && isdigit(static_cast<unsigned char>(text[first - 1]))) first--;
        if (first == digits || (first > 0 && isword(text[first - 1]))) continue;
        counts.emplace_back(std::stoi(text.substr(first, digits - first)),
                            text.substr(first, after - first));
    }
    return counts;
}

// Every number of threads of a kind that a document gives ("up to 3 loader
// threads", "8 workers", "2 helpers") is the most that the module that starts
// them allows.
TEST(Documents, ThreadCountsAreThoseOfTheSources) {
    struct Kind {
        const char *word, *source, *constant;
    } kinds[] = {
        {"loader", "tarvo/threads/loads.cpp", "mostloaders"},
        {"worker", "tarvo/threads/pass.cpp", "mostthreads"},
        {"helper", "tarvo/threads/prefetch.cpp", "mosthelpers"},
    };
    for (const char *doc : {"README.md", "TARVO.TXT", "man/tarvo.1"}) {
        std::string text = readfile(sourcedir + "/" + doc);
        // A number and its word may stand on two lines.
        std::replace(text.begin(), text.end(), '\n', ' ');
        for (const Kind &k : kinds) {
            int most = constantin(k.source, k.constant);
            ASSERT_GT(most, 0) << k.source << " holds no " << k.constant;
            auto counts = countsof(text, k.word);
            for (const auto &c : counts)
                EXPECT_EQ(c.first, most) << doc << ": \"" << c.second << "\"";
            EXPECT_GT(counts.size(), 0u) << doc << " gives no number of " << k.word << "s";
        }
    }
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
        r.insert(prefix + "share/man/man1/" + std::string(p) + ".1.gz");
    }
    for (const char *doc : {"TARVO.TXT", "README.md", "copyright", "changelog.gz"})
        r.insert(prefix + "share/doc/tarvo/" + doc);
    r.insert(prefix + "share/bash-completion/completions/tarvo");
    r.insert(prefix + "share/lintian/overrides/tarvo");
    return r;
}

std::string gunzipped(const std::string &path) {
    RunResult r = runprogram("/bin/sh", {"-c", "gzip -dc '" + path + "'"});
    EXPECT_EQ(r.status, 0) << path << ": " << r.err;
    return r.out;
}

// The permission text of LICENSE, as a paragraph of a Debian copyright file
// holds it: each line indented by one blank, an empty line written " .".
std::string licenceparagraph() {
    std::vector<std::string> lines = splitlines(readfile(sourcedir + "/LICENSE"));
    auto from = std::find_if(lines.begin(), lines.end(),
                             [](const std::string &l) { return startswith(l, "Permission"); });
    std::string r;
    for (auto l = from; l != lines.end(); ++l) r += l->empty() ? " .\n" : " " + *l + "\n";
    return r;
}

// What the completion of tarvo offers for the words typed so far (the last
// one being completed), loaded from file into bash in directory dir.
std::string completions(const std::string &file, const std::string &dir,
                        const std::vector<std::string> &words) {
    std::string script = "source '" + file + "' || exit 1; COMP_WORDS=(";
    for (const std::string &w : words) script += " '" + w + "'";
    script += " ); COMP_CWORD=" + std::to_string(words.size() - 1) +
              "; $(complete -p tarvo | sed 's/.*-F \\([^ ]*\\) tarvo$/\\1/') tarvo;"
              " printf '%s\\n' \"${COMPREPLY[@]}\" | sort";
    RunResult r = runprogram("/bin/bash", {"--norc", "-c", script}, "", dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string out;
    for (const std::string &l : splitlines(r.out)) out += (out.empty() ? "" : " ") + l;
    return out;
}

// Options after "-", file names elsewhere, nothing for the arguments of the
// options that take one (an escape or a pattern that completion would mangle,
// numbers and key letters).
void checkcompletion(const std::string &file) {
    Scratch dir;
    writefile(dir.path + "/fruit.txt", "");
    writefile(dir.path + "/fig.csv", "");
    fs::create_directory(dir.path + "/figs");
    struct Case {
        std::vector<std::string> words;
        std::string offered;
    } cases[] = {
        {{"tarvo", "-"}, "-B -C -E -F -H -I -L -M -N -O -R -S"},
        {{"tarvo", "-M"}, "-M"},
        {{"tarvo", "-n"}, "-n"},
        {{"tarvo", "-x"}, ""},
        {{"tarvo", "-e", "@,@\\n", "-m"}, "-m"},
        {{"tarvo", "fr"}, "fruit.txt"},
        {{"tarvo", "-B", "fi"}, "fig.csv figs"},
        {{"tarvo", "-N", "fruit.txt", "f"}, "fig.csv figs fruit.txt"},
        {{"tarvo", "-C", ""}, ""},
        {{"tarvo", "/e", "f"}, ""},
        {{"tarvo", "-E", "fi"}, ""},
        {{"tarvo", "-e", "@,@\\n", "fi"}, "fig.csv figs"},
        {{"tarvo", "-C\\t", "fr"}, "fruit.txt"},
        {{"tarvo", "-C\\"}, ""},
        {{"tarvo", "-F", "10", ":", "2"}, ""},
        {{"tarvo", "-F", "10", ":", "20", "fr"}, "fruit.txt"},
        {{"tarvo", "-M", "1N"}, ""},
        {{"tarvo", "-O", ""}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(completions(file, dir.path, c.words), c.offered) << ::testing::PrintToString(c.words);
}

TEST(Install, BashCompletionAnswers) {
    if (which("bash").empty()) GTEST_SKIP() << "bash is not installed";
    checkcompletion(sourcedir + "/completion/tarvo.bash");
}

// Everything in its place: the programs, the pages (compressed, as their
// sources), the documents, the copyright file (LICENSE in the Debian
// machine-readable form), the changelog, the completion and the overrides.
// at is the prefix, ending in "/".
void checkinstalled(const std::string &at) {
    EXPECT_EQ(filesunder(at.substr(0, at.size() - 1)), installed(""));
    for (const char *p : programs) {
        EXPECT_EQ(gunzipped(at + "share/man/man1/" + p + ".1.gz"), readfile(sourcedir + "/man/" + p + ".1"));
        EXPECT_EQ(access((at + "bin/" + p).c_str(), X_OK), 0) << p;
    }
    for (const char *doc : {"TARVO.TXT", "README.md"})
        EXPECT_EQ(readfile(at + "share/doc/tarvo/" + doc), readfile(sourcedir + "/" + doc));
    std::string copyright = readfile(at + "share/doc/tarvo/copyright");
    EXPECT_TRUE(startswith(copyright, "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
    EXPECT_NE(readfile(sourcedir + "/LICENSE").find("\nCopyright 2026 The tarvo developers\n"), std::string::npos);
    EXPECT_NE(copyright.find("\nCopyright: 2026 The tarvo developers\nLicense: Expat\n"), std::string::npos);
    EXPECT_NE(copyright.find("\nLicense: Expat\n" + licenceparagraph()), std::string::npos) << copyright;
    std::string changelog = gunzipped(at + "share/doc/tarvo/changelog.gz");
    EXPECT_TRUE(startswith(changelog, "tarvo (0.2) unstable; urgency=medium\n")) << changelog;
    EXPECT_NE(changelog.find("\n -- " TARVO_PACKAGE_CONTACT "  "), std::string::npos) << changelog;
    EXPECT_EQ(readfile(at + "share/bash-completion/completions/tarvo"),
              readfile(sourcedir + "/completion/tarvo.bash"));
    RunResult r = runprogram(at + "bin/tarvo", {"-H"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("SEE TARVO.TXT"), std::string::npos);
}

TEST(Install, PrefixGetsProgramsPagesAndDocuments) {
    Scratch dir;
    RunResult r = runprogram(CMAKE_PROGRAM, {"--install", builddir, "--prefix", dir.path + "/usr"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    checkinstalled(dir.path + "/usr/");
    EXPECT_EQ(filesunder(dir.path), installed("usr/"));
    if (!which("bash").empty())
        checkcompletion(dir.path + "/usr/share/bash-completion/completions/tarvo");
}

// Files that a user's commands leave in the source tree (the outputs of the
// README's examples, a fuzzing finding), in a directory of their own that is
// gone when the test ends.
struct StrayFiles {
    std::string path;
    StrayFiles() {
        // A tree that may not be written into gets none.
        std::string templ = sourcedir + "/tarvo-stray-XXXXXX";
        if (!mkdtemp(templ.data())) return;
        path = templ;
        writefile(path + "/lf.txt", "b\na\n");
        writefile(path + "/x.o", "");
        fs::create_directory(path + "/findings");
        writefile(path + "/findings/crash-0", "");
    }
    ~StrayFiles() {
        std::error_code ec;
        if (!path.empty()) fs::remove_all(path, ec);
    }
};

// The files git tracks in the source tree, or nothing when it is no checkout.
std::set<std::string> trackedfiles() {
    std::set<std::string> r;
    std::string git = which("git");
    if (git.empty()) return r;
    RunResult top = runprogram(git, {"-C", sourcedir, "rev-parse", "--show-toplevel"});
    if (top.status != 0 || top.out != sourcedir + "\n") return r;
    RunResult files = runprogram(git, {"-C", sourcedir, "-c", "core.quotepath=off", "ls-files"});
    for (const std::string &l : splitlines(files.out))
        if (fs::exists(sourcedir + "/" + l)) r.insert(l);
    return r;
}

// The source archive holds the sources and no build tree; in a checkout, the
// tracked files and nothing else.
TEST(Install, SourcePackage) {
    Scratch dir;
    StrayFiles stray;
    RunResult r = runprogram(CPACK_PROGRAM, {"-B", dir.path, "--config", builddir + "/CPackSourceConfig.cmake"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string archive = dir.path + "/tarvo-0.2.tar.gz";
    r = runprogram("/bin/sh", {"-c", "tar tzf '" + archive + "'"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> entries;
    for (const std::string &l : splitlines(r.out)) entries.insert(l);
    for (const char *f : {"CMakeLists.txt", "LICENSE", "README.md", "TARVO.TXT", "tarvo/tarvo.cpp",
                          "man/tarvo.1", "completion/tarvo.bash", "packaging/copyright", "tests/test_docs.cpp"})
        EXPECT_TRUE(entries.count(std::string("tarvo-0.2/") + f)) << f;
    std::string relbuild = fs::relative(builddir, sourcedir).string();
    for (const std::string &e : entries) {
        EXPECT_EQ(e.find("CMakeCache.txt"), std::string::npos) << e;
        EXPECT_FALSE(e == "tarvo-0.2/.git" || startswith(e, "tarvo-0.2/.git/")) << e;
        if (!startswith(relbuild, "..")) {
            EXPECT_FALSE(startswith(e, "tarvo-0.2/" + relbuild + "/")) << e;
        }
    }
    EXPECT_LT(entries.size(), 400u);
    std::set<std::string> tracked = trackedfiles();
    if (tracked.empty()) return;
    std::set<std::string> files;
    for (const std::string &e : entries)
        if (!e.empty() && e.back() != '/') files.insert(e.substr(std::string("tarvo-0.2/").size()));
    EXPECT_EQ(files, tracked);
}

TEST(Install, DebianPackage) {
    std::string dpkgdeb = which("dpkg-deb"), dpkg = which("dpkg"), lintian = which("lintian");
    if (dpkgdeb.empty()) GTEST_SKIP() << "dpkg-deb is not installed";
    Scratch dir;
    RunResult r = runprogram(CPACK_PROGRAM, {"-G", "DEB", "-B", dir.path, "--config",
                                             builddir + "/CPackConfig.cmake"});
    if (!TARVO_PACKAGE_BUILD) {
        // A static or sanitized build makes no package, and says how to make one.
        EXPECT_NE(r.status, 0);
        EXPECT_NE((r.out + r.err).find("-DTARVO_STATIC=OFF"), std::string::npos) << r.out << r.err;
        GTEST_SKIP() << "the package is made from a dynamically linked build (-DTARVO_STATIC=OFF)";
    }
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
    EXPECT_EQ(field("Maintainer"), TARVO_PACKAGE_CONTACT);
    EXPECT_NE(field("Description"), "");
    // From dpkg-shlibdeps: the C and C++ libraries the programs were linked with.
    EXPECT_NE(field("Depends").find("libc6 (>="), std::string::npos) << field("Depends");
    EXPECT_NE(field("Depends").find("libstdc++6 (>="), std::string::npos) << field("Depends");
    std::set<std::string> listed;
    r = runprogram(dpkgdeb, {"--fsys-tarfile", deb});
    for (const std::string &l : splitlines(runprogram("/bin/sh", {"-c", "tar tf -"}, r.out).out))
        if (l.back() != '/') listed.insert(l);
    EXPECT_EQ(listed, installed("./usr/"));

    // No error and no warning of lintian, pedantic tags included.
    if (!lintian.empty()) {
        r = runprogram(lintian, {"--pedantic", "--display-info", deb}, "", "", 300);
        for (const std::string &l : splitlines(r.out))
            EXPECT_FALSE(startswith(l, "E:") || startswith(l, "W:")) << l;
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }

    // Installed and removed again under a root of its own, which has none of
    // the packages the programs depend on.
    if (geteuid() != 0 || dpkg.empty()) return;
    std::string root = dir.path + "/root";
    fs::create_directories(root + "/var/lib/dpkg/updates");
    fs::create_directories(root + "/var/lib/dpkg/info");
    writefile(root + "/var/lib/dpkg/status", "");
    r = runprogram(dpkg, {"--root=" + root, "--force-script-chrootless", "--force-depends", "-i", deb});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    checkinstalled(root + "/usr/");
    r = runprogram(dpkg, {"--root=" + root, "-r", "tarvo"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(fs::exists(root + "/usr/bin/tarvo"));
}

}  // namespace
