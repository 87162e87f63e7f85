/*
 * Tests the settings layer: reading INI text and files, quoting values, turning a file into
 * ProgramSettings, checking ports and hosts, splitting host lists and finding the settings file.
 * Passwords are round-tripped through quoteIniValue and through the shell helper ini_quote, run in
 * bash, so the reader agrees with both writers. Later tests require that a bad port or host is
 * named and leaves no server set, and that an unknown tls word never lowers the mode. The last
 * tests walk the settings candidates in a fixed order and require a copy command that stays one
 * shell command for any path.
 */
#include "core/host_list.h"
#include "core/ini_file.h"
#include "core/program_settings.h"
#include "core/settings_lookup.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace farrowlind;
using farrowlind::testing::ScratchFolder;

namespace {

namespace fs = std::filesystem;

// Passwords that broke one reader or another: list separators, comment signs, quotes, blanks.
const std::vector<std::string> awkwardPasswords = {
    "a,b",        "x;y",         "k=v=w",  "#not a comment", ";nor this", "\"quoted\"",
    "'single'",   "back\\slash", "\\",     "\"",             " lead",     "trail ",
    "in side",    "tab\there",   "",       "mix ,;=#\" '\\ \\\"end ",
};

// Parses text, expects no parse error and returns the [database] password, or nullopt when it is
// absent.
std::optional<std::string> passwordFrom(const std::string& text)
{
    const IniReadResult read = parseIni(text);
    EXPECT_EQ(read.error, "") << text;
    return read.file.value("database", "password");
}

// Writes text in binary mode under the scratch folder, creating parent folders, and returns the
// full path; binary keeps \r\n and every other byte as given.
std::string writeFile(const ScratchFolder& scratch, const std::string& relative, const std::string& text)
{
    const fs::path file = scratch / relative;
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

// What scripts/common.sh's ini_quote makes of a value (the scripts write every password with it).
std::string quotedByTheScripts(const ScratchFolder& scratch, const std::string& value)
{
    // The value reaches bash through a file, so no byte of it needs quoting on this command line.
    const std::string input = writeFile(scratch, "value", value);
    // $0 is the sourced script and $1 the value file; echo . adds a dot so that command
    // substitution does not strip the value's trailing newlines.
    const std::string command = "bash -c 'source \"$0\" && ini_quote \"$(cat \"$1\"; echo .)\"' '"
                                FARROWLIND_SOURCE_DIR "/scripts/common.sh' '" + input + "'";
    // pclose closes the pipe and waits for bash; if popen fails, pipe is null and output stays
    // empty.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    char buffer[256];
    for (std::size_t n; pipe && (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;)
        output.append(buffer, n);
    // The '.' kept trailing newlines through $(...); it sits just before the closing quote.
    return output.size() >= 2 ? output.erase(output.size() - 2, 1) : output;
}

} // namespace

TEST(IniFile, PasswordsRoundTripThroughTheQuotedForm)
{
    ScratchFolder scratch;
    for (const std::string& password : awkwardPasswords) {
        // Here the line ends in \n and there are no blanks around '='.
        EXPECT_EQ(passwordFrom("[database]\npassword=" + quoteIniValue(password) + "\n"), password)
            << "written here: " << password;
        // The script form is read with \r\n line ends and blanks around '=', which the reader must
        // strip without touching the quoted value.
        EXPECT_EQ(passwordFrom("[database]\r\npassword = " + quotedByTheScripts(scratch, password)
                               + "\r\n"),
                  password)
            << "written by the scripts: " << password;
    }
}

TEST(IniFile, OnlyQuoteAndBackslashAreEscapedInAQuotedValue)
{
    const struct {
        const char* written;
        const char* read;
    } cases[] = {
        {R"("p\w0rd")", R"(p\w0rd)"},
        {R"("C:\seeds\new\t.torrent")", R"(C:\seeds\new\t.torrent)"},
        {R"("\\\\server\share")", R"(\\server\share)"},
        {R"("a\\b")", R"(a\b)"},
        {R"("say \"hi\"")", R"(say "hi")"},
        {R"("end\\")", R"(end\)"},
        {R"("\n\t\x41")", R"(\n\t\x41)"},
        {R"(p\w0rd)", R"(p\w0rd)"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(passwordFrom(std::string("[database]\npassword=") + c.written + "\n"), c.read)
            << c.written;
}

TEST(IniFile, AByteOrderMarkIsNotPartOfTheFirstLine)
{
    // This is the UTF-8 byte order mark.
    const std::string mark = "\xEF\xBB\xBF";
    // The mark is tried before a section, both kinds of comment and an empty line; each time, the
    // section after it must still be read.
    for (const std::string first : {"[database]", "; a comment", "# a comment", ""}) {
        SCOPED_TRACE(first);
        const IniReadResult read = parseIni(mark + first + "\r\n[database]\r\nhost=10.1.2.3\r\n");
        EXPECT_EQ(read.error, "");
        EXPECT_EQ(read.file.value("database", "host"), "10.1.2.3");
    }
    // A key that comes before any section lands in the section named by the empty string.
    const IniReadResult keyFirst = parseIni(mark + "host=10.1.2.3\n");
    EXPECT_EQ(keyFirst.file.value("", "host"), "10.1.2.3");
    // Only at the very start: anywhere else the bytes belong to the value.
    EXPECT_EQ(parseIni("[a]\nk=" + mark + "v\n").file.value("a", "k"), mark + "v");
}

TEST(IniFile, PlainValuesRunToTheEndOfTheLine)
{
    // A plain value keeps , ; = # and quotes; keys and values lose their surrounding blanks, and [
    // contact ] names the section contact.
    const IniReadResult read = parseIni("; comment\n# comment too\n\n[ftp]\n"
                                        "password=a,b;c=d#e 'f'\n  user  =  ann  \nempty=\n"
                                        "[ contact ]\nphone=123\n");
    ASSERT_EQ(read.error, "");
    EXPECT_EQ(read.file.value("ftp", "password"), "a,b;c=d#e 'f'");
    EXPECT_EQ(read.file.value("ftp", "user"), "ann");
    EXPECT_EQ(read.file.value("ftp", "empty"), "");
    EXPECT_EQ(read.file.value("contact", "phone"), "123");
    // A missing key and a missing section both give nullopt.
    EXPECT_EQ(read.file.value("ftp", "port"), std::nullopt);
    EXPECT_EQ(read.file.value("database", "password"), std::nullopt);
}

TEST(IniFile, MalformedLinesAreReportedWithTheirNumber)
{
    const struct {
        const char* text;
        const char* error;
    } cases[] = {
        {"[database\n", "line 1: a section name lacks its closing ']'"},
        {"[ftp]\n\njust words\n", "line 3: neither a [section], a key=value nor a comment"},
        {"=value\n", "line 1: a value without a key"},
        {"password=\"open\n", "line 1: a quoted value does not end with its closing '\"'"},
        {"password=\"a\"b\n", "line 1: a quoted value does not end with its closing '\"'"},
        {"password=\"a\\\"\n", "line 1: a quoted value does not end with its closing '\"'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parseIni(c.text).error, c.error) << c.text;
}

TEST(IniFile, MissingFileOrFolderCannotBeRead)
{
    ScratchFolder scratch;
    // A missing file and a folder both give an error.
    EXPECT_NE(readIniFile((scratch.path() / "none.ini").string()).error, "");
    EXPECT_NE(readIniFile(scratch.path().string()).error, "");
    const std::string file = writeFile(scratch, "ok.ini", "[ftp]\nport=2121\n");
    EXPECT_EQ(readIniFile(file).file.value("ftp", "port"), "2121");
}

TEST(ProgramSettings, ReadsTheFileAndKeepsDefaultsForMissingKeys)
{
    // database user, the database name, every ftp key but user, and the contact website are left
    // out so that their defaults show.
    const IniReadResult read = parseIni("[database]\nhost=10.1.2.3\nport=3307\npassword=abc,123\n"
                                        "[ftp]\nuser=ftpuser\n[contact]\nreport_email=ops@example.org\n");
    const ProgramSettings settings = programSettings(read.file);
    EXPECT_EQ(settings.database.host, "10.1.2.3");
    EXPECT_EQ(settings.database.port, 3307u);
    EXPECT_EQ(settings.database.user, "farrowlind");
    EXPECT_EQ(settings.database.password, "abc,123");
    EXPECT_EQ(settings.database.database, "dunmerecat");
    EXPECT_EQ(settings.ftp.host, "127.0.0.1");
    EXPECT_EQ(settings.ftp.port, 21u);
    EXPECT_EQ(settings.ftp.password, "");
    EXPECT_EQ(settings.ftp.user, "ftpuser");
    EXPECT_EQ(settings.contact.reportEmail, "ops@example.org");
    EXPECT_FALSE(settings.contact.website.empty());
    // A file whose every value is usable has no bad setting.
    EXPECT_EQ(firstBadSetting(read.file), std::nullopt);
}

// A port that is there must be used or reported: the default would reach a server the file does
// not name.
TEST(ProgramSettings, AnUnusablePortOrHostIsNamedAndNeverDefaulted)
{
    // A port must be digits only, from 1 to 65535; an empty or overlong value is bad as well.
    // Blanks after '=' are stripped, so 3306x is the value named, and with both sections bad the
    // [database] one is expected. In a host list each entry is checked and only the first bad one
    // is named, such as db2:0. Empty entries, an empty host and a port in [contact] raise nothing.
    const struct {
        const char* text;
        std::optional<BadSetting> bad;
    } cases[] = {
        {"[ftp]\nport=bad\n", BadSetting{"ftp", "port", "bad"}},
        {"[ftp]\nport=0\n", BadSetting{"ftp", "port", "0"}},
        {"[ftp]\nport=65536\n", BadSetting{"ftp", "port", "65536"}},
        {"[ftp]\nport=-1\n", BadSetting{"ftp", "port", "-1"}},
        {"[ftp]\nport=21x\n", BadSetting{"ftp", "port", "21x"}},
        {"[ftp]\nport=\n", BadSetting{"ftp", "port", ""}},
        {"[ftp]\nport=99999999999\n", BadSetting{"ftp", "port", "99999999999"}},
        {"[database]\nport= 3306x\n[ftp]\nport=x\n", BadSetting{"database", "port", "3306x"}},
        {"[database]\nhost=db1:3306,db2:0\n", BadSetting{"database", "host", "db2:0"}},
        {"[ftp]\nhost=[::1\n", BadSetting{"ftp", "host", "[::1"}},
        {"[ftp]\nhost=ftp1, :21\n", BadSetting{"ftp", "host", ":21"}},
        {"[ftp]\nport=1\n[database]\nport=65535\n", std::nullopt},
        {"[ftp]\nhost=[::1]:2121, ::1, ftp2:21, , ftp3\n", std::nullopt},
        {"[ftp]\nhost=\n", std::nullopt},
        {"[contact]\nport=bad\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const IniFile file = parseIni(c.text).file;
        const std::optional<BadSetting> bad = firstBadSetting(file);
        // ASSERT ends the test here, before an empty optional could be read.
        ASSERT_EQ(bad.has_value(), c.bad.has_value());
        if (!bad)
            continue;
        EXPECT_EQ(bad->section, c.bad->section);
        EXPECT_EQ(bad->key, c.bad->key);
        EXPECT_EQ(bad->value, c.bad->value);
        // For a bad port, the host of that section must be empty, so no connection goes to the
        // default port.
        if (bad->key == "port") {
            const ProgramSettings settings = programSettings(file);
            const GbkText& host = bad->section == "ftp" ? settings.ftp.host : settings.database.host;
            EXPECT_EQ(host, "") << "a server on the default port instead of the one named";
        }
    }
}

// The database name is not a setting: writes name dunmerecat, so reads must too.
TEST(ProgramSettings, TheDatabaseIsAlwaysTheCatalogue)
{
    // A name key in [database] is ignored.
    const ProgramSettings settings = programSettings(parseIni("[database]\nname=other\n").file);
    EXPECT_EQ(settings.database.database, "dunmerecat");
}

TEST(ProgramSettings, EncryptionOfEachLink)
{
    // Without a tls key the direct mode's links take any certificate, but the service link,
    // which carries the password, checks its server.
    const struct {
        // The tls and ca_file lines placed under each section in turn.
        const char* lines;
        // nullopt stands for the unset mode that the sections table gives for that section.
        std::optional<TlsMode> mode;   // none: the section's own default
        // The ca_file value expected back, empty when the lines set none.
        const char* caFile;
    } cases[] = {
        {"", std::nullopt, ""},
        {"ca_file=/etc/ssl/ours.pem\n", std::nullopt, "/etc/ssl/ours.pem"},
        {"tls=off\n", TlsMode::Off, ""},
        {"tls=preferred\n", TlsMode::Preferred, ""},
        {"tls=required\nca_file=/etc/ssl/ours.pem\n", TlsMode::Required, "/etc/ssl/ours.pem"},
        // Anything else is a mistake, and a mistake must not lower the protection.
        {"tls=Off\n", TlsMode::Required, ""},
        {"tls=\n", TlsMode::Required, ""},
        {"tls=yes please\n", TlsMode::Required, ""},
    };
    // Without a tls key, database and ftp use Preferred and service uses Required. The words are
    // matched exactly, so Off, an empty value or any other word gives Required.
    const struct {
        std::string section;
        TlsMode unsetMode;
    } sections[] = {
        {"database", TlsMode::Preferred},
        {"ftp", TlsMode::Preferred},
        {"service", TlsMode::Required},
    };
    for (const auto& c : cases) {
        for (const auto& s : sections) {
            SCOPED_TRACE(s.section + ": " + c.lines);
            // Only the service section gets a url, and only then is settings.service set, as the
            // ASSERT checks.
            const std::string url = s.section == "service" ? "url=https://catalogue.example.org:8443\n" : "";
            const ProgramSettings settings = programSettings(parseIni("[" + s.section + "]\n" + url + c.lines).file);
            ASSERT_EQ(settings.service.has_value(), s.section == "service");
            const TlsSettings& tls = s.section == "database" ? settings.database.tls
                                     : s.section == "ftp"    ? settings.ftp.tls
                                                             : settings.service->tls;
            EXPECT_EQ(tls.mode, c.mode.value_or(s.unsetMode));
            EXPECT_EQ(tls.caFile, c.caFile);
            // tls lines in one section must leave the other server section at Preferred.
            if (s.section != "service") {
                const TlsSettings& other = s.section == "database" ? settings.ftp.tls : settings.database.tls;
                EXPECT_EQ(other.mode, TlsMode::Preferred);
            }
        }
    }
    // A program that builds its service settings itself checks the server too.
    EXPECT_EQ(ServiceSettings{}.tls.mode, TlsMode::Required);
}

TEST(HostList, EntriesInOrderWithTheirPorts)
{
    using Hosts = std::vector<std::pair<std::string, std::uint32_t>>;
    // Entries split on commas and lose blanks, and an entry without a port takes the given
    // default, here 3306. A bracketed IPv6 address may carry a port, while a bare ::1 is taken
    // whole as a host. Entries with port 0 or 65536, a port that is not a number, an empty port,
    // no host, text after ']' or an unclosed '[' are dropped, which leaves db5 alone in that case.
    const struct {
        const char* setting;
        Hosts hosts;
    } cases[] = {
        {"db1", {{"db1", 3306}}},
        {"db1:3307,db2:3308", {{"db1", 3307}, {"db2", 3308}}},
        {" db1 , db2:1 ", {{"db1", 3306}, {"db2", 1}}},
        {"[::1]:3307,[fe80::1],::1", {{"::1", 3307}, {"fe80::1", 3306}, {"::1", 3306}}},
        {"db1:0,db2:65536,db3:x,db4:,:3307,[::1]x,[::1,db5", {{"db5", 3306}}},
        {"", {}},
        {" , ,", {}},
    };
    for (const auto& c : cases) {
        Hosts hosts;
        for (const HostAndPort& host : hostList(c.setting, 3306))
            hosts.emplace_back(host.host, host.port);
        EXPECT_EQ(hosts, c.hosts) << c.setting;
    }
}

TEST(SettingsLookup, CandidatesInOrder)
{
    // The path appended to the config folders; the program folder gets only the bare file name.
    const std::string name = "/farrowlind/farrowlind.ini";
    // The fields of SettingsPlaces are used here in this order: command line, environment, config
    // home, home, config dirs and program folder.
    const struct {
        const char* what;
        SettingsPlaces places;
        std::vector<std::string> candidates;
    } cases[] = {
        {"command line decides alone", {"cli.ini", "/env.ini", "/c", "/h", "/d", "/p"}, {"cli.ini"}},
        {"then the environment alone", {"", "/env.ini", "/c", "/h", "/d", "/p"}, {"/env.ini"}},
        {"XDG folders, then beside the program",
         {"", "", "/c", "/h", "/d1:/d2", "/p"},
         {"/c" + name, "/d1" + name, "/d2" + name, "/p/farrowlind.ini"}},
        {"defaults: ~/.config and /etc/xdg",
         {"", "", "", "/h", "", "/p"},
         {"/h/.config" + name, "/etc/xdg" + name, "/p/farrowlind.ini"}},
        {"relative and empty entries are ignored",
         {"", "", "rel", "/h", "rel::/d", ""},
         {"/h/.config" + name, "/d" + name}},
        {"no home at all", {"", "", "", "", "", "/p"}, {"/etc/xdg" + name, "/p/farrowlind.ini"}},
    };
    // A command-line or environment path is the only candidate. Otherwise the candidates are the
    // config home (or home/.config), each absolute config dir (or /etc/xdg when none is set) and
    // then the program folder. A relative config home falls back to home/.config, and an empty
    // program folder adds nothing.
    for (const auto& c : cases)
        EXPECT_EQ(settingsCandidates(c.places), c.candidates) << c.what;
}

TEST(SettingsLookup, FirstExistingFileWins)
{
    ScratchFolder scratch;
    const std::string root = scratch.path().string();
    // The config home is root/home, the config dirs are etc1 and etc2, and the program folder is
    // root/bin; home and the environment are unset.
    const SettingsPlaces places{"", "", root + "/home", "", root + "/etc1:" + root + "/etc2",
                                root + "/bin"};

    // With no file, found is empty and lookedAt lists every candidate.
    SettingsLookup lookup = findSettingsFile(places);
    EXPECT_EQ(lookup.found, std::nullopt);
    EXPECT_EQ(lookup.lookedAt, settingsCandidates(places));

    // The etc2 file comes before the one beside the program, and lookedAt ends with it, so the
    // search stops at the first file that exists.
    const std::string beside = writeFile(scratch, "bin/farrowlind.ini", "");
    const std::string system = writeFile(scratch, "etc2/farrowlind/farrowlind.ini", "");
    lookup = findSettingsFile(places);
    EXPECT_EQ(lookup.found, system);
    EXPECT_EQ(lookup.lookedAt.back(), system);

    // A file in the config home comes before both.
    const std::string user = writeFile(scratch, "home/farrowlind/farrowlind.ini", "");
    EXPECT_EQ(findSettingsFile(places).found, user);
}

TEST(SettingsLookup, MissingOrUnreadableFileLeavesNoServerSet)
{
    ScratchFolder scratch;
    const std::string root = scratch.path().string();
    const SettingsPlaces nowhere{"", "", root + "/home", "", root + "/etc", root + "/bin"};

    // With no file, the problem is NotFound, both hosts stay empty, and the message names every
    // place looked at.
    LoadedSettings loaded = loadProgramSettings(nowhere);
    EXPECT_EQ(loaded.problem, SettingsProblem::NotFound);
    EXPECT_EQ(loaded.settings.database.host, "");
    EXPECT_EQ(loaded.settings.ftp.host, "");
    std::string message = describeSettingsProblem(loaded);
    for (const std::string& place : settingsCandidates(nowhere))
        EXPECT_NE(message.find(place), std::string::npos) << message;
    // The example is found under share/doc next to the program folder, so root/bin gives
    // root/share/doc/farrowlind/farrowlind.ini; the copy target is the first candidate.
    EXPECT_EQ(loaded.example, root + "/share/doc/farrowlind/farrowlind.ini");
    EXPECT_EQ(loaded.copyCommand, "install -D -m 600 " + root + "/share/doc/farrowlind/farrowlind.ini "
                                      + root + "/home/farrowlind/farrowlind.ini");
    EXPECT_NE(message.find(loaded.example), std::string::npos) << message;
    EXPECT_NE(message.find(loaded.copyCommand), std::string::npos) << message;

    const std::string broken = writeFile(scratch, "etc/farrowlind/farrowlind.ini",
                                             "[database]\nhost=10.0.0.1\npassword=\"open\n");
    loaded = loadProgramSettings(nowhere);
    EXPECT_EQ(loaded.problem, SettingsProblem::Unreadable);
    EXPECT_EQ(loaded.path, broken);
    EXPECT_EQ(loaded.settings.database.host, "");
    message = describeSettingsProblem(loaded);
    EXPECT_NE(message.find(broken + " cannot be read (line 3: "), std::string::npos) << message;

    // A missing file named on the command line is NotFound, and it is the only place looked at,
    // with no fall-back to the others.
    const SettingsPlaces named{root + "/typo.ini", "", "", "", "", root + "/etc"};
    loaded = loadProgramSettings(named);
    EXPECT_EQ(loaded.problem, SettingsProblem::NotFound);
    EXPECT_EQ(loaded.lookedAt, std::vector<std::string>{root + "/typo.ini"});

    // 2l holds a letter, so ftp port is bad, and neither host is kept, not even the valid database
    // one.
    writeFile(scratch, "etc/farrowlind/farrowlind.ini",
              "[database]\nhost=10.0.0.1\n[ftp]\nhost=10.0.0.2\nport=2l\n");
    loaded = loadProgramSettings(nowhere);
    EXPECT_EQ(loaded.problem, SettingsProblem::BadValue);
    EXPECT_EQ(loaded.settings.database.host, "");
    EXPECT_EQ(loaded.settings.ftp.host, "");
    EXPECT_EQ(describeSettingsProblem(loaded),
              "The settings file " + broken + " cannot be used: port in [ftp] is not a number from "
              "1 to 65535: \"2l\".\nRunning without a server until the value is mended.");

    // A usable file gives None, its host and an empty message.
    writeFile(scratch, "etc/farrowlind/farrowlind.ini", "[database]\nhost=10.0.0.1\n");
    loaded = loadProgramSettings(nowhere);
    EXPECT_EQ(loaded.problem, SettingsProblem::None);
    EXPECT_EQ(loaded.settings.database.host, "10.0.0.1");
    EXPECT_EQ(describeSettingsProblem(loaded), "");
}

TEST(SettingsLookup, TheCopyCommandIsOneCommandWhateverThePaths)
{
    // Paths with blanks or quotes are put in single quotes, each inner quote becoming '\'', and a
    // relative command-line path gets ./ so that a leading - is not read as an option. Plain paths
    // stay bare. The target is the command-line file when one is named, else the config home, else
    // home/.config, and the example comes from share/doc beside the program folder.
    const struct {
        SettingsPlaces places;
        const char* command;
    } cases[] = {
        {{"", "", "/c", "/h", "", "/usr/bin"},
         "install -D -m 600 /usr/share/doc/farrowlind/farrowlind.ini /c/farrowlind/farrowlind.ini"},
        {{"", "", "", "/home/o'brien x", "", "/opt/my apps/bin"},
         "install -D -m 600 '/opt/my apps/share/doc/farrowlind/farrowlind.ini' "
         "'/home/o'\\''brien x/.config/farrowlind/farrowlind.ini'"},
        {{"my.ini", "", "/c", "/h", "", "/usr/bin"},
         "install -D -m 600 /usr/share/doc/farrowlind/farrowlind.ini ./my.ini"},
        {{"-rf *", "", "", "", "", "/usr/bin"},
         "install -D -m 600 /usr/share/doc/farrowlind/farrowlind.ini './-rf *'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(copyExampleCommand(c.places), c.command);
}
