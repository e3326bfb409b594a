/*
 * Cuts an isql-style script into statements and runs them one after another on a connection.
 * splitScript walks the text once, gathering characters in a buffer; at each terminator outside
 * comments and quotes, its finish step stores the buffer as a statement or, for SET TERM, switches
 * the terminator for the text that follows. runScript has the whole script split before it sends
 * the first statement. It then sorts the statements by their leading words: settings are skipped,
 * COMMIT and ROLLBACK go to the connection's own transaction methods, and the rest is executed as
 * written.
 */
#include "common/db/script_runner.h"

#include "common/db/connection.h"
#include "common/db/database_error.h"

#include <cctype>

namespace zel::db {

namespace {

std::string trim(std::string_view s)
{
    std::size_t b = 0, e = s.size();
    // The cast is required: isspace on a negative char, such as a byte of an accented UTF-8
    // letter, is undefined.
    while (b < e && std::isspace(static_cast<unsigned char>(s[b])))
        ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1])))
        --e;
    return std::string{s.substr(b, e - b)};
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The words of a statement, split at blanks.
std::vector<std::string> words(const std::string &text)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        std::size_t j = i;
        while (j < text.size() && !std::isspace(static_cast<unsigned char>(text[j])))
            ++j;
        if (j > i)
            out.push_back(text.substr(i, j - i));
        i = j;
    }
    return out;
}

// isql's own settings, which are not SQL.
bool isIsqlSetting(const std::vector<std::string> &w)
{
    if (w.size() < 2 || upper(w[0]) != "SET")
        return false;
    std::string what = upper(w[1]);
    // These three SET statements are meant for the server, so they are not skipped.
    return what != "GENERATOR" && what != "STATISTICS" && what != "TRANSACTION";
}

} // namespace

std::vector<ScriptStatement> splitScript(std::string_view script)
{
    std::vector<ScriptStatement> out;
    std::string terminator = ";";
    std::string current;
    int line = 1;
    int startLine = 0;
    std::size_t i = 0;

    auto finish = [&] {
        // Reads startLine by reference, so the main loop may reset it only after this call.
        std::string text = trim(current);
        current.clear();
        if (text.empty())
            return;
        std::vector<std::string> w = words(text);
        if (w.size() >= 3 && upper(w[0]) == "SET" && upper(w[1]) == "TERM") {
            // Takes effect at once: after "SET TERM ^ ;" the scan looks for "^", and "SET TERM ;
            // ^" brings ";" back. words() yields no empty word, so the terminator is never empty
            // and the scan always moves on.
            terminator = w[2];
            return;
        }
        out.push_back({std::move(text), startLine});
    };

    while (i < script.size()) {
        char c = script[i];
        if (startLine == 0 && !std::isspace(static_cast<unsigned char>(c)))
            startLine = line;
        // Comments are dropped.
        if (c == '-' && i + 1 < script.size() && script[i + 1] == '-') {
            // Stops on the newline without consuming it, so the main loop counts it and it still
            // separates the words around the comment.
            while (i < script.size() && script[i] != '\n')
                ++i;
            if (trim(current).empty())
                startLine = 0;
            continue;
        }
        if (c == '/' && i + 1 < script.size() && script[i + 1] == '*') {
            std::size_t end = script.find("*/", i + 2);
            // An unclosed comment runs to the end of the script.
            end = end == std::string_view::npos ? script.size() : end + 2;
            for (std::size_t k = i; k < end; ++k)
                line += script[k] == '\n';
            current.push_back(' ');
            i = end;
            if (trim(current).empty())
                startLine = 0;
            continue;
        }
        // Literals and quoted identifiers are copied whole.
        if (c == '\'' || c == '"') {
            std::size_t j = i + 1;
            while (j < script.size()) {
                if (script[j] == c) {
                    // A doubled quote is part of the literal: 'it''s' stays one piece.
                    if (j + 1 < script.size() && script[j + 1] == c) {
                        j += 2;
                        continue;
                    }
                    break;
                }
                ++j;
            }
            // j stands on the closing quote, or at the script's end when there is none; min keeps
            // the range inside the text.
            std::size_t end = std::min(j + 1, script.size());
            for (std::size_t k = i; k < end; ++k)
                line += script[k] == '\n';
            current.append(script.substr(i, end - i));
            i = end;
            continue;
        }
        // Tested after comments and quotes, so a terminator inside either does not end the
        // statement.
        if (script.compare(i, terminator.size(), terminator) == 0) {
            finish();
            startLine = 0;
            i += terminator.size();
            continue;
        }
        // "SET TERM" ends with the current terminator, handled above; a
        // script may also end it at a line end when it is the old one.
        line += c == '\n';
        current.push_back(c);
        ++i;
    }
    // The last statement may lack a terminator; a blank rest adds nothing.
    finish();
    return out;
}

int runScript(Connection &connection, std::string_view script)
{
    int count = 0;
    for (const ScriptStatement &s : splitScript(script)) {
        std::vector<std::string> w = words(s.text);
        std::string first = w.empty() ? std::string{} : upper(w[0]);
        if (isIsqlSetting(w))
            continue;
        try {
            if (first == "COMMIT" || first == "ROLLBACK") {
                // Outside a transaction there is nothing to end, yet the statement still counts as
                // run.
                if (connection.inTransaction()) {
                    first == "COMMIT" ? connection.commit() : connection.rollback();
                    // Keeps the rest of the script in a transaction, and leaves one open for the
                    // caller at the end.
                    connection.startTransaction();
                }
            } else {
                connection.executeRaw(s.text);
            }
        } catch (const DatabaseError &e) {
            std::string message = "line " + std::to_string(s.line) + ": " + e.what();
            throw DatabaseError(message, s.text, e.errorCode(), e.sqlState());
        }
        ++count;
    }
    return count;
}

} // namespace zel::db
