/*
 * Tests SeedFileStore against a running FTP server, checking every transfer, refusal and move in
 * the server's folders on disk and in its command log. Helpers read server state (upload
 * temporaries, commands naming seed paths, sessions per process id), so a test can show what was
 * sent and what was not. TcpRelay gives a second route to the same server that can be cut off
 * separately, for the host-list and reconnection tests. A replacement umask counts calls so one
 * test can show the store leaves the mask alone. Each fixture test starts only once no server
 * session is open, and works in its own ScratchFolder.
 */
#include "core/seed_file_store.h"
#include "tests/support/test_environment.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <random>
#include <set>
#include <thread>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace farrowlind {
// Lets gtest print a TransferOutcome by name in failure messages. The array is indexed by the
// enum's underlying value, so it relies on Done, Failed, Cancelled and NameTaken being 0 to 3 in
// that order; a new enumerator must be added here at the same position.
void PrintTo(TransferOutcome outcome, std::ostream* out)
{
    const char* names[] = {"Done", "Failed", "Cancelled", "NameTaken"};
    *out << names[static_cast<int>(outcome)];
}
} // namespace farrowlind

// Every call the process makes to umask by its C library name, the store's included, comes here
// and is counted: the store must never change the mask, not even for a moment.
std::atomic<int> umaskCalls{0};
// Because it has C linkage and the C library's name, calls made by that name resolve to this
// definition and are counted. The mask still changes exactly as the library call would change it.
extern "C" mode_t umask(mode_t mask) noexcept
{
    ++umaskCalls;
    // The raw system call does not go through this function, so the test can set and restore the
    // mask itself without adding to the count.
    return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace {

std::string randomBytes(std::size_t count)
{
    // A fixed seed makes every call with the same count return the same bytes. A test can
    // therefore build the expected content again instead of keeping a copy, as when the picked
    // file and the server's seed must match.
    std::mt19937 generator(20241213);
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(count, '\0');
    for (char& b : bytes)
        b = static_cast<char>(byte(generator));
    return bytes;
}

::testing::AssertionResult sameBytes(const std::string& actual, const std::string& expected)
{
    // Reports the two sizes and the first differing offset instead of printing both strings, which
    // for a 1 MiB file would flood the failure output.
    if (actual == expected)
        return ::testing::AssertionSuccess();
    // The four-iterator mismatch stops at the shorter string's end. When one string is a prefix of
    // the other, the offset reported is the shorter size: 8 bytes against 100 008 reports a first
    // difference at 8.
    const auto differ = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << actual.size() << " bytes instead of " << expected.size()
                                         << ", first difference at " << (differ.first - actual.begin());
}

void removeServerSeed(const GbkText& name)
{
    // Works on the server's folder on disk, not over FTP, so a test can start from a name that is
    // surely absent. An absent file makes remove return false; it does not throw.
    std::filesystem::remove(ftpSeedFolder() + name);
}

// Files on the server under the names uploads travel by: none may stay behind.
std::vector<std::string> serverTemporaryFiles()
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(ftpSeedFolder())) {
        const std::string name = entry.path().filename().string();
        // Only names that begin with the store's temporary prefix are collected; seeds and other
        // files in the folder are ignored, so an empty result means no upload left its temporary
        // behind.
        if (name.starts_with(SeedFileStore::temporaryPrefix))
            names.push_back(name);
    }
    return names;
}

// Commands the server has received that name a path in the seed directory (SIZE, RETR, STOR).
std::size_t seedPathCommandCount(const GbkText& name = "")
{
    // The leading space anchors the match to an argument after the command word. With the default
    // empty name, every command naming any path in the seed directory is counted. Callers compare
    // counts taken before and after.
    const std::string path = std::string(" ") + SeedFileStore::seedDirectory + name;
    const auto log = ftpCommandLog();
    return std::count_if(log.begin(), log.end(), [&path](const std::string& line) {
        return line.find(path) != std::string::npos;
    });
}

// How many server sessions (each line starts with its process id) named the file, counting from
// the given line of the command log: a retry would come on a session of its own.
std::size_t sessionsNaming(const GbkText& name, std::size_t fromLine)
{
    // For example, with name "kept.torrent" this looks for " web/zhongzi/kept.torrent" in each
    // line. The same prefix appears as a literal in AnUploadHearsACancelUntilItsRenameIsSent.
    const std::string path = std::string(" ") + SeedFileStore::seedDirectory + name;
    const auto log = ftpCommandLog();
    std::set<std::string> sessions;
    // Lines before fromLine are skipped, so sessions of earlier steps or earlier tests are not
    // counted.
    for (std::size_t line = fromLine; line < log.size(); ++line)
        if (log[line].find(path) != std::string::npos)
            sessions.insert(log[line].substr(0, log[line].find(' ')));
    return sessions.size();
}

// A listening socket on a loopback address with a free port, or -1.
int listenOn(int family, std::uint16_t& port)
{
    const int listener = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0 in the zeroed address, so bind picks a free port; getsockname then reads
    // back which one.
    sockaddr_storage address {};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto& six = reinterpret_cast<sockaddr_in6&>(address);
        six.sin6_family = AF_INET6;
        six.sin6_addr = in6addr_loopback;
        length = sizeof six;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(address);
        four.sin_family = AF_INET;
        four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof four;
    }
    // Short-circuit order matters: if socket failed, bind is never called on -1. Any step that
    // fails closes the socket already opened, and the caller sees -1.
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(listener, 16) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener >= 0)
            ::close(listener);
        return -1;
    }
    // port is written only on success, so after a failure the caller's value stays as it was (0
    // for TcpRelay).
    port = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
    return listener;
}

// A TCP relay on 127.0.0.1 to the FTP server's control port: a second way to the same server
// that can be cut off on its own, as a host of the list that goes down. It passes bytes
// unchanged; active-mode data connections go straight between client and server. With no
// target it hangs up on every connection at once (a host that is there but serves nothing).
class TcpRelay {
public:
    // listenOn writes into port_ while listener_ is being initialised. This works because port_ is
    // declared, and so set to 0, before listener_. If port_ were declared after listener_, its
    // default initializer would overwrite the port found.
    explicit TcpRelay(std::uint16_t target, int family = AF_INET)
        : target_(target), listener_(listenOn(family, port_))
    {
        // No thread runs when the listener could not be made; cutOff then finds nothing to join.
        if (listener_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    // Joins the relay thread before the listener is closed, so the thread never polls a descriptor
    // that has been closed or reused.
    ~TcpRelay() { cutOff(); }
    TcpRelay(const TcpRelay&) = delete;
    TcpRelay& operator=(const TcpRelay&) = delete;

    bool listening() const { return listener_ >= 0; }
    std::uint16_t port() const { return port_; }
    // Counts every time the listener polled readable, including accepts that failed and
    // connections hung up at once. Tests use it to prove that a host of the list was actually
    // tried.
    int accepted() const { return accepted_.load(); }

    // From now on the port refuses connections, and the ones made are closed.
    void cutOff()
    {
        // The thread sees stopping_ within one 20 ms poll and then closes every link it holds.
        // Joining first keeps the listener open for as long as the thread may use it.
        if (thread_.joinable()) {
            stopping_ = true;
            thread_.join();
        }
        // A second call, from the destructor after an explicit cutOff, finds no joinable thread
        // and listener_ at -1, so it does nothing.
        if (listener_ >= 0)
            ::close(listener_);
        listener_ = -1;
    }

private:
    int connectToTarget() const
    {
        // Always connects to IPv4 loopback, even when the relay listens on ::1; that is how an
        // IPv6 client reaches the server, which listens on 127.0.0.1.
        const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(target_);
        if (socket >= 0 && ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
            return socket;
        if (socket >= 0)
            ::close(socket);
        return -1;
    }

    void run()
    {
        std::vector<std::pair<int, int>> links;   // client, server
        while (!stopping_) {
            // Layout that the loop below relies on: index 0 is the listener, and link i has its
            // client at 1 + 2i and its server at 2 + 2i.
            std::vector<pollfd> waiting{{listener_, POLLIN, 0}};
            for (const auto& [client, server] : links) {
                waiting.push_back({client, POLLIN, 0});
                waiting.push_back({server, POLLIN, 0});
            }
            // The 20 ms timeout bounds how long cutOff waits. A timeout or an interrupted poll
            // just goes round again and rechecks stopping_.
            if (::poll(waiting.data(), waiting.size(), 20) <= 0)
                continue;
            std::vector<std::pair<int, int>> open;
            for (std::size_t i = 0; i < links.size(); ++i) {
                const auto [client, server] = links[i];
                // Client bytes go to the server and server bytes to the client. With &&, a link
                // whose client side has closed is not read on its server side this round; both
                // ends are closed together.
                const bool kept = pass(waiting[1 + 2 * i], server) && pass(waiting[2 + 2 * i], client);
                if (kept) {
                    open.push_back(links[i]);
                } else {
                    ::close(client);
                    ::close(server);
                }
            }
            links = std::move(open);
            // New connections are taken only after the existing links have been served, because
            // the waiting array was built before them; a link added earlier would be indexed past
            // the array's end.
            if (waiting[0].revents & POLLIN) {
                const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                ++accepted_;
                // A target of 0 means hang up: the client is accepted and closed at once. If the
                // target refuses, the client is closed the same way, so the host looks reachable
                // but serves nothing.
                const int server = client >= 0 && target_ != 0 ? connectToTarget() : -1;
                if (server >= 0)
                    links.emplace_back(client, server);
                else if (client >= 0)
                    ::close(client);
            }
        }
        for (const auto& [client, server] : links) {
            ::close(client);
            ::close(server);
        }
    }

    // Moves what arrived on one side to the other; false once a side has closed.
    static bool pass(const pollfd& from, int to)
    {
        // POLLHUP and POLLERR also lead to a read, which returns 0 or -1 and so ends the link;
        // waiting only for POLLIN would leave a closed peer polled forever.
        if (!(from.revents & (POLLIN | POLLHUP | POLLERR)))
            return true;
        char buffer[4096];
        // At most 4096 bytes per wake-up; anything left makes poll report the descriptor as
        // readable again next round.
        const ssize_t read = ::read(from.fd, buffer, sizeof buffer);
        // MSG_NOSIGNAL stops a send to a peer that has gone from raising SIGPIPE and killing the
        // test process. A short or failed send also counts as closed.
        return read > 0 && ::send(to, buffer, static_cast<std::size_t>(read), MSG_NOSIGNAL) == read;
    }

    std::uint16_t target_;
    std::uint16_t port_ = 0;
    int listener_;
    // Written by cutOff on the test's thread and read by run on the relay thread, hence atomic.
    std::atomic<bool> stopping_{false};
    // Incremented on the relay thread and read by tests on their own thread.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

FtpSettings withHosts(const std::string& hosts)
{
    // Only the host list changes; port, credentials and TLS stay those of the test server, so an
    // entry without a port falls back to the server's own port.
    FtpSettings settings = ftpSettings();
    settings.host = hosts;
    return settings;
}

std::string onLoopback(std::uint32_t port)
{
    return "127.0.0.1:" + std::to_string(port);
}

// Whether the server's command log holds the line from the given line on, waiting a little for
// it: the server may log a command just after its reply.
bool commandLogged(const std::string& command, std::size_t fromLine)
{
    // Checks every 20 ms for up to 500 ms. The do-while checks at least once even when the
    // deadline has already passed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    do {
        const auto log = ftpCommandLog();
        // fromLine is clamped to the log's size, so a mark beyond the log's end searches nothing
        // instead of starting past the end.
        if (std::any_of(log.begin() + static_cast<std::ptrdiff_t>(std::min(fromLine, log.size())), log.end(),
                        [&](const std::string& line) { return line.ends_with(" " + command); }))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

class SeedFileStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A session left open by an earlier test would distort the session counts and the command
        // log used here; ASSERT in SetUp stops the test body from running.
        ASSERT_TRUE(waitForFtpSessions(0)) << "a session of an earlier test is still open";
    }

    std::string local(const std::string& name) const { return (folder_ / name).string(); }
    void writeLocal(const std::string& name, const std::string& bytes) const
    {
        // trunc replaces any earlier content. The temporary stream is flushed and closed at the
        // end of the statement, before the store opens the file.
        std::ofstream(local(name), std::ios::binary | std::ios::trunc) << bytes;
    }
    std::vector<std::string> localFiles() const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_.path()))
            names.push_back(entry.path().filename().string());
        // Sorted, so comparisons with literal vectors do not depend on directory order. A leftover
        // temporary file from a download would show up here as an extra name.
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    ScratchFolder folder_;
};

} // namespace

TEST_F(SeedFileStoreTest, FilesTravelByteForByteBothWays)
{
    struct Case {
        const char* label;
        GbkText remoteName;
        std::string bytes;
    };
    // Each case targets one kind of corruption: an empty body, line-ending conversion, a copy cut
    // at NUL, a large size, a GBK name whose second byte is the backslash value, and characters
    // that URL encoding would alter.
    const std::vector<Case> cases = {
        {"empty file", "empty.torrent", ""},
        {"CR, LF and NUL in every order", "lines.torrent", std::string("\r\n\n\r\0\r\0\n\r\r\n\0x\n", 14)},
        {"1 MiB of random bytes", "random.torrent", randomBytes(1 << 20)},
        {"GBK name whose second byte is 0x5C", "\xbb\x5c.torrent", "d4:name2:\xbb\x5c" "e"},
        {"name with bytes that URLs reserve", "a b%41#?;.torrent", "x"},
    };
    // One connection serves every case, so each transfer also shows that the previous one left the
    // connection usable.
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // An upload never replaces a stored seed, so any copy left by an earlier run must be
        // removed or the upload would return NameTaken.
        removeServerSeed(c.remoteName);
        writeLocal("picked", c.bytes);
        EXPECT_EQ(store.uploadSeedFile(local("picked"), c.remoteName), TransferOutcome::Done);
        // The server's file is read from disk, so a transfer that the store alone would read back
        // as correct still fails here.
        EXPECT_TRUE(sameBytes(readFileBytes(ftpSeedFolder() + c.remoteName), c.bytes));
        EXPECT_EQ(store.downloadSeedFile(c.remoteName, local("saved")), TransferOutcome::Done);
        EXPECT_TRUE(sameBytes(readFileBytes(local("saved")), c.bytes));
        // Removing the copy makes each case's download create the destination anew instead of
        // replacing the previous case's file.
        std::filesystem::remove(local("saved"));
    }
}

TEST_F(SeedFileStoreTest, AnUploadNeverReplacesAStoredSeedWhileADownloadReplacesTheLocalFile)
{
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    const std::string first = randomBytes(100'000);
    removeServerSeed("taken.torrent");
    writeLocal("first", first);
    EXPECT_EQ(store.uploadSeedFile(local("first"), "taken.torrent"), TransferOutcome::Done);
    // Placed straight on disk rather than by the store, to show that the refusal depends on the
    // name existing, not on who stored the file.
    putServerSeed("placed.torrent", "put there by someone else");

    writeLocal("picked", "new");
    for (const GbkText name : {"taken.torrent", "placed.torrent"}) {
        SCOPED_TRACE(name);
        // Uploading "new" must neither overwrite nor append: the server's bytes stay exactly as
        // they were before the attempt.
        const std::string before = readFileBytes(ftpSeedFolder() + name);
        EXPECT_EQ(store.uploadSeedFile(local("picked"), name), TransferOutcome::NameTaken);
        EXPECT_TRUE(sameBytes(readFileBytes(ftpSeedFolder() + name), before));
        // A refused upload must also remove the temporary it travelled under.
        EXPECT_EQ(serverTemporaryFiles(), std::vector<std::string>{});
    }

    // The destination already exists with different content; after the download it must hold
    // exactly the server's 100 000 bytes, with nothing of the old file kept.
    writeLocal("saved", "an older and longer file on the user's disk");
    EXPECT_EQ(store.downloadSeedFile("taken.torrent", local("saved")), TransferOutcome::Done);
    EXPECT_TRUE(sameBytes(readFileBytes(local("saved")), first));
    // Only the three names written by the test remain, so the download left no temporary beside
    // the destination.
    EXPECT_EQ(localFiles(), (std::vector<std::string>{"first", "picked", "saved"}));
}

TEST_F(SeedFileStoreTest, ASecondConnectClosesTheFirstAndAFailedOneLeavesNone)
{
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    EXPECT_TRUE(waitForFtpSessions(1));
    ASSERT_TRUE(store.connectStore());
    // The second connect leaves the server with a single session, so the first session was closed,
    // not abandoned.
    EXPECT_TRUE(waitForFtpSessions(1)) << "the first connection was kept open";

    stopFtpServer();
    // With the server down the connect fails, and the working connection from before does not
    // survive the attempt.
    EXPECT_FALSE(store.connectStore());
    EXPECT_FALSE(store.isConnected());
    startFtpServer();

    const std::size_t logged = ftpCommandLog().size();
    writeLocal("picked", "x");
    EXPECT_EQ(store.uploadSeedFile(local("picked"), "after-failed-connect.torrent"), TransferOutcome::Failed);
    EXPECT_EQ(store.downloadSeedFile("after-failed-connect.torrent", local("saved")), TransferOutcome::Failed);
    // An unchanged log length shows that after a failed connect neither transfer even tried to
    // reconnect.
    EXPECT_EQ(ftpCommandLog().size(), logged);
}

TEST_F(SeedFileStoreTest, WithoutAConnectionTransfersFailAndSendNothing)
{
    const std::vector<std::pair<const char*, std::function<void(SeedFileStore&)>>> cases = {
        {"never connected", [](SeedFileStore&) {}},
        {"disconnected", [](SeedFileStore& store) {
             ASSERT_TRUE(store.connectStore());
             store.disconnectStore();
             store.disconnectStore();   // twice is harmless
             ASSERT_TRUE(waitForFtpSessions(0));
         }},
    };
    putServerSeed("untouched.torrent", "on the server");
    writeLocal("picked", "x");
    for (const auto& [label, prepare] : cases) {
        SCOPED_TRACE(label);
        SeedFileStore store(ftpSettings());
        prepare(store);
        // Taken after prepare, so the connect and disconnect of the second case are not counted as
        // traffic of the transfers.
        const std::size_t logged = ftpCommandLog().size();
        EXPECT_FALSE(store.isConnected());
        EXPECT_EQ(store.uploadSeedFile(local("picked"), "untouched.torrent"), TransferOutcome::Failed);
        EXPECT_EQ(store.downloadSeedFile("untouched.torrent", local("saved")), TransferOutcome::Failed);
        EXPECT_EQ(ftpCommandLog().size(), logged);
        EXPECT_EQ(readFileBytes(ftpSeedFolder() + "untouched.torrent"), "on the server");
        // A failed download must not create the destination file either.
        EXPECT_FALSE(std::filesystem::exists(local("saved")));
    }
}

TEST_F(SeedFileStoreTest, ConnectFailsOnAWrongPasswordAndOnAServerThatIsDown)
{
    FtpSettings wrongPassword = ftpSettings();
    // Appending a character makes the password surely differ from the right one, whatever that is.
    wrongPassword.password += "x";
    const std::vector<std::tuple<const char*, FtpSettings, bool>> cases = {
        {"wrong password", wrongPassword, false},
        {"server down", ftpSettings(), true},
    };
    writeLocal("picked", "x");
    for (const auto& [label, settings, serverDown] : cases) {
        SCOPED_TRACE(label);
        // Only the server-down case stops the server. It is started again at the end of the
        // iteration, before the next case and the test's last check; EXPECT failures do not skip
        // that.
        if (serverDown)
            stopFtpServer();
        SeedFileStore store(settings);
        EXPECT_FALSE(store.connectStore());
        EXPECT_FALSE(store.isConnected());
        EXPECT_EQ(store.uploadSeedFile(local("picked"), "refused.torrent"), TransferOutcome::Failed);
        if (serverDown)
            startFtpServer();
    }
    // Neither refused connection may have led to a stored file.
    EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "refused.torrent"));
}

TEST_F(SeedFileStoreTest, AConnectionTheServerDroppedIsReplacedOnce)
{
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"server restarted", [] { restartFtpServer(); }},
        {"idle time-out", [] { ASSERT_TRUE(waitForFtpSessions(0)) << "the server kept the idle session"; }},
    };
    putServerSeed("kept.torrent", "kept");
    writeLocal("picked", "picked");
    for (const auto& [label, dropConnection] : cases) {
        SCOPED_TRACE(label);
        // The idle case restarts the server with 2 and the other with 0, so each case starts from
        // a fresh server and a fresh session.
        restartFtpServer(std::string(label) == "idle time-out" ? 2 : 0);
        SeedFileStore store(ftpSettings());
        ASSERT_TRUE(store.connectStore());
        // The first download proves the connection works before it is dropped.
        EXPECT_EQ(store.downloadSeedFile("kept.torrent", local("saved")), TransferOutcome::Done);
        dropConnection();
        // After the drop the store must replace the connection and succeed, both for this download
        // and for the upload that follows.
        EXPECT_EQ(store.downloadSeedFile("kept.torrent", local("saved")), TransferOutcome::Done);
        EXPECT_EQ(readFileBytes(local("saved")), "kept");
        removeServerSeed("after-drop.torrent");
        EXPECT_EQ(store.uploadSeedFile(local("picked"), "after-drop.torrent"), TransferOutcome::Done);
        EXPECT_EQ(readFileBytes(ftpSeedFolder() + "after-drop.torrent"), "picked");
    }
    // Restarted without the argument so later tests do not run with the setting the last case
    // passed.
    restartFtpServer();
}

// A server that stops answering is waited for once, within the bound: a wait that ran out is
// never started again on a fresh connection.
TEST_F(SeedFileStoreTest, ATimeOutIsNotRetried)
{
    putServerSeed("kept.torrent", "kept");
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    const std::vector<std::string> log = ftpCommandLog();
    ASSERT_FALSE(log.empty());
    // Each log line begins with the process id of its server session, and the last line belongs to
    // the session connect just opened. SIGSTOP freezes that process, so it neither answers nor
    // closes the connection.
    const pid_t session = std::stoi(log.back().substr(0, log.back().find(' ')));
    ASSERT_EQ(::kill(session, SIGSTOP), 0);
    writeLocal("saved", "the user's own file");
    // The store must give up within its bound while the session is frozen.
    const TransferOutcome outcome = store.downloadSeedFile("kept.torrent", local("saved"));
    ::kill(session, SIGCONT);
    EXPECT_EQ(outcome, TransferOutcome::Failed);
    // A download that timed out must leave the user's file untouched.
    EXPECT_EQ(readFileBytes(local("saved")), "the user's own file");
    store.disconnectStore();
    ASSERT_TRUE(waitForFtpSessions(0));
    // Counting from the log length at connect: no session, neither the resumed one nor a new one,
    // named the file, so no second attempt went out.
    EXPECT_EQ(sessionsNaming("kept.torrent", log.size()), 0u);
}

TEST_F(SeedFileStoreTest, AFailedDownloadLeavesTheDestinationAsItWas)
{
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    removeServerSeed("missing.torrent");
    writeLocal("saved", "the user's own file");
    // Mark taken after connect, so only commands of the failing download are counted.
    const std::size_t logged = ftpCommandLog().size();
    EXPECT_EQ(store.downloadSeedFile("missing.torrent", local("saved")), TransferOutcome::Failed);
    EXPECT_EQ(readFileBytes(local("saved")), "the user's own file");
    // No partial or temporary file is left beside the destination.
    EXPECT_EQ(localFiles(), std::vector<std::string>{"saved"});
    store.disconnectStore();
    ASSERT_TRUE(waitForFtpSessions(0));
    // Counted after disconnecting and waiting for no sessions, so the server has finished logging.
    EXPECT_EQ(sessionsNaming("missing.torrent", logged), 1u) << "a missing file is not asked for again";

    putServerSeed("present.torrent", "on the server");
    ASSERT_TRUE(store.connectStore());
    // Stopped after a successful connect, so the failure happens during the transfer, not at
    // connect.
    stopFtpServer();
    EXPECT_EQ(store.downloadSeedFile("present.torrent", local("saved")), TransferOutcome::Failed);
    startFtpServer();
    EXPECT_EQ(readFileBytes(local("saved")), "the user's own file");
    EXPECT_EQ(localFiles(), std::vector<std::string>{"saved"});
    // The store still reports itself connected after the failure.
    EXPECT_TRUE(store.isConnected()) << "a failed transfer keeps the connection";
}

TEST_F(SeedFileStoreTest, UnsafeNamesAndLocalFileProblemsFailWithoutATransfer)
{
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    putServerSeed("present.torrent", "on the server");
    writeLocal("picked", "x");
    // Count taken before every attempt; the test ends by showing that none of them added a command
    // naming a seed path.
    const std::size_t transfers = seedPathCommandCount();

    // Empty and dot names, separators, an absolute path, an embedded NUL, a bare CR, and a CRLF
    // followed by a second command that would delete a seed if the name were sent as it stands.
    const std::vector<GbkText> unsafeNames = {
        "", ".", "..", "a/b.torrent", "../../ftpd.passwd", "/etc/passwd",
        GbkText("a\0b.torrent", 11), "a\rb.torrent", "a.torrent\r\nDELE present.torrent",
    };
    for (const GbkText& name : unsafeNames) {
        SCOPED_TRACE(name);
        EXPECT_EQ(store.uploadSeedFile(local("picked"), name), TransferOutcome::Failed);
        EXPECT_EQ(store.downloadSeedFile(name, local("saved")), TransferOutcome::Failed);
    }
    // Local problems must be found before anything is sent, including a destination whose folder
    // does not exist.
    const std::vector<std::pair<const char*, std::function<TransferOutcome()>>> localProblems = {
        {"upload of a missing file", [&] { return store.uploadSeedFile(local("missing"), "present.torrent"); }},
        {"upload of an empty path", [&] { return store.uploadSeedFile("", "present.torrent"); }},
        {"download into an empty path", [&] { return store.downloadSeedFile("present.torrent", ""); }},
        {"download into a missing folder",
         [&] { return store.downloadSeedFile("present.torrent", local("no-such-folder/saved")); }},
    };
    for (const auto& [label, attempt] : localProblems) {
        SCOPED_TRACE(label);
        EXPECT_EQ(attempt(), TransferOutcome::Failed);
    }

    store.disconnectStore();
    ASSERT_TRUE(waitForFtpSessions(0));
    // Compared after the session has closed, so the log holds everything the server received.
    EXPECT_EQ(seedPathCommandCount(), transfers);
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "present.torrent"), "on the server");
    // The failing downloads created nothing, not even into the missing folder.
    EXPECT_EQ(localFiles(), std::vector<std::string>{"picked"});
}

TEST_F(SeedFileStoreTest, ProgressReportsTheBytesMovedOfTheWhole)
{
    struct Report {
        std::uint64_t done;
        std::uint64_t total;
    };
    const std::string bytes = randomBytes(1 << 20);
    removeServerSeed("watched.torrent");
    writeLocal("picked", bytes);
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    const std::vector<std::pair<const char*, std::function<TransferOutcome(const TransferProgress&)>>> cases = {
        {"upload", [&](const TransferProgress& p) { return store.uploadSeedFile(local("picked"), "watched.torrent", p); }},
        {"download", [&](const TransferProgress& p) { return store.downloadSeedFile("watched.torrent", local("saved"), p); }},
    };
    for (const auto& [label, run] : cases) {
        SCOPED_TRACE(label);
        std::vector<Report> reports;
        // Returning true lets the transfer go on; each report is recorded for the checks below.
        const auto outcome = run([&reports](std::uint64_t done, std::uint64_t total) {
            reports.push_back({done, total});
            return true;
        });
        EXPECT_EQ(outcome, TransferOutcome::Done);
        ASSERT_FALSE(reports.empty());
        // The last report must cover the whole 1 MiB in both fields: 1 048 576 of 1 048 576.
        EXPECT_EQ(reports.back().done, bytes.size());
        EXPECT_EQ(reports.back().total, bytes.size());
        // done must never decrease from one report to the next.
        for (std::size_t i = 1; i < reports.size(); ++i)
            EXPECT_LE(reports[i - 1].done, reports[i].done) << "report " << i;
    }
    // Checked once after both cases: the download brought back exactly what the upload sent.
    EXPECT_TRUE(sameBytes(readFileBytes(local("saved")), bytes));
}

// Whatever ends an upload early, nothing stays on the server: not under the seed's name, not
// under the name it travelled by. A cancelled download leaves the destination as it was.
TEST_F(SeedFileStoreTest, AnUploadOrDownloadThatEndsEarlyLeavesNothingBehind)
{
    struct Case {
        const char* label;
        bool upload;
        int stopAtReport;           // the progress report that ends it
        bool cancel;                // by returning false; otherwise the local file shrinks
        TransferOutcome expected;
    };
    const Case cases[] = {
        {"upload cancelled at once", true, 1, true, TransferOutcome::Cancelled},
        {"upload cancelled part-way", true, 3, true, TransferOutcome::Cancelled},
        {"local file shrank while sending", true, 1, false, TransferOutcome::Failed},
        {"download cancelled at once", false, 1, true, TransferOutcome::Cancelled},
        {"download cancelled part-way", false, 3, true, TransferOutcome::Cancelled},
    };
    const std::string bytes = randomBytes(1 << 20);
    putServerSeed("present.torrent", bytes);
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        removeServerSeed("ended.torrent");
        writeLocal("picked", bytes);
        writeLocal("saved", "the user's own file");
        int reports = 0;
        // At the chosen report the callback either returns false, a cancel, or truncates the local
        // file to 1000 bytes and returns true, so the upload finds fewer bytes than it measured
        // and must fail.
        const TransferProgress progress = [&](std::uint64_t, std::uint64_t) {
            if (++reports != c.stopAtReport)
                return true;
            if (!c.cancel)
                std::filesystem::resize_file(local("picked"), 1000);
            return !c.cancel;
        };
        const TransferOutcome outcome = c.upload ? store.uploadSeedFile(local("picked"), "ended.torrent", progress)
                                                 : store.downloadSeedFile("present.torrent", local("saved"), progress);
        EXPECT_EQ(outcome, c.expected);
        // Checked for every case, downloads included: no seed and no temporary with the upload's
        // name remain on the server.
        EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "ended.torrent"));
        EXPECT_EQ(serverTemporaryFiles(), std::vector<std::string>{});
        // A cancelled download keeps the user's file as it was and leaves no other file beside it.
        EXPECT_EQ(readFileBytes(local("saved")), "the user's own file");
        EXPECT_EQ(localFiles(), (std::vector<std::string>{"picked", "saved"}));
    }
    writeLocal("picked", "after");
    // The same store uploads after all five cases, so no early end left the connection unusable.
    EXPECT_EQ(store.uploadSeedFile(local("picked"), "ended.torrent"), TransferOutcome::Done)
        << "the connection still works";
}

TEST_F(SeedFileStoreTest, ANameTakenWhileTheFileTravelsIsNotReplaced)
{
    removeServerSeed("raced.torrent");
    const std::string bytes = randomBytes(1 << 20);
    writeLocal("picked", bytes);
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    bool planted = false;
    // The first progress report plants a file under the target name on the server while the upload
    // is still sending.
    const auto outcome = store.uploadSeedFile(local("picked"), "raced.torrent", [&](std::uint64_t, std::uint64_t) {
        if (!planted)
            putServerSeed("raced.torrent", "another user's seed");
        planted = true;
        return true;
    });
    // The upload must end NameTaken instead of renaming over the planted file, and must remove its
    // temporary.
    EXPECT_EQ(outcome, TransferOutcome::NameTaken);
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "raced.torrent"), "another user's seed");
    EXPECT_EQ(serverTemporaryFiles(), std::vector<std::string>{});
}

// A FIFO without a writer would block the reader, a device would send without end.
TEST_F(SeedFileStoreTest, OnlyRegularFilesAreSentAndOnlyAsMuchAsWasMeasured)
{
    // A FIFO with no writer: opening it to read would block.
    ASSERT_EQ(::mkfifo(local("fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(local("folder"));
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    const std::size_t transfers = seedPathCommandCount();
    // /dev/zero is a device that never ends; the folder is neither device nor file. All three must
    // be refused before any command names a seed path.
    for (const std::string& path : {local("fifo"), local("folder"), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(LocalSeedFile(path).isRegular());
        EXPECT_EQ(store.uploadSeedFile(path, "irregular.torrent"), TransferOutcome::Failed);
    }
    EXPECT_EQ(seedPathCommandCount(), transfers);
    EXPECT_FALSE(std::filesystem::exists(ftpSeedFolder() + "irregular.torrent"));

    // The file grows after it was measured: the measured bytes are sent, no more.
    removeServerSeed("grown.torrent");
    writeLocal("picked", "measured");
    // Measured here: size() is 8, the length of "measured", before the append below.
    const LocalSeedFile file(local("picked"));
    ASSERT_TRUE(file.isRegular());
    EXPECT_EQ(file.size(), 8u);
    std::ofstream(local("picked"), std::ios::binary | std::ios::app) << randomBytes(100'000);
    // Uploads the measured object, not the path, so only the 8 bytes measured before the append
    // are sent.
    EXPECT_EQ(store.uploadSeedFile(file, "grown.torrent"), TransferOutcome::Done);
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "grown.torrent"), "measured");
}

TEST_F(SeedFileStoreTest, DownloadsStopAtTheSizeCap)
{
    // Exactly maxDownloadBytes bytes; the other seed is one byte longer.
    const std::string atCap = randomBytes(SeedFileStore::maxDownloadBytes);
    putServerSeed("at-cap.torrent", atCap);
    putServerSeed("over-cap.torrent", atCap + "x");
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    writeLocal("saved", "the user's own file");
    // The download over the cap fails and leaves the user's file and the folder unchanged.
    EXPECT_EQ(store.downloadSeedFile("over-cap.torrent", local("saved")), TransferOutcome::Failed);
    EXPECT_EQ(readFileBytes(local("saved")), "the user's own file");
    EXPECT_EQ(localFiles(), std::vector<std::string>{"saved"});

    // A file exactly at the cap still downloads, so the cap includes its limit.
    EXPECT_EQ(store.downloadSeedFile("at-cap.torrent", local("saved")), TransferOutcome::Done);
    EXPECT_TRUE(sameBytes(readFileBytes(local("saved")), atCap));
    for (const GbkText name : {"at-cap.torrent", "over-cap.torrent"})
        removeServerSeed(name);
}

// The store's host setting takes what the database's takes, and tries the hosts in order.
TEST_F(SeedFileStoreTest, TheHostsOfTheListAreTriedInOrder)
{
    const std::uint32_t port = ftpSettings().port;
    const std::string live = onLoopback(port);
    const std::string dead = onLoopback(unusedPort());
    // A relay with no target, so this host of the list accepts and then hangs up at once.
    TcpRelay hangsUp(0);
    const struct {
        const char* label;
        std::string hosts;
        bool connects;
    } cases[] = {
        {"a dead host first", dead + "," + live, true},
        {"a host that hangs up first", onLoopback(hangsUp.port()) + " , " + live, true},
        {"an entry without a port takes [ftp] port", dead + ", 127.0.0.1", true},
        {"a text that is no host name is skipped", "127.0.0.1/x:" + std::to_string(port) + "," + live, true},
        {"every host dead", dead + ",[::1]:" + std::to_string(unusedPort()), false},
    };
    putServerSeed("listed.torrent", "on the server");
    writeLocal("picked", "picked");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SeedFileStore store(withHosts(c.hosts));
        ASSERT_EQ(store.connectStore(), c.connects);
        EXPECT_EQ(store.isConnected(), c.connects);
        // A store that did not connect is not asked to transfer.
        if (!c.connects)
            continue;
        EXPECT_EQ(store.downloadSeedFile("listed.torrent", local("saved")), TransferOutcome::Done);
        EXPECT_EQ(readFileBytes(local("saved")), "on the server");
        removeServerSeed("listed-upload.torrent");
        EXPECT_EQ(store.uploadSeedFile(local("picked"), "listed-upload.torrent"), TransferOutcome::Done);
        EXPECT_EQ(readFileBytes(ftpSeedFolder() + "listed-upload.torrent"), "picked");
    }
    // The hang-up host was actually tried before the live one; otherwise the second case would
    // prove nothing.
    EXPECT_GE(hangsUp.accepted(), 1);
}

// The private FTP server listens on 127.0.0.1 alone: a relay on ::1 shows that both IPv6 forms
// reach the address and log in there. Transfers are not tried: the server cannot open a data
// connection to an IPv6 client. Its certificate names 127.0.0.1 and localhost, not ::1, so the
// link is encrypted without checking the name.
TEST_F(SeedFileStoreTest, AnIpv6AddressIsReachedBareOrInBrackets)
{
    // Listens on ::1 and forwards to the server's IPv4 port.
    TcpRelay relay(static_cast<std::uint16_t>(ftpSettings().port), AF_INET6);
    // Without an IPv6 loopback the relay cannot listen, and the test is skipped rather than
    // failed.
    if (!relay.listening())
        GTEST_SKIP() << "no IPv6 loopback address";
    const std::string bracketed = "[::1]:" + std::to_string(relay.port());
    const struct {
        const char* label;
        std::string hosts;
    } cases[] = {
        {"in brackets with a port", bracketed},
        {"in brackets, then a dead host", bracketed + "," + onLoopback(unusedPort())},
        {"bare, with [ftp] port", "::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FtpSettings settings = withHosts(c.hosts);
        // The relay's port replaces the server's, so the bare "::1" entry, which takes the
        // setting's port, reaches the relay.
        settings.port = relay.port();
        settings.tls.mode = TlsMode::Preferred;
        const int before = relay.accepted();
        SeedFileStore store(settings);
        EXPECT_TRUE(store.connectStore());
        // Exactly one new connection per connect: in the second case the dead host after the relay
        // is never reached.
        EXPECT_EQ(relay.accepted(), before + 1);
    }
}

// A host that goes away is left for the next one at a reconnection too, as at connect.
TEST_F(SeedFileStoreTest, AReconnectionGoesThroughTheListAgain)
{
    const std::uint32_t port = ftpSettings().port;
    TcpRelay first(static_cast<std::uint16_t>(port));
    // The relay comes first, so the connect goes through it; the direct address second is the
    // fallback.
    SeedFileStore store(withHosts(onLoopback(first.port()) + "," + onLoopback(port)));
    ASSERT_TRUE(store.connectStore());
    EXPECT_EQ(first.accepted(), 1);
    putServerSeed("kept.torrent", "kept");
    EXPECT_EQ(store.downloadSeedFile("kept.torrent", local("saved")), TransferOutcome::Done);

    // Closes the relay's open connections and its listener, so the store's connection breaks and
    // the first host now refuses.
    first.cutOff();
    // The reconnection must walk the list again, skip the refusing relay and reach the direct
    // address.
    EXPECT_EQ(store.downloadSeedFile("kept.torrent", local("again")), TransferOutcome::Done);
    EXPECT_EQ(readFileBytes(local("again")), "kept");
    removeServerSeed("after-failover.torrent");
    writeLocal("picked", "picked");
    EXPECT_EQ(store.uploadSeedFile(local("picked"), "after-failover.torrent"), TransferOutcome::Done);
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "after-failover.torrent"), "picked");
}

// A cancel is heard between the commands around the data too, not only while data moves: up to
// the rename an upload is undone, from it on it goes through and is no longer asked.
TEST_F(SeedFileStoreTest, AnUploadHearsACancelUntilItsRenameIsSent)
{
    struct Case {
        const char* label;
        bool cancelAtNameCheck;   // once the server has answered the check of the name
        bool cancelAtCommit;      // once the upload has said it can no longer be undone
        TransferOutcome expected;
    };
    const Case cases[] = {
        {"cancel while the name is checked", true, false, TransferOutcome::Cancelled},
        {"cancel once the rename is on its way", false, true, TransferOutcome::Done},
    };
    const std::string bytes = randomBytes(64 * 1024);
    writeLocal("picked", bytes);
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        removeServerSeed("late.torrent");
        const std::size_t logged = ftpCommandLog().size();
        bool cancelled = false;
        int commits = 0;
        int reportsAfterCommit = 0;
        const TransferProgress progress = [&](std::uint64_t done, std::uint64_t total) {
            // commits is 1 once the committed callback has run, so every report after that adds to
            // this count; the test expects 0.
            reportsAfterCommit += commits;
            // Cancel only once the whole file has been reported and the server has logged the SIZE
            // check of the target name, a point between commands and not while data moves.
            if (c.cancelAtNameCheck && total != 0 && done == total && commandLogged("SIZE web/zhongzi/late.torrent", logged))
                cancelled = true;
            return !cancelled;
        };
        // Sets cancelled when the case asks for it. Any later progress report would then return
        // false; the expected Done shows the rename goes through anyway.
        const TransferCommitted committed = [&] {
            ++commits;
            cancelled = c.cancelAtCommit;
        };
        EXPECT_EQ(store.uploadSeedFile(local("picked"), "late.torrent", progress, committed), c.expected);
        // The seed exists only when the upload ended Done.
        EXPECT_EQ(std::filesystem::exists(ftpSeedFolder() + "late.torrent"), c.expected == TransferOutcome::Done);
        EXPECT_EQ(serverTemporaryFiles(), std::vector<std::string>{});
        // The committed callback runs exactly once on success, and never on a cancelled upload.
        EXPECT_EQ(commits, c.expected == TransferOutcome::Done ? 1 : 0);
        EXPECT_EQ(reportsAfterCommit, 0);
    }
}

// Once the whole file has come, the destination is still the user's own until the last reply:
// a cancel from then on leaves it so.
TEST_F(SeedFileStoreTest, ADownloadCancelledOnceTheFileHasComeReplacesNothing)
{
    putServerSeed("present.torrent", randomBytes(64 * 1024));
    writeLocal("saved", "the user's own file");
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    bool arrived = false;
    const TransferProgress progress = [&arrived](std::uint64_t done, std::uint64_t total) {
        const bool cancel = arrived;   // heard from the report after the one that saw it all
        arrived = arrived || (total != 0 && done == total);
        return !cancel;
    };
    // The cancel comes in the report after the one that saw all bytes, so a report must follow the
    // full file; the expected Cancelled shows the download still honours it.
    EXPECT_EQ(store.downloadSeedFile("present.torrent", local("saved"), progress), TransferOutcome::Cancelled);
    EXPECT_EQ(readFileBytes(local("saved")), "the user's own file");
    // The downloaded bytes were discarded, with no temporary left beside the destination.
    EXPECT_EQ(localFiles(), std::vector<std::string>{"saved"});
}

// The mask is the process's, shared by every thread: a download reads it by creating its file
// with a mode, and never sets it.
TEST_F(SeedFileStoreTest, DownloadsCreateFilesWithTheUsersMaskWithoutChangingIt)
{
    putServerSeed("present.torrent", "on the server");
    writeLocal("kept", "the user's own file");
    // An existing destination with mode 0600, to show that replacing its content keeps the mode.
    std::filesystem::permissions(local("kept"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // Sets mask 027 through the raw system call, keeping the old mask and not adding to the count.
    const auto mask = static_cast<mode_t>(::syscall(SYS_umask, 027));
    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    // Reset after connect, so only calls made during the downloads are counted.
    umaskCalls = 0;
    EXPECT_EQ(store.downloadSeedFile("present.torrent", local("new")), TransferOutcome::Done);
    EXPECT_EQ(store.downloadSeedFile("present.torrent", local("kept")), TransferOutcome::Done);
    const int calls = umaskCalls;
    ::syscall(SYS_umask, mask);
    EXPECT_EQ(calls, 0);
    struct stat facts {};
    ASSERT_EQ(::stat(local("new").c_str(), &facts), 0);
    // The new file's mode follows the mask: for example, a requested 0666 under mask 027 gives
    // 0640.
    EXPECT_EQ(facts.st_mode & 07777, 0640u);
    ASSERT_EQ(::stat(local("kept").c_str(), &facts), 0);
    // The replaced file keeps its 0600 mode, even though its content is now the server's.
    EXPECT_EQ(facts.st_mode & 07777, 0600u);
    EXPECT_EQ(readFileBytes(local("kept")), "on the server");
}

TEST(SeedFileStoreNames, FileNameOfTakesWhatFollowsTheLastSeparator)
{
    // A path without any separator gives an empty name, as does one ending in a separator.
    const std::vector<std::pair<GbkText, GbkText>> cases = {
        {"D:\\seeds\\a.torrent", "a.torrent"},
        {"a.torrent", ""},
        {"D:\\seeds\\", ""},
        {"D:\\x\\\xbb\x5c.torrent", "\xbb\x5c.torrent"},   // 0x5C as a second byte is no separator
        {"\xbb\x5c", ""},
        {"/home/user/a.torrent", "a.torrent"},
        {"/home/user/", ""},
        {"D:/x\\y/\xbb\x5c\xbb\x5c", "\xbb\x5c\xbb\x5c"},
        {"D:\\x\\a\xbb", "a\xbb"},                          // a lead byte at the end ends the walk
        // 0x80 (the euro sign) and 0xFF are single bytes: the separator after them counts.
        {"/home/u/\x80/a.torrent", "a.torrent"},
        {"D:\\fold\x80\\a.torrent", "a.torrent"},
        {"D:\\x\\\xff/a.torrent", "a.torrent"},
        {"D:\\x\\\x81\x5c", "\x81\x5c"},                    // 0x81 is a lead byte
        {"D:\\x\\\xfe\x5c", "\xfe\x5c"},                    // and so is 0xFE
        {"", ""},
    };
    for (const auto& [path, name] : cases)
        EXPECT_EQ(SeedFileStore::fileNameOf(path), name) << path;
    // This is the prefix the command-log helpers and the SIZE check build their strings from.
    EXPECT_STREQ(SeedFileStore::seedDirectory, "web/zhongzi/");
}

TEST_F(SeedFileStoreTest, OnlyTheServiceAccountMovesASeedBetweenTheFoldersAndNeverOverAnother)
{
    const std::string seeds = ftpSeedFolder();
    const std::string hidden = ftpHiddenFolder();
    const GbkText gbkName = "\xd6\xd6\xd7\xd3-moved.torrent";   // a GBK name travels byte for byte
    const std::string bytes = randomBytes(4096);
    // Clears every name the test uses in both folders, so earlier runs cannot turn a move into
    // NameTaken.
    for (const std::string& name : {std::string("moved.torrent"), std::string(gbkName), std::string("clash.torrent")})
        for (const std::string& folder : {seeds, hidden})
            std::filesystem::remove(folder + name);
    putServerSeed(gbkName, bytes);

    // Connects with the service account's settings; moves are checked for it here and for the
    // shared account below.
    SeedFileStore service(hiddenStoreSettings());
    ASSERT_TRUE(service.connectStore());
    // The folder argument is where the seed is now; success moves it to the other folder, as the
    // checks below confirm.
    ASSERT_EQ(service.moveSeedFile(gbkName, SeedFolder::Seeds), MoveOutcome::Done);
    EXPECT_FALSE(std::filesystem::exists(seeds + gbkName));
    EXPECT_TRUE(sameBytes(readFileBytes(hidden + gbkName), bytes));
    ASSERT_EQ(service.moveSeedFile(gbkName, SeedFolder::Hidden), MoveOutcome::Done);
    EXPECT_FALSE(std::filesystem::exists(hidden + gbkName));
    EXPECT_TRUE(sameBytes(readFileBytes(seeds + gbkName), bytes));

    // A name taken on the other side, or a file that is not there: nothing moves.
    putServerSeed("clash.torrent", "published", seeds);
    putServerSeed("clash.torrent", "hidden", hidden);
    const std::vector<std::tuple<const char*, GbkText, SeedFolder, MoveOutcome>> cases = {
        {"taken in the seed folder", "clash.torrent", SeedFolder::Hidden, MoveOutcome::NameTaken},
        {"taken in the hidden folder", "clash.torrent", SeedFolder::Seeds, MoveOutcome::NameTaken},
        {"missing from the seed folder", "moved.torrent", SeedFolder::Seeds, MoveOutcome::Missing},
        {"missing from the hidden folder", "moved.torrent", SeedFolder::Hidden, MoveOutcome::Missing},
        {"a path instead of a name", "../clash.torrent", SeedFolder::Seeds, MoveOutcome::Failed},
        {"an upload's temporary name", ".farrowlind-0123456789abcdef.part", SeedFolder::Seeds, MoveOutcome::Failed},
    };
    for (const auto& [label, name, from, expected] : cases)
        EXPECT_EQ(service.moveSeedFile(name, from), expected) << label;
    // Neither clashing file was replaced, and the missing name did not appear on either side.
    EXPECT_EQ(readFileBytes(seeds + "clash.torrent"), "published");
    EXPECT_EQ(readFileBytes(hidden + "clash.torrent"), "hidden");
    EXPECT_FALSE(std::filesystem::exists(seeds + "moved.torrent") || std::filesystem::exists(hidden + "moved.torrent"));

    // The account every client shares is refused both ways.
    SeedFileStore shared(ftpSettings());
    ASSERT_TRUE(shared.connectStore());
    putServerSeed("moved.torrent", "hidden by hand", hidden);
    // Any outcome other than Done is accepted; what matters is that nothing moved, which the
    // checks below confirm.
    EXPECT_NE(shared.moveSeedFile(gbkName, SeedFolder::Seeds), MoveOutcome::Done);
    EXPECT_NE(shared.moveSeedFile("moved.torrent", SeedFolder::Hidden), MoveOutcome::Done);
    EXPECT_TRUE(sameBytes(readFileBytes(seeds + gbkName), bytes));
    EXPECT_FALSE(std::filesystem::exists(hidden + gbkName));
    EXPECT_EQ(readFileBytes(hidden + "moved.torrent"), "hidden by hand");
    EXPECT_FALSE(std::filesystem::exists(seeds + "moved.torrent"));
    // Cleanup, so later runs start with neither folder holding these names.
    removeServerSeed(gbkName);
    for (const char* name : {"clash.torrent", "moved.torrent"})
        for (const std::string& folder : {seeds, hidden})
            std::filesystem::remove(folder + name);
}
