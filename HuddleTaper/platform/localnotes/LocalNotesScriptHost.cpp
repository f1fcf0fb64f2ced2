/*
 * Turns the text of a notes script back into the request it stands for and carries that out on a
 * folder of notes. compile() matches the source against fixed line templates and hands the kind,
 * the literals and the root path to a script object. execute() picks the library calls by kind and
 * passes library errors on as script errors. Creating a note takes two steps: execute() reserves
 * the names and holds the pending note, then finishAnyThread() copies the attachment and writes
 * the text.
 */
#include "LocalNotesScriptHost.h"

#include "LocalNotesLibrary.h"

#include <QStringList>

#include <vector>

namespace {

// One line of a script: a fixed text, or fixed pieces with a string literal between each two.
struct LinePattern {
    // One piece marks a line that must match whole; n pieces leave room for n - 1 literals. The
    // piece before a literal ends with its opening quote and the piece after begins with its
    // closing quote, which parse() relies on.
    std::vector<QString> pieces;
};

enum class Kind { folderList, accessProbe, folderTest, createInDefault, createInFolder };

struct Template {
    Kind kind;
    std::vector<LinePattern> lines;
};

LinePattern fixed(const char* text) {
    return {{QString::fromUtf8(text)}};
}

LinePattern withValues(std::initializer_list<const char*> pieces) {
    LinePattern pattern;
    for (const char* p : pieces)
        pattern.pieces.push_back(QString::fromUtf8(p));
    return pattern;
}

// The runner's texts, line by line. Kept here on their own: the platform layer does not depend
// on the runner, and the round-trip tests keep the two in step.
const std::vector<Template>& templates() {
    // This and createTail must stay above the list, whose initialiser copies them. Being static,
    // they can be used in the lambda without a capture.
    static const LinePattern fileLine = withValues({"set theFile to POSIX file \"", "\" as alias"});
    static const std::vector<LinePattern> createTail = {
        fixed("    tell newNote"), fixed("        make new attachment with data theFile"),
        fixed("    end tell"),     fixed("    return id of newNote"),
        fixed("end tell"),
    };
    static const std::vector<Template> all = [] {
        std::vector<Template> t;
        t.push_back({Kind::folderList,
                     {
                         fixed("tell application \"Notes\""),
                         fixed("    try"),
                         fixed("        set defaultAccount to default account"),
                         fixed("        set folderNames to {}"),
                         fixed("        repeat with f in (every folder of defaultAccount)"),
                         fixed("            set end of folderNames to name of f"),
                         fixed("        end repeat"),
                         fixed("        return folderNames"),
                         fixed("    on error"),
                         fixed("        return {}"),
                         fixed("    end try"),
                         fixed("end tell"),
                     }});
        t.push_back({Kind::accessProbe, {fixed("tell application \"Notes\" to get name")}});
        t.push_back({Kind::folderTest,
                     {
                         fixed("tell application \"Notes\""),
                         fixed("    set defaultAccount to default account"),
                         fixed("    repeat with f in (every folder of defaultAccount)"),
                         withValues({"        if name of f is \"", "\" then"}),
                         fixed("            return true"),
                         fixed("        end if"),
                         fixed("    end repeat"),
                         fixed("    return false"),
                         fixed("end tell"),
                     }});
        // The literals come out in line order as path, title, body, and execute() reads them by
        // those positions. Moving a line with a value here means changing the indexes there.
        Template inDefault{Kind::createInDefault,
                           {
                               fileLine,
                               fixed("tell application \"Notes\""),
                               withValues({"    set newNote to make new note at default account "
                                           "with properties {name: \"",
                                           "\", body: \"", "\"}"}),
                           }};
        inDefault.lines.insert(inDefault.lines.end(), createTail.begin(), createTail.end());
        t.push_back(inDefault);
        // The folder name sits between the path and the title, so here the values are path,
        // folder, title, body: title and body move up one place compared with createInDefault.
        Template inFolder{
            Kind::createInFolder,
            {
                fileLine,
                fixed("tell application \"Notes\""),
                fixed("    set targetAccount to default account"),
                withValues({"    set targetFolderName to \"", "\""}),
                fixed("    set targetFolder to missing value"),
                fixed("    repeat with f in (every folder of targetAccount)"),
                fixed("        if name of f is targetFolderName then"),
                fixed("            set targetFolder to f"),
                fixed("            exit repeat"),
                fixed("        end if"),
                fixed("    end repeat"),
                fixed("    if targetFolder is missing value then"),
                fixed("        set targetFolder to make new folder at targetAccount with "
                      "properties {name: targetFolderName}"),
                fixed("    end if"),
                withValues({"    set newNote to make new note at targetFolder with properties "
                            "{name: \"",
                            "\", body: \"", "\"}"}),
            }};
        inFolder.lines.insert(inFolder.lines.end(), createTail.begin(), createTail.end());
        t.push_back(inFolder);
        return t;
    }();
    return all;
}

// Reads one literal starting just after its opening quote, undoing the runner's escaping
// (\\ -> \, \" -> ", \n -> line feed). pos ends on the closing quote. False when the text is
// not something the escaping can produce.
bool readLiteral(const QString& line, qsizetype& pos, QString& out) {
    // Each escape is consumed as a pair, so an escaped quote can't end the literal and an escaped
    // backslash followed by n stays a backslash and an n. For the characters a\"b" starting at 0,
    // out becomes a"b and pos stops at 4, on the closing quote.
    while (pos < line.size()) {
        if (line[pos] == u'"')
            return true;
        const QChar c = line[pos++];
        // A bare carriage return is refused, as is a backslash before anything but a backslash, a
        // quote or n.
        if (c == u'\r')
            return false;
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (pos >= line.size())
            return false;
        const QChar e = line[pos++];
        if (e == u'\\')
            out += QLatin1Char('\\');
        else if (e == u'"')
            out += QLatin1Char('"');
        else if (e == u'n')
            out += QLatin1Char('\n');
        else
            return false;
    }
    // The line ended before a closing quote was found.
    return false;
}

struct Parsed {
    Kind kind = Kind::accessProbe;
    QStringList values;
    // When false, values may be shorter than the kind needs, so it must be tested before values is
    // indexed.
    bool readable = true;
};

std::optional<Parsed> parse(const QString& source) {
    // Escaped line feeds keep each literal on one line, so splitting can't cut through a value. A
    // trailing line feed adds an empty last line, and the source then matches no template.
    const QStringList lines = source.split(QLatin1Char('\n'));
    for (const Template& t : templates()) {
        // The templates have 12, 1, 9, 8 and 20 lines, all different, so at most one gets past
        // this test.
        if (qsizetype(t.lines.size()) != lines.size())
            continue;
        // This pass only decides which script it is. A line with values is compared up to its
        // first opening quote; damage after that doesn't reject the template but makes the result
        // unreadable, which is reported when the script runs.
        bool matches = true;
        for (std::size_t i = 0; i < t.lines.size() && matches; ++i) {
            const LinePattern& pattern = t.lines[i];
            matches = pattern.pieces.size() == 1
                          ? lines[qsizetype(i)] == pattern.pieces[0]
                          : lines[qsizetype(i)].startsWith(pattern.pieces[0]);
        }
        if (!matches)
            continue;
        Parsed parsed;
        parsed.kind = t.kind;
        for (std::size_t i = 0; i < t.lines.size() && parsed.readable; ++i) {
            const LinePattern& pattern = t.lines[i];
            if (pattern.pieces.size() == 1)
                continue;
            const QString& line = lines[qsizetype(i)];
            // For the folder test line with the name Work, pos starts at 25, just after the
            // opening quote. The literal ends at 29, and the six characters of the next piece,
            // closing quote included, bring pos to 35, the length of the line.
            qsizetype pos = pattern.pieces[0].size();
            for (std::size_t p = 1; p < pattern.pieces.size() && parsed.readable; ++p) {
                QString value;
                parsed.readable = readLiteral(line, pos, value) &&
                                  QStringView(line).mid(pos).startsWith(pattern.pieces[p]);
                pos += pattern.pieces[p].size();
                parsed.values << value;
            }
            // Text left over after the last piece makes the line unreadable too.
            parsed.readable = parsed.readable && pos == line.size();
        }
        return parsed;
    }
    return std::nullopt;
}

ScriptErrorInfo errorInfo(std::int64_t number, const QString& message) {
    const std::string text = message.toStdString();
    return ScriptErrorInfo{number, text, text};
}

ScriptErrorInfo errorInfo(const Error& error) {
    return ScriptErrorInfo{error.code, error.message, error.message};
}

class LocalNotesScript final : public ScriptObject {
public:
    LocalNotesScript(Parsed parsed, QString rootPath)
        : m_parsed(std::move(parsed)), m_library(std::move(rootPath)) {}

    ScriptRunResult execute() override {
        // Comes before the switch because the cases index values without checking its size.
        if (!m_parsed.readable)
            return errorInfo(LocalNotesScriptHost::unreadableLiteralCode,
                             QStringLiteral("A text value in the script could not be read back."));
        switch (m_parsed.kind) {
        case Kind::folderList:
            return folderList();
        case Kind::accessProbe:
            return accessProbe();
        case Kind::folderTest:
            return folderTest(m_parsed.values[0]);
        case Kind::createInDefault:
            return createNote(m_parsed.values[0], std::nullopt, m_parsed.values[1],
                              m_parsed.values[2]);
        case Kind::createInFolder:
            return createNote(m_parsed.values[0], m_parsed.values[1], m_parsed.values[2],
                              m_parsed.values[3]);
        }
        return ScriptDescriptor();
    }

private:
    // Gives an error only when the root can't be used at all. A root that doesn't exist yet
    // passes, as isUsable() accepts it.
    std::optional<ScriptErrorInfo> unusable() const {
        if (m_library.isUsable())
            return std::nullopt;
        return errorInfo(LocalNotesScriptHost::applicationNotFoundCode,
                         QStringLiteral("The notes library \u201C%1\u201D cannot be used.")
                             .arg(m_library.rootPath()));
    }

    ScriptRunResult folderList() const {
        if (auto error = unusable())
            return *error;
        // The script catches every failure inside its try block and answers an empty list.
        std::vector<std::shared_ptr<const ScriptDescriptor>> items;
        // An unwritable root or a failed listing leaves the list empty instead of giving an error;
        // only an unusable root, checked above, fails this script.
        if (m_library.checkWritable()) {
            if (const Result<QStringList> names = m_library.folderNames()) {
                for (const QString& name : names.value())
                    items.push_back(std::make_shared<const ScriptDescriptor>(
                        ScriptDescriptor::text(name.toStdString())));
            }
        }
        return ScriptDescriptor::list(std::move(items));
    }

    ScriptRunResult accessProbe() const {
        if (auto error = unusable())
            return *error;
        if (const Result<void> writable = m_library.checkWritable(); !writable)
            return errorInfo(writable.error());
        return ScriptDescriptor::text("Notes");
    }

    ScriptRunResult folderTest(const QString& name) const {
        if (auto error = unusable())
            return *error;
        if (const Result<void> writable = m_library.checkWritable(); !writable)
            return errorInfo(writable.error());
        const Result<std::optional<QString>> found = m_library.findFolder(name);
        if (!found)
            return errorInfo(found.error());
        return ScriptDescriptor::boolean(found.value().has_value());
    }

    ScriptRunResult createNote(const QString& path, const std::optional<QString>& folderName,
                               const QString& title, const QString& body) {
        // The file is looked up before anything is sent to the notes application.
        if (const Result<void> file = LocalNotesLibrary::checkAttachment(path); !file)
            return errorInfo(file.error());
        if (auto error = unusable())
            return *error;
        std::optional<QString> folder;
        // Without a folder name, folder stays empty and the note goes to the root. Otherwise the
        // name ensureFolder() gives back is used, since it can differ from the one asked for, in
        // case for example.
        if (folderName) {
            Result<QString> ensured = m_library.ensureFolder(*folderName);
            if (!ensured)
                return errorInfo(ensured.error());
            folder = ensured.value();
        }
        // Only the names are taken here; the copy of the audio is finishAnyThread's.
        Result<LocalNotesLibrary::PendingNote> pending =
            m_library.reserveNote(folder, title, body, path);
        if (!pending)
            return errorInfo(pending.error());
        // Ownership of the reserved files moves into this object. If it is destroyed before
        // finishAnyThread() runs, the pending note goes with it and removes them.
        m_pending.emplace(std::move(pending.value()));
        return ScriptDescriptor::text("pending");
    }

public:
    std::optional<ScriptErrorInfo> finishAnyThread() override {
        // Nothing is pending for the other kinds, after a failed execute(), or once this has
        // already run, and all of these count as success. No lock guards m_pending, so execute()
        // must have returned before this is called.
        if (!m_pending)
            return std::nullopt;
        const Result<LocalNotesLibrary::CreatedNote> created = m_pending->complete();
        // complete() may run only once, so the note is dropped whether it succeeded or failed.
        m_pending.reset();
        if (!created)
            return errorInfo(created.error());
        return std::nullopt;
    }

private:
    std::optional<LocalNotesLibrary::PendingNote> m_pending;

    Parsed m_parsed;
    LocalNotesLibrary m_library;
};

} // namespace

LocalNotesScriptHost::LocalNotesScriptHost(std::function<QString()> rootPath)
    : m_rootPath(std::move(rootPath)) {}

std::unique_ptr<ScriptObject> LocalNotesScriptHost::compile(const std::string& source) {
    std::optional<Parsed> parsed = parse(QString::fromStdString(source));
    // A null result means the source isn't one of the known scripts; the root path isn't asked for
    // in that case.
    if (!parsed)
        return nullptr;
    // The root is fixed for this script from here on. With no callback it is an empty path, which
    // isn't absolute, so the script fails as unusable when run.
    return std::make_unique<LocalNotesScript>(std::move(*parsed),
                                              m_rootPath ? m_rootPath() : QString());
}
