// Usage: FARROWLIND_SETTINGS=RUN_DIR/farrowlind.ini bench_ftp_transfer [ROUNDS]
// Times the store's upload and download of a 1 MiB seed file against the curl command-line tool
// on the same server, round by round in turn, and prints the median of each and their ratio.
#include "core/program_settings.h"
#include "core/seed_file_store.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <spawn.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace {

using farrowlind::FtpSettings;
using farrowlind::SeedFileStore;

// 1 << 20 is 1,048,576 bytes, the 1 MiB named in the printed heading.
constexpr std::size_t seedBytes = 1 << 20;
constexpr int defaultRounds = 50;

// The curl tool with its options in a private file, so that the password never shows in the
// process list.
bool runCurl(const std::string& configPath, const std::vector<std::string>& arguments)
{
    // The argument array points into these strings, so they must live until posix_spawnp has
    // copied them into the child.
    std::vector<std::string> words = {"curl", "--config", configPath};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t child = 0;
    // posix_spawnp looks curl up on PATH; a non-zero result means no child was started, and the
    // operation counts as failed.
    if (posix_spawnp(&child, "curl", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    // Success needs all three: the wait reaped this child, the child exited normally rather than
    // by a signal, and its status was 0.
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double millisecondsOf(const std::function<bool()>& operation, bool& ok)
{
    const auto start = std::chrono::steady_clock::now();
    // The flag only ever goes from true to false, so one failed operation in any round marks the
    // whole run, while the time is still recorded.
    ok = operation() && ok;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // With an odd count the middle value is returned; with four values the second and third are
    // averaged. The vectors are never empty, since the round count is at least 1.
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

} // namespace

int main(int argc, char** argv)
{
    const char* iniPath = std::getenv("FARROWLIND_SETTINGS");
    if (!iniPath) {
        std::fprintf(stderr, "FARROWLIND_SETTINGS is not set (scripts/local_servers.sh start RUN_DIR writes it)\n");
        return 2;
    }
    // A non-numeric or negative argument makes atoi give 0 or less, which is raised to one round.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : defaultRounds;
    const farrowlind::IniReadResult ini = farrowlind::readIniFile(iniPath);
    if (!ini.error.empty()) {
        std::fprintf(stderr, "cannot read %s: %s\n", iniPath, ini.error.c_str());
        return 2;
    }
    const FtpSettings settings = farrowlind::programSettings(ini.file).ftp;

    // mkdtemp replaces the six X characters in place, so the array then holds the created folder's
    // path.
    char folderTemplate[] = "/tmp/farrowlind-bench-XXXXXX";
    if (!mkdtemp(folderTemplate)) {
        std::perror("mkdtemp");
        return 2;
    }
    const std::string folder = folderTemplate;
    const std::string seedPath = folder + "/seed.torrent";
    std::string bytes(seedBytes, '\0');
    // A fixed seed gives the same 1 MiB of bytes on every run.
    std::mt19937 generator(1);
    for (char& byte : bytes)
        byte = static_cast<char>(generator());
    // The temporary stream is flushed and closed at the end of this statement, before any transfer
    // reads the file.
    std::ofstream(seedPath, std::ios::binary) << bytes;

    const std::string configPath = folder + "/curl.config";
    {
        // With umask 077 the config file is created readable by its owner alone; the previous mask
        // comes back right after.
        const mode_t previous = umask(077);
        // curl's config file quotes with the same two escapes as the settings file.
        const std::string login = settings.user + ':' + settings.password;
        std::ofstream(configPath) << "user = " << farrowlind::quoteIniValue(login) << "\n"
                                  << "ftp-port = \"-\"\nftp-method = nocwd\nsilent\nshow-error\n";
        umask(previous);
    }
    const std::string remoteFolder = "ftp://" + settings.host + ":" + std::to_string(settings.port)
                                     + "/" + SeedFileStore::seedDirectory;

    SeedFileStore store(settings);
    if (!store.connectStore()) {
        std::fprintf(stderr, "the store did not connect to %s:%u\n", settings.host.c_str(), settings.port);
        return 1;
    }
    std::vector<double> storeUp, storeDown, curlUp, curlDown;
    // The leading --head keeps the last request to the folder from moving any data. The DELE
    // commands gathered below run before it, and the leading * lets curl go on if a delete fails.
    std::vector<std::string> removeAfterwards = {"--head"};
    bool ok = true;
    for (int round = 0; round < rounds; ++round) {
        // The server keeps what it has: every round stores under names of its own.
        const std::string suffix = "-" + std::to_string(round) + ".torrent";
        const std::string storeName = "bench-store" + suffix;
        const std::string curlName = "bench-curl" + suffix;
        // Both names are queued for removal before their transfers, so a round whose transfer
        // fails is cleaned up as well.
        for (const std::string& name : {storeName, curlName})
            removeAfterwards.insert(removeAfterwards.end(), {"--quote", "*DELE " + std::string(SeedFileStore::seedDirectory) + name});
        storeUp.push_back(millisecondsOf([&] {
            return store.uploadSeedFile(seedPath, storeName) == farrowlind::TransferOutcome::Done;
        }, ok));
        curlUp.push_back(millisecondsOf([&] {
            return runCurl(configPath, {"--upload-file", seedPath, remoteFolder + curlName});
        }, ok));
        // Each download fetches the file uploaded earlier in the same round and overwrites the
        // previous round's local copy.
        storeDown.push_back(millisecondsOf([&] {
            return store.downloadSeedFile(storeName, folder + "/store-copy.torrent") == farrowlind::TransferOutcome::Done;
        }, ok));
        curlDown.push_back(millisecondsOf([&] {
            return runCurl(configPath, {"--output", folder + "/curl-copy.torrent", remoteFolder + curlName});
        }, ok));
    }
    removeAfterwards.push_back(remoteFolder);
    // The cleanup's result is not checked and does not change the exit status.
    runCurl(configPath, removeAfterwards);
    store.disconnectStore();
    // Only the sizes of the last round's two downloaded copies are compared, each against
    // seedBytes.
    const bool identical = std::filesystem::file_size(folder + "/store-copy.torrent") == seedBytes
                           && std::filesystem::file_size(folder + "/curl-copy.torrent") == seedBytes;
    std::filesystem::remove_all(folder);
    if (!ok || !identical) {
        std::fprintf(stderr, "a transfer failed\n");
        return 1;
    }

    std::printf("1 MiB seed file, %d rounds, median per operation (store keeps one connection;\n"
                "the curl tool connects and logs in for each operation)\n", rounds);
    std::printf("%-10s %12s %12s %8s\n", "operation", "store ms", "curl ms", "ratio");
    // The ratio divides the store's median by curl's, so a value below 1 means the store was
    // faster.
    const auto row = [](const char* name, const std::vector<double>& mine, const std::vector<double>& theirs) {
        std::printf("%-10s %12.2f %12.2f %8.2f\n", name, median(mine), median(theirs), median(mine) / median(theirs));
    };
    row("upload", storeUp, curlUp);
    row("download", storeDown, curlDown);
    return 0;
}
