#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace farrowlind {

// An INI file as sections of keys and values. A line is a comment when it starts with ';' or
// '#'; a value runs to the end of its line, so ',', ';', '=' and '#' inside it are plain text.
// A value in double quotes keeps its outer blanks; inside it \" and \\ are the only escapes, and
// any other backslash stays as written. quoteIniValue writes that form, which reads back byte
// for byte. A UTF-8 byte-order mark at the start of the text is skipped.
class IniFile {
public:
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    void setValue(const std::string& section, const std::string& key, std::string value);

private:
    std::map<std::string, std::map<std::string, std::string>> sections_;
};

struct IniReadResult {
    IniFile file;
    std::string error;   // empty when the whole text was read; else what and on which line
};

IniReadResult parseIni(std::string_view text);
IniReadResult readIniFile(const std::string& path);

std::string quoteIniValue(std::string_view value);

} // namespace farrowlind
