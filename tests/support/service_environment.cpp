/*
 * Gives tests two ways to reach the catalogue service: the shared instance described by the run
 * folder's settings, and an OwnService child process started from a rewritten copy of the run
 * folder's server settings. OwnService writes that copy into its scratch folder, forks and execs
 * the server with standard error sent to a log there, then polls the log for the port the server
 * reports, since the copy asks for port 0. The other helpers read statuses, bodies and Problem
 * codes off replies, send requests again while the service answers 503, and register and log in an
 * account to get an Authorization value.
 */
#include "tests/support/service_environment.h"

#include "core/hex_text.h"
#include "core/ini_file.h"
#include "core/program_settings.h"
#include "catalogue.pb.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace farrowlind::testing {
namespace {

std::string serverSettingsPath()
{
    return runDirectory() + "/service/server.ini";
}

std::string caFile()
{
    return runDirectory() + "/tls/ca.pem";
}

// The settings text with the given [limits] keys replaced or added, and without the
// certificate when asked.
std::string rewritten(const std::string& text, const std::map<std::string, std::string>& limits, bool plain)
{
    std::istringstream lines(text);
    std::string out, section;
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line[0] == '[')
            section = line;
        // The key is the text before the first '='; a section header or a line without '=' gets an
        // empty key.
        const std::size_t equals = line.find('=');
        const std::string key = equals == std::string::npos ? std::string() : line.substr(0, equals);
        // Skips a [limits] line whose key is being replaced, every line of [listing] (rebuilt at
        // the end), and every line of a section named by a "drop.SECTION" entry. The header itself
        // is skipped too, because section already holds it: with "drop.ftp", "[ftp]" and all its
        // keys vanish.
        if ((section == "[limits]" && limits.count(key)) || section == "[listing]"
            || (section.size() > 2 && limits.count("drop." + section.substr(1, section.size() - 2))))
            continue;
        // Every port line goes, because port=0 is written under the header instead; in plain mode
        // the certificate and key lines go as well.
        if (section == "[listen]" && (key == "port" || (plain && (key == "cert_file" || key == "key_file"))))
            continue;
        out += line + "\n";
        // Replacement values follow the header at once, so each replaced key appears once, in its
        // section. For example, {"max_body": "10"} turns "[limits]\nmax_body=4096" into
        // "[limits]\nmax_body=10". Entries starting with "listing." or "drop." are not [limits]
        // keys.
        if (line == "[limits]")
            for (const auto& [name, value] : limits)
                if (!name.starts_with("listing.") && !name.starts_with("drop."))
                    out += name + "=" + value + "\n";
        // Port 0 lets the server take a free port, which the OwnService constructor then reads
        // back from the log.
        if (line == "[listen]")
            out += "port=0\n";
    }
    // "listing.KEY" names a key of [listing], a section the run folder's settings leave out.
    std::string listing;
    // substr(8) strips the "listing." prefix, so "listing.page=5" becomes "page=5".
    for (const auto& [name, value] : limits)
        if (name.starts_with("listing."))
            listing += name.substr(8) + "=" + value + "\n";
    // Added as a new section at the end, because every original [listing] line was skipped above.
    if (!listing.empty())
        out += "\n[listing]\n" + listing;
    return out;
}

} // namespace

// Throws when the file cannot be read or has no [service] section.
ServiceSettings serviceSettings()
{
    const std::string path = runDirectory() + "/farrowlind-service.ini";
    IniReadResult read = readIniFile(path);
    if (!read.error.empty())
        throw std::runtime_error("cannot read " + path + ": " + read.error);
    const ProgramSettings settings = programSettings(read.file);
    if (!settings.service)
        throw std::runtime_error(path + " has no [service]");
    // Kept listings go to a folder of this test run's, never the user's cache.
    static const ScratchFolder cacheFolder;
    ServiceSettings service = *settings.service;
    // The static folder is made on the first call and shared by every later one, so all calls name
    // the same cache folder for the rest of the process.
    service.cacheFolder = cacheFolder.path().string();
    return service;
}

std::unique_ptr<httplib::Client> rawServiceClient()
{
    auto client = std::make_unique<httplib::Client>(serviceSettings().url);
    client->set_ca_cert_path(caFile().c_str());
    // The service must present a certificate signed by the run folder's own CA; the read timeout
    // is 30 seconds.
    client->enable_server_certificate_verification(true);
    client->set_read_timeout(30, 0);
    return client;
}

OwnService::OwnService(const std::map<std::string, std::string>& limits, bool plain)
    : plain_(plain)
{
    const std::string settings = (folder_ / "server.ini").string();
    {
        // Written in its own block so the stream is closed and flushed before the child reads the
        // file.
        std::ofstream file(settings);
        file << rewritten(readFileBytes(serverSettingsPath()), limits, plain);
    }
    const std::string log = (folder_ / "server.log").string();
    // Creates or empties the log, so the polling below can read it before the child writes
    // anything; readFileBytes throws on a missing file.
    std::ofstream{log};
    pid_ = ::fork();
    if (pid_ == 0) {
        // In the child, standard error goes to the log before exec. If exec fails, _exit(127) ends
        // the child without running the parent's destructors or atexit handlers.
        std::freopen(log.c_str(), "w", stderr);
        ::execl(FARROWLIND_SERVER_PROGRAM, FARROWLIND_SERVER_PROGRAM, "--settings", settings.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    const std::regex listening("listening on port ([0-9]+)");
    // Up to 200 reads 50 ms apart, about ten seconds, until the server writes "listening on port
    // N".
    for (int attempt = 0; attempt < 200 && port_ == 0; ++attempt) {
        std::smatch match;
        const std::string text = readFileBytes(log);
        if (std::regex_search(text, match, listening))
            port_ = static_cast<std::uint32_t>(std::stoul(match[1]));
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_ == 0)
        throw std::runtime_error("own service did not start: " + readFileBytes(log));
}

OwnService::~OwnService()
{
    // SIGTERM and then a blocking wait, so the server has exited and been reaped before folder_,
    // which holds its settings and log, is removed.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string OwnService::log() const
{
    return readFileBytes((folder_ / "server.log").string());
}

bool OwnService::isRunning() const
{
    // With WNOHANG, waitpid returns 0 while the child still runs. Once it has exited, this call
    // reaps it and later calls fail, so both count as not running.
    return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0;
}

std::unique_ptr<httplib::Client> OwnService::client() const
{
    // The scheme follows plain_, matching whether the certificate lines were kept in the settings.
    const std::string url = std::string(plain_ ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
    auto client = std::make_unique<httplib::Client>(url);
    if (!plain_) {
        client->set_ca_cert_path(caFile().c_str());
        client->enable_server_certificate_verification(true);
    }
    client->set_read_timeout(30, 0);
    return client;
}

StartFailure runServerExpectingFailure(const std::string& settingsText)
{
    ScratchFolder folder;
    const std::string settings = (folder / "server.ini").string();
    {
        std::ofstream file(settings);
        file << settingsText;
    }
    // The settings path is single-quoted for the shell. Standard error joins standard output so
    // the pipe carries both, and standard input comes from /dev/null.
    std::string command = std::string(FARROWLIND_SERVER_PROGRAM) + " --settings '" + settings
                                + "' 2>&1 </dev/null";
    // A server that accepts its settings would serve on; it is stopped after a moment.
    command = "timeout 3 " + command;
    StartFailure failure;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    // Reads until end of file, which comes when the server has exited or timeout has stopped it.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        failure.output.append(buffer, n);
    // pclose gives the shell's wait status, not a bare exit code; timeout exits with 124 when it
    // had to stop the server.
    failure.status = ::pclose(pipe);
    return failure;
}

void clearCommunityTables(AdminDb& admin)
{
    // Rows are removed with DELETE, table by table, in this order.
    for (const char* table : {"service_session", "service_thanks", "service_report", "service_moderator",
                              "service_account_lock", "service_moderation_log", "seed_hidden"})
        admin.run(std::string("DELETE FROM dunmerecat.") + table);
}

int statusOf(const httplib::Result& result)
{
    return result ? result->status : 0;
}

std::string bodyOf(const httplib::Result& result)
{
    return result ? result->body : std::string();
}

std::string problemCode(const httplib::Result& result)
{
    wire::Problem problem;
    // Empty when no reply came or the body does not parse as a Problem.
    return result && problem.ParseFromString(result->body) ? problem.code() : std::string();
}

httplib::Result servedWhenFree(const std::function<httplib::Result()>& send, bool unavailableToo)
{
    // By default only 503 replies whose Problem code is "busy" are retried; unavailableToo retries
    // any 503.
    const auto refusedForNow = [unavailableToo](const httplib::Result& result) {
        return statusOf(result) == 503 && (unavailableToo || problemCode(result) == "busy");
    };
    auto result = send();
    // At most 21 sends in all, back to back with no pause between them.
    for (int attempt = 0; attempt < 20 && refusedForNow(result); ++attempt)
        result = send();
    return result;
}

std::string loginBody(const std::string& account, const std::string& password)
{
    wire::LoginRequest request;
    request.set_account(account);
    request.set_password(password);
    return request.SerializeAsString();
}

std::string registeredBearer(httplib::Client& client, const std::string& account, const std::string& password)
{
    wire::RegisterRequest registration;
    registration.set_account(account);
    registration.set_password(password);
    registration.set_password_again(password);
    // Fixed contact values shared by every registered account.
    registration.set_qq("12345");
    registration.set_tel("1380000000");
    const std::string registrationBody = registration.SerializeAsString();
    // Registration must answer 201. Both steps retry through any 503, and either failure gives an
    // empty string.
    if (statusOf(servedWhenFree([&] { return client.Post("/v1/accounts", registrationBody, "application/x-protobuf"); },
                                true))
        != 201)
        return {};
    const std::string body = loginBody(account, password);
    const auto result = servedWhenFree([&] { return client.Post("/v1/sessions", body, "application/x-protobuf"); }, true);
    wire::LoginReply reply;
    if (statusOf(result) != 200 || !reply.ParseFromString(result->body))
        return {};
    // The token's raw bytes go into the header as hex.
    return "Bearer " + hexOf(reply.token());
}

} // namespace farrowlind::testing
