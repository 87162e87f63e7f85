/*
 * Parses INI text into an IniFile of sections, keys and values, reads a file into one, and quotes
 * a value so that parsing gives it back. parseIni walks the text line by line and stops at the
 * first bad line, giving its number and fault. readIniFile reports a folder, or a file that cannot
 * be opened, before parsing. Keys before any header fall in the section with the empty name. A
 * repeated key replaces the earlier value.
 */
#include "core/ini_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace farrowlind {
namespace {

// '\r' counts as a blank, so lines ending in CRLF lose the carriage return when trimmed.
constexpr std::string_view blanks = " \t\r";

std::string_view trimmed(std::string_view text)
{
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// The text between the quotes with \" and \\ undone; nullopt when the quotes do not close the
// value. Any other backslash is kept, so that a Windows path or a password such as p\w0rd
// written in quotes reads as typed.
std::optional<std::string> unquoted(std::string_view quoted)
{
    std::string value;
    // Starts at 1 to skip the opening quote, which the caller has checked.
    for (std::size_t i = 1; i < quoted.size(); ++i) {
        const char c = quoted[i];
        // The closing quote must be the last character, so "ab"c is refused, as is a value whose
        // quote never closes.
        if (c == '"')
            return i + 1 == quoted.size() ? std::optional(value) : std::nullopt;
        if (c == '\\' && i + 1 < quoted.size() && (quoted[i + 1] == '"' || quoted[i + 1] == '\\'))
            ++i;
        value += quoted[i];
    }
    return std::nullopt;
}

// Editors on Windows start a UTF-8 file with a byte-order mark; it is no part of the first line.
std::string_view withoutByteOrderMark(std::string_view text)
{
    constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";
    return text.starts_with(byteOrderMark) ? text.substr(byteOrderMark.size()) : text;
}

std::string lineError(int number, const char* what)
{
    return "line " + std::to_string(number) + ": " + what;
}

} // namespace

std::optional<std::string> IniFile::value(const std::string& section, const std::string& key) const
{
    const auto s = sections_.find(section);
    if (s == sections_.end())
        return std::nullopt;
    const auto k = s->second.find(key);
    if (k == s->second.end())
        return std::nullopt;
    return k->second;
}

void IniFile::setValue(const std::string& section, const std::string& key, std::string value)
{
    sections_[section][key] = std::move(value);
}

IniReadResult parseIni(std::string_view text)
{
    IniReadResult result;
    text = withoutByteOrderMark(text);
    std::string section;
    int number = 0;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline empties the text and ends the loop after it.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++number;
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                return {{}, lineError(number, "a section name lacks its closing ']'")};
            // "[ db ]" names the section "db", and "[]" names the empty section.
            section = trimmed(line.substr(1, line.size() - 2));
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            return {{}, lineError(number, "neither a [section], a key=value nor a comment")};
        const std::string key(trimmed(line.substr(0, equals)));
        // An unquoted value loses its outer blanks, and nothing after '=' stores the empty text.
        const std::string_view raw = trimmed(line.substr(equals + 1));
        if (key.empty())
            return {{}, lineError(number, "a value without a key")};
        if (!raw.empty() && raw.front() == '"') {
            auto value = unquoted(raw);
            if (!value)
                return {{}, lineError(number, "a quoted value does not end with its closing '\"'")};
            result.file.setValue(section, key, std::move(*value));
        } else {
            result.file.setValue(section, key, std::string(raw));
        }
    }
    return result;
}

IniReadResult readIniFile(const std::string& path)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
        return {{}, "it is a folder, not a file"};
    // errno is cleared so that a leftover value is not reported as the reason the open failed.
    // ifstream need not set errno, hence the fallback text.
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return {{}, errno ? std::strerror(errno) : "it cannot be opened"};
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return {{}, "it cannot be read"};
    return parseIni(text);
}

std::string quoteIniValue(std::string_view value)
{
    std::string quoted = "\"";
    for (const char c : value) {
        // Escapes exactly the two characters that unquoted undoes, so parsing the result gives
        // back the original bytes.
        if (c == '"' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    return quoted + '"';
}

} // namespace farrowlind
