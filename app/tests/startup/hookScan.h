#pragma once
// Reads the hooks that product headers declare, and the names product code
// assigns, from the source text alone: std::function variables and members
// (and aliases of it) and function pointers. Program-wide hooks are static
// members and namespace-scope variables or accessors; member hooks belong to
// one object each, so they are looked for in the code that fills them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace hookscan {

// The text without comments; string and character literals are kept empty.
inline std::string withoutComments(const std::string& t)
{
    std::string o;
    o.reserve(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (t.compare(i, 2, "//") == 0) {
            while (i < t.size() && t[i] != '\n')
                ++i;
            o += '\n';
        } else if (t.compare(i, 2, "/*") == 0) {
            const std::size_t end = t.find("*/", i + 2);
            i = end == std::string::npos ? t.size() : end + 1;
            o += ' ';
        } else if (t.compare(i, 3, "R\"(") == 0) {
            const std::size_t end = t.find(")\"", i + 3);
            i = end == std::string::npos ? t.size() : end + 1;
            o += "\"\"";
        } else if (t[i] == '"' || (t[i] == '\'' && (i == 0 || !std::isalnum(static_cast<unsigned char>(t[i - 1]))))) {
            const char q = t[i];
            o += q;
            for (++i; i < t.size() && t[i] != q; ++i)
                if (t[i] == '\\')
                    ++i;
            o += q;
        } else {
            o += t[i];
        }
    }
    return o;
}

inline bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

inline std::vector<std::string> words(const std::string& s)
{
    std::vector<std::string> w;
    std::istringstream in(s);
    for (std::string x; in >> x;)
        w.push_back(x);
    return w;
}

struct Declarations {
    std::vector<std::string> programWide;  // static members, namespace-scope variables and accessors
    std::vector<std::string> members;      // one per object: non-static data members
};

// The hooks one header declares; aliases of std::function count as the type itself.
inline Declarations declarations(const std::string& source)
{
    const std::string t = withoutComments(source);
    std::set<std::string> aliases;
    static const std::regex alias(R"(using\s+(\w+)\s*=\s*std::function<)");
    for (auto it = std::sregex_iterator(t.begin(), t.end(), alias); it != std::sregex_iterator(); ++it)
        aliases.insert((*it)[1]);

    enum Scope { Namespace, Class, Other };
    std::vector<Scope> scopes;
    Declarations found;
    std::size_t start = 0;
    static const std::regex classHead(R"(\b(class|struct|union)\s+[^;()]*$)");
    static const std::regex namespaceHead(R"(\bnamespace\b)");
    static const std::regex enumHead(R"(\benum\b)");
    static const std::regex declarator(R"(^\s*(&?)\s*(\w+)\s*(\(\s*\))?\s*([;,=\{]))");
    static const std::regex moreNames(R"(^\s*&?\s*\w+\s*((?:,\s*\w+\s*)+)[;=\{])");
    // "R (*name)(parameters)" with nothing but a return type before it.
    static const std::regex pointer(R"(^([\w:<>,\s\*&]*?)\(\s*\*\s*(\w+)\s*\)\s*\([^;]*$)");
    auto scope = [&] { return scopes.empty() ? Namespace : scopes.back(); };
    // A function pointer variable or member ends at this semicolon.
    auto statementEnds = [&](std::size_t end) {
        if (scope() == Other)
            return;
        std::string s = t.substr(start, end - start);
        if (const std::size_t eq = s.find('='); eq != std::string::npos)
            s.resize(eq);
        std::smatch m;
        if (!std::regex_search(s, m, pointer))
            return;
        const std::vector<std::string> w = words(m[1]);
        auto has = [&](const char* x) { return std::find(w.begin(), w.end(), x) != w.end(); };
        if (w.empty() || has("typedef") || has("using") || has("friend") || has("return"))
            return;
        if (scope() == Class)
            (has("static") ? found.programWide : found.members).push_back(m[2]);
        else if (has("extern") || has("inline") || has("static"))
            found.programWide.push_back(m[2]);
    };
    for (std::size_t i = 0; i < t.size();) {
        const char c = t[i];
        if (c == '{') {
            const std::string head = t.substr(start, i - start);
            if (std::regex_search(head, namespaceHead))
                scopes.push_back(Namespace);
            else if (std::regex_search(head, classHead) && !std::regex_search(head, enumHead))
                scopes.push_back(Class);
            else
                scopes.push_back(Other);
            start = ++i;
            continue;
        }
        if (c == '}') {
            if (!scopes.empty())
                scopes.pop_back();
            start = ++i;
            continue;
        }
        if (c == ';' || c == '#') {
            if (c == '#')
                while (i < t.size() && t[i] != '\n')
                    ++i;
            else
                statementEnds(i);
            start = ++i;
            continue;
        }
        if (c == ':' && t.compare(i, 2, "::") != 0 && (i == 0 || t[i - 1] != ':')) {
            const std::vector<std::string> w = words(t.substr(start, i - start));
            if (w.size() == 1 && (w[0] == "public" || w[0] == "private" || w[0] == "protected")) {
                start = ++i;
                continue;
            }
        }
        std::size_t typeEnd = 0;
        if ((i == 0 || !isWordChar(t[i - 1])) && t.compare(i, 14, "std::function<") == 0) {
            int depth = 0;
            std::size_t j = i + 13;
            for (; j < t.size(); ++j) {
                if (t[j] == '<')
                    ++depth;
                else if (t[j] == '>' && t[j - 1] != '-' && --depth == 0)
                    break;
            }
            typeEnd = j + 1;
        } else if (i == 0 || !isWordChar(t[i - 1])) {
            for (const std::string& a : aliases)
                if (t.compare(i, a.size(), a) == 0 && i + a.size() < t.size() && !isWordChar(t[i + a.size()]))
                    typeEnd = i + a.size();
        }
        if (!typeEnd) {
            ++i;
            continue;
        }
        const std::vector<std::string> prefix = words(t.substr(start, i - start));
        const bool plainSpecifiers = std::all_of(prefix.begin(), prefix.end(), [](const std::string& w) {
            return w == "static" || w == "inline" || w == "extern" || w == "const" || w == "mutable";
        });
        auto has = [&](const char* w) { return std::find(prefix.begin(), prefix.end(), w) != prefix.end(); };
        std::smatch m;
        const std::string rest = t.substr(typeEnd, 400);
        if (scope() != Other && plainSpecifiers && std::regex_search(rest, m, declarator)) {
            const bool accessor = m[3].matched;
            const bool reference = m[1].length() > 0;
            std::vector<std::string>* into = nullptr;
            if (scope() == Class) {
                if (has("static") && (!accessor || reference))
                    into = &found.programWide;
                else if (!has("static") && !accessor && !reference)
                    into = &found.members;
            } else if (accessor ? reference : has("extern") || has("inline")) {
                into = &found.programWide;
            }
            if (into && !(accessor && m[4] == "{")) {
                into->push_back(m[2]);
                std::smatch more;
                if (!accessor && m[4] == "," && std::regex_search(rest, more, moreNames)) {
                    const std::string list = more[1];
                    static const std::regex word(R"(\w+)");
                    for (auto it = std::sregex_iterator(list.begin(), list.end(), word); it != std::sregex_iterator();
                         ++it)
                        into->push_back(it->str());
                }
            }
        }
        i = typeEnd;
    }
    return found;
}

// The names the text gives a value other than an empty one: "name = value",
// "x.name = value", "p->name = value" (also in a declaration), and
// "name(value)" / "name{value}" in a constructor's initialiser list.
inline void addAssignedNames(const std::string& source, std::set<std::string>& out)
{
    const std::string t = withoutComments(source);
    auto wordBefore = [&](std::size_t end) {
        std::size_t b = end;
        while (b > 0 && isWordChar(t[b - 1]))
            --b;
        return t.substr(b, end - b);
    };
    auto skipSpaces = [&](std::size_t at) {
        while (at < t.size() && std::isspace(static_cast<unsigned char>(t[at])))
            ++at;
        return at;
    };
    auto emptyValue = [&](std::size_t at) {
        at = skipSpaces(at);
        for (const char* e : {"nullptr", "NULL", "{}", "{ }", "0;"})
            if (t.compare(at, std::strlen(e), e) == 0)
                return true;
        return false;
    };
    for (std::size_t i = 1; i + 1 < t.size(); ++i) {
        if (t[i] == '=' && t[i + 1] != '=' && !std::strchr("=!<>+-*/%&|^~", t[i - 1])) {
            std::size_t e = i;
            while (e > 0 && std::isspace(static_cast<unsigned char>(t[e - 1])))
                --e;
            const std::string name = wordBefore(e);
            if (!name.empty() && !std::isdigit(static_cast<unsigned char>(name[0])) && !emptyValue(i + 1))
                out.insert(name);
        }
    }
    // Initialiser lists: ") : name(" or ", name(" after a constructor's parameter list.
    static const std::regex init(R"(\)\s*(?:noexcept\s*)?:\s*((?:\w+\s*(?:\([^;{}]*?\)|\{[^;]*?\})\s*,\s*)*\w+\s*(?:\([^;{}]*?\)|\{[^;]*?\}))\s*\{)");
    static const std::regex member(R"((?:^|,)\s*(\w+)\s*[\(\{])");
    for (auto it = std::sregex_iterator(t.begin(), t.end(), init); it != std::sregex_iterator(); ++it) {
        const std::string list = (*it)[1];
        for (auto m = std::sregex_iterator(list.begin(), list.end(), member); m != std::sregex_iterator(); ++m)
            out.insert((*m)[1]);
    }
}

// Every header (.h) and every source (.h, .cpp) of the product under root: the
// program's folders without their tests and test data, and without the
// separate tools, benchmarks and fuzzers.
inline std::vector<std::filesystem::path> productFiles(const std::filesystem::path& root, bool headersOnly)
{
    namespace fs = std::filesystem;
    static const std::set<std::string> notProduct{"tools", "bench", "fuzz", "build", "scripts", "resources", "cmake",
                                                  ".git", ".ci"};
    std::vector<fs::path> out;
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        if (!top.is_directory() || notProduct.count(top.path().filename().string()))
            continue;
        for (auto it = fs::recursive_directory_iterator(top.path()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string leaf = it->path().filename().string();
            if (it->is_directory() && (leaf == "tests" || leaf == "data")) {
                it.disable_recursion_pending();
                continue;
            }
            const std::string ext = it->path().extension().string();
            if (it->is_regular_file() && (ext == ".h" || (!headersOnly && ext == ".cpp")))
                out.push_back(it->path());
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline std::string fileText(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace hookscan

namespace hookscan {

// Which member hooks of product headers product code fills: a file counts for
// a member when it gives the member's name a value and sees its header (the
// header itself, or a file that includes it, directly or through others).
class ProductSources {
public:
    explicit ProductSources(const std::filesystem::path& root) : root_(root)
    {
        static const std::regex include(R"(#\s*include\s*"([^"]+)\")");
        for (const std::filesystem::path& p : productFiles(root, false)) {
            File f;
            const std::string text = fileText(p);
            for (auto it = std::sregex_iterator(text.begin(), text.end(), include); it != std::sregex_iterator(); ++it)
                f.includes.push_back((*it)[1]);
            addAssignedNames(text, f.assigned);
            files_.emplace(std::filesystem::relative(p, root).generic_string(), std::move(f));
        }
    }

    // Whether a product file that sees the header gives the member a value.
    bool assigns(const std::string& header, const std::string& member)
    {
        for (auto& [name, f] : files_)
            if (f.assigned.count(member) && sees(name, header))
                return true;
        return false;
    }

private:
    struct File {
        std::vector<std::string> includes;
        std::set<std::string> assigned;
        std::set<std::string> seen;  // every header the file includes, through others too
        bool closed = false;
    };

    const std::set<std::string>& closure(const std::string& name)
    {
        static const std::set<std::string> none;
        auto it = files_.find(name);
        if (it == files_.end())
            return none;
        File& f = it->second;
        if (f.closed)
            return f.seen;
        f.closed = true;  // a cycle of includes ends here
        f.seen.insert(name);
        for (const std::string& inc : std::vector<std::string>(f.includes)) {
            const std::set<std::string>& more = closure(inc);
            f.seen.insert(more.begin(), more.end());
            f.seen.insert(inc);
        }
        return f.seen;
    }
    bool sees(const std::string& file, const std::string& header) { return closure(file).count(header) > 0; }

    std::filesystem::path root_;
    std::map<std::string, File> files_;
};

}  // namespace hookscan

namespace hookscan {

// Every header and source under root's program folders, with whether it is a
// test's (under a folder named "tests"). The separate tools, benchmarks and
// fuzzers are left out, as in productFiles.
struct SourceFile {
    std::string path;  // relative to root
    bool test = false;
    std::string text;  // without comments
};

inline std::vector<SourceFile> programAndTestFiles(const std::filesystem::path& root)
{
    namespace fs = std::filesystem;
    static const std::set<std::string> notProgram{"tools", "bench", "fuzz", "build", "scripts", "resources", "cmake",
                                                  ".git", ".ci"};
    std::vector<SourceFile> out;
    for (const fs::directory_entry& top : fs::directory_iterator(root)) {
        if (!top.is_directory() || notProgram.count(top.path().filename().string()))
            continue;
        for (auto it = fs::recursive_directory_iterator(top.path()); it != fs::recursive_directory_iterator(); ++it) {
            const std::string ext = it->path().extension().string();
            if (!it->is_regular_file() || (ext != ".h" && ext != ".cpp"))
                continue;
            const std::string rel = fs::relative(it->path(), root).generic_string();
            const bool test = ("/" + rel).find("/tests/") != std::string::npos;
            if (!test && ("/" + rel).find("/data/") != std::string::npos)
                continue;
            out.push_back({rel, test, withoutComments(fileText(it->path()))});
        }
    }
    std::sort(out.begin(), out.end(), [](const SourceFile& a, const SourceFile& b) { return a.path < b.path; });
    return out;
}

// The index of the brace that closes the one at open, or npos.
inline std::size_t closingBrace(const std::string& t, std::size_t open)
{
    int depth = 0;
    for (std::size_t i = open; i < t.size(); ++i) {
        if (t[i] == '{')
            ++depth;
        else if (t[i] == '}' && --depth == 0)
            return i;
    }
    return std::string::npos;
}

// The name a member declaration declares: the word before its first "(" outside
// template arguments ("operator" declarations give none).
inline std::string declaredFunction(const std::string& s)
{
    int angle = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '<')
            ++angle;
        else if (c == '>' && angle > 0 && (i == 0 || s[i - 1] != '-'))
            --angle;
        else if (c == '(' && angle == 0) {
            std::size_t e = i;
            while (e > 0 && std::isspace(static_cast<unsigned char>(s[e - 1])))
                --e;
            std::size_t b = e;
            while (b > 0 && isWordChar(s[b - 1]))
                --b;
            const std::string name = s.substr(b, e - b);
            if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0])) || name == "operator" ||
                (b > 0 && s[b - 1] == '~'))
                return {};
            if (s.compare(0, 8, "operator") == 0 || s.find("operator") != std::string::npos)
                if (s.find("operator") < b)
                    return {};
            return name;
        }
    }
    return {};
}

// One class or struct definition: its simple name, its bases' simple names,
// the virtual functions it introduces and the functions it overrides.
struct ClassDefinition {
    std::string name, file;
    bool test = false;
    std::vector<std::string> bases;
    std::set<std::string> introduced, overridden;
};

inline std::string simpleName(std::string s)
{
    // "public kv::Base<T>" -> "Base"
    if (const std::size_t lt = s.find('<'); lt != std::string::npos)
        s.resize(lt);
    std::vector<std::string> w = words(s);
    while (!w.empty() && (w.back() == "public" || w.back() == "protected" || w.back() == "private"))
        w.pop_back();
    if (w.empty())
        return {};
    std::string n = w.back();
    if (const std::size_t c = n.rfind("::"); c != std::string::npos)
        n = n.substr(c + 2);
    return n;
}

inline void addClassDefinitions(const SourceFile& f, std::vector<ClassDefinition>& out)
{
    const std::string& t = f.text;
    static const std::regex head(R"(\b(class|struct)\s+(\w+)\s*(final\s*)?(:[^;{}()]*)?\{)");
    for (auto it = std::sregex_iterator(t.begin(), t.end(), head); it != std::sregex_iterator(); ++it) {
        const std::size_t at = std::size_t(it->position(0));
        // "enum class X : int {" is no class.
        std::size_t b = at;
        while (b > 0 && std::isspace(static_cast<unsigned char>(t[b - 1])))
            --b;
        if (b >= 4 && t.compare(b - 4, 4, "enum") == 0)
            continue;
        ClassDefinition c;
        c.name = (*it)[2];
        c.file = f.path;
        c.test = f.test;
        // A base given with template arguments may derive from them
        // ("Controller<Core>" over "template <class C> class Controller : public C").
        auto addBase = [&c](const std::string& b) {
            c.bases.push_back(simpleName(b));
            if (const std::size_t lt = b.find('<'); lt != std::string::npos) {
                static const std::regex word(R"([A-Za-z_]\w*)");
                const std::string args = b.substr(lt);
                for (auto w = std::sregex_iterator(args.begin(), args.end(), word); w != std::sregex_iterator(); ++w)
                    c.bases.push_back(w->str());
            }
        };
        if ((*it)[4].matched) {
            std::string list = std::string((*it)[4]).substr(1);
            int angle = 0;
            std::string cur;
            for (char ch : list) {
                if (ch == '<')
                    ++angle;
                else if (ch == '>')
                    --angle;
                if (ch == ',' && angle == 0) {
                    addBase(cur);
                    cur.clear();
                } else {
                    cur += ch;
                }
            }
            addBase(cur);
            for (std::string& base : c.bases)
                if (base == "virtual")
                    base.clear();
        }
        const std::size_t open = at + std::size_t(it->length(0)) - 1;
        const std::size_t close = closingBrace(t, open);
        if (close == std::string::npos)
            continue;
        // The class's own statements: nested braces (function bodies, nested
        // classes) end the statement before them and are skipped.
        std::string statement;
        auto finish = [&] {
            static const std::regex access(R"(\b(public|protected|private|signals|slots|Q_SLOTS)\s*:(?!:))");
            const std::string s = std::regex_replace(statement, access, " ");
            statement.clear();
            const std::string name = declaredFunction(s);
            if (name.empty())
                return;
            static const std::regex overrides(R"(\)[^()]*\b(override|final)\b)");
            static const std::regex isVirtual(R"(^\s*(\[\[[^\]]*\]\]\s*)?(template\s*<[^>]*>\s*)?virtual\b)");
            if (std::regex_search(s, overrides))
                c.overridden.insert(name);
            else if (std::regex_search(s, isVirtual))
                c.introduced.insert(name);
        };
        for (std::size_t i = open + 1; i < close; ++i) {
            if (t[i] == '{') {
                finish();
                i = closingBrace(t, i);
                if (i == std::string::npos)
                    break;
            } else if (t[i] == ';' || t[i] == '}') {
                finish();
            } else {
                statement += t[i];
            }
        }
        out.push_back(std::move(c));
    }
}

// "Class::function" for every virtual function a program class introduces that
// a test's class overrides while no program class deriving from it does.
inline std::vector<std::string> virtualsOverriddenOnlyInTests(const std::vector<SourceFile>& files)
{
    std::vector<ClassDefinition> classes;
    for (const SourceFile& f : files)
        addClassDefinitions(f, classes);
    std::map<std::string, std::set<std::string>> basesOf;
    for (const ClassDefinition& c : classes)
        for (const std::string& b : c.bases)
            if (!b.empty())
                basesOf[c.name].insert(b);
    std::map<std::string, std::set<std::string>> ancestors;
    std::function<const std::set<std::string>&(const std::string&)> all = [&](const std::string& n)
        -> const std::set<std::string>& {
        auto found = ancestors.find(n);
        if (found != ancestors.end())
            return found->second;
        std::set<std::string>& a = ancestors[n];  // a cycle ends here
        for (const std::string& b : std::set<std::string>(basesOf[n])) {
            a.insert(b);
            const std::set<std::string>& more = all(b);
            a.insert(more.begin(), more.end());
        }
        return ancestors[n];
    };
    std::set<std::string> out;
    for (const ClassDefinition& base : classes) {
        if (base.test)
            continue;
        for (const std::string& fn : base.introduced) {
            bool inTest = false, inProgram = false;
            for (const ClassDefinition& d : classes)
                if (d.overridden.count(fn) && all(d.name).count(base.name))
                    (d.test ? inTest : inProgram) = true;
            if (inTest && !inProgram)
                out.insert(base.name + "::" + fn);
        }
    }
    return {out.begin(), out.end()};
}

// The names of the std::function and function-pointer types the headers define.
inline std::set<std::string> functionTypeNames(const std::vector<SourceFile>& files)
{
    std::set<std::string> names;
    static const std::regex usingFunction(R"(\busing\s+(\w+)\s*=\s*(std::function\s*<|[^;=]*\(\s*\*\s*\)))");
    static const std::regex typedefFunction(R"(\btypedef\s+std::function\s*<[^;]*>\s*(\w+)\s*;)");
    static const std::regex typedefPointer(R"(\btypedef\s+[^;()]*\(\s*\*\s*(\w+)\s*\)\s*\()");
    for (const SourceFile& f : files) {
        if (f.test)
            continue;
        for (const std::regex* r : {&usingFunction, &typedefFunction, &typedefPointer})
            for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), *r); it != std::sregex_iterator(); ++it)
                names.insert((*it)[1]);
    }
    return names;
}

// Whether a name is a setter's: set…, install…, register… (also after a
// prefix in the C style: tracing_dialog_set_…).
inline bool setterName(const std::string& n)
{
    static const std::regex r(R"(^(set|install|register)([A-Z_]|$)|_(set|install|register)_)");
    return std::regex_search(n, r);
}

// Every setter a program header declares that takes a std::function or a
// function pointer: "header name".
struct Setter {
    std::string header, name;
};
inline std::vector<Setter> functionSetters(const std::vector<SourceFile>& files)
{
    const std::set<std::string> types = functionTypeNames(files);
    std::vector<Setter> out;
    std::set<std::string> seen;
    static const std::regex declaration(R"(\b(\w+)\s*\(([^;{}]*)\)\s*(const\s*)?(noexcept\s*)?(override\s*)?[;{])");
    for (const SourceFile& f : files) {
        if (f.test || f.path.size() < 2 || f.path.compare(f.path.size() - 2, 2, ".h") != 0)
            continue;
        for (auto it = std::sregex_iterator(f.text.begin(), f.text.end(), declaration); it != std::sregex_iterator();
             ++it) {
            const std::string name = (*it)[1];
            if (!setterName(name))
                continue;
            const std::string params = (*it)[2];
            static const std::regex pointer(R"(\(\s*\*)");
            bool takesFunction =
                params.find("std::function") != std::string::npos || std::regex_search(params, pointer);
            static const std::regex notWord(R"(\W)");
            for (const std::string& w : words(std::regex_replace(params, notWord, " ")))
                takesFunction = takesFunction || types.count(w);
            if (!takesFunction)
                continue;
            // A call in a header is no declaration: it has a type before it.
            const std::size_t at = std::size_t(it->position(1));
            std::size_t b = at;
            while (b > 0 && std::isspace(static_cast<unsigned char>(f.text[b - 1])))
                --b;
            if (b == 0 || !(isWordChar(f.text[b - 1]) || std::strchr("*&>", f.text[b - 1])))
                continue;
            if (seen.insert(f.path + " " + name).second)
                out.push_back({f.path, name});
        }
    }
    return out;
}

// Whether program code calls the function: "name(" that is neither its
// declaration nor its definition (those have a type word before the name).
inline bool calledByProgram(const std::vector<SourceFile>& files, const std::string& name)
{
    static const std::set<std::string> notTypes{"return", "else", "do", "case", "throw", "co_return", "co_await"};
    for (const SourceFile& f : files) {
        if (f.test)
            continue;
        const std::string& t = f.text;
        for (std::size_t at = t.find(name); at != std::string::npos; at = t.find(name, at + 1)) {
            std::size_t e = at + name.size();
            if ((at > 0 && isWordChar(t[at - 1])) || (e < t.size() && isWordChar(t[e])))
                continue;
            while (e < t.size() && std::isspace(static_cast<unsigned char>(t[e])))
                ++e;
            if (e >= t.size() || t[e] != '(')
                continue;
            std::size_t b = at;
            auto skipSpaces = [&] {
                while (b > 0 && std::isspace(static_cast<unsigned char>(t[b - 1])))
                    --b;
            };
            skipSpaces();
            if (b > 0 && (t[b - 1] == '.' || (b > 1 && t[b - 1] == '>' && t[b - 2] == '-')))
                return true;
            // A qualified name: "A::B::name(".
            while (b > 1 && t[b - 1] == ':' && t[b - 2] == ':') {
                b -= 2;
                skipSpaces();
                while (b > 0 && (isWordChar(t[b - 1]) || t[b - 1] == '>' || t[b - 1] == '<'))
                    --b;
                skipSpaces();
            }
            if (b == 0)
                continue;
            const char c = t[b - 1];
            if (std::strchr("*&>~", c))
                continue;
            if (isWordChar(c)) {
                std::size_t w = b;
                while (w > 0 && isWordChar(t[w - 1]))
                    --w;
                if (!notTypes.count(t.substr(w, b - w)))
                    continue;
            }
            return true;
        }
    }
    return false;
}

}  // namespace hookscan
