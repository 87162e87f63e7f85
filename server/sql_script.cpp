/*
 * Splits a SQL script into statements in one pass, copying each piece into the statement being
 * built. Quoted text and comments are copied whole, so a delimiter inside them never ends a
 * statement. A DELIMITER line at the start of a line changes the end mark. A statement is kept
 * only if it holds something other than blanks and comments.
 */
#include "server/sql_script.h"

#include <cctype>

namespace farrowlind::service {
namespace {

bool startsWithWord(std::string_view text, std::string_view word)
{
    // The word must be followed by a blank, so "DELIMITER$$" or a bare "DELIMITER" at the script's
    // end does not match. Letters are compared upper-cased, so "delimiter" matches too.
    if (text.size() <= word.size() || !std::isspace(static_cast<unsigned char>(text[word.size()])))
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != word[i])
            return false;
    return true;
}

std::string_view restOfLine(std::string_view text)
{
    return text.substr(0, text.find('\n'));
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The length of the quoted text that starts at `at` (its quotes included); a backslash escapes
// the next character inside '...' and "...", as the server reads them by default.
std::size_t quotedLength(std::string_view script, std::size_t at)
{
    const char quote = script[at];
    std::size_t i = at + 1;
    // Example: 'it\'s' at position 0 gives 7, because the backslash skips the escaped quote.
    // Inside backticks a backslash is an ordinary character. An unclosed quote runs to the
    // script's end.
    while (i < script.size() && script[i] != quote) {
        if (script[i] == '\\' && quote != '`')
            ++i;
        ++i;
    }
    return std::min(i + 1, script.size()) - at;
}

// The length of the comment that starts at `at`, or 0 when none does.
std::size_t commentLength(std::string_view script, std::size_t at)
{
    const std::string_view rest = script.substr(at);
    const bool dashes = rest.starts_with("--")
                        && (rest.size() == 2 || std::isspace(static_cast<unsigned char>(rest[2])));
    if (dashes || rest.starts_with("#"))
        return restOfLine(rest).size();
    if (rest.starts_with("/*")) {
        const std::size_t end = rest.find("*/", 2);
        return end == std::string_view::npos ? rest.size() : end + 2;
    }
    return 0;
}

} // namespace

std::vector<std::string> sqlStatements(std::string_view script)
{
    std::vector<std::string> statements;
    std::string delimiter = ";";
    std::string current;
    bool meaningful = false;   // anything but blanks and comments since the last statement
    auto finish = [&] {
        if (meaningful)
            statements.emplace_back(trimmed(current));
        current.clear();
        meaningful = false;
    };
    std::size_t i = 0;
    while (i < script.size()) {
        const bool lineStart = i == 0 || script[i - 1] == '\n';
        // This only applies while nothing meaningful is pending, so the word DELIMITER at a line
        // start inside a statement stays part of its text.
        if (lineStart && !meaningful && startsWithWord(script.substr(i), "DELIMITER")) {
            const std::string_view line = restOfLine(script.substr(i));
            // Example: "DELIMITER $$" sets the end mark to "$$", and "DELIMITER ;" sets it back.
            delimiter = std::string(trimmed(line.substr(std::string_view("DELIMITER").size())));
            if (delimiter.empty())   // an end mark of nothing would never move on
                delimiter.assign(1, ';');
            // Comments gathered before the DELIMITER line are dropped with it. The line's newline
            // is left behind and is then read as a blank.
            current.clear();
            i += line.size();
            continue;
        }
        // The delimiter is tested before comments and quotes at each position. Nothing is tested
        // inside those, because they are copied in one step.
        if (script.substr(i).starts_with(delimiter)) {
            finish();
            i += delimiter.size();
            continue;
        }
        std::size_t length = commentLength(script, i);
        const char c = script[i];
        if (length == 0 && (c == '\'' || c == '"' || c == '`')) {
            length = quotedLength(script, i);
            meaningful = true;
        } else if (length == 0) {
            length = 1;
            meaningful = meaningful || !std::isspace(static_cast<unsigned char>(c));
        }
        current.append(script.substr(i, length));
        i += length;
    }
    // Text after the last delimiter becomes a final statement, if it is meaningful. Example:
    // "SELECT 1; -- end" yields only "SELECT 1", since the trailing piece is comment-only.
    finish();
    return statements;
}

} // namespace farrowlind::service
