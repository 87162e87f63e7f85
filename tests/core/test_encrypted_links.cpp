/*
 * Checks that the database and FTP links run over TLS: the database server reports a cipher for
 * the gateway's own session, and FTP transfers negotiate TLS on both the control and data
 * channels. Under Required, a certificate that fails verification or does not name the host is
 * refused, while Preferred accepts it. When the servers are restarted without TLS, Required fails
 * as it would against a server that is down, and Preferred and Off connect in the clear. Small
 * helpers build TLS settings and count log lines from a recorded offset, so each test counts only
 * its own lines.
 */
#include "core/db_gateway.h"
#include "core/seed_file_store.h"
#include "tests/support/test_environment.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

using namespace farrowlind;
using namespace farrowlind::testing;

namespace {

// Passes every field of the settings, TLS included, so each case only edits the settings it
// varies.
bool connectDatabase(DbGateway& db, const DatabaseSettings& s)
{
    return db.connect(s.host, s.user, s.password, s.database, s.port, s.tls);
}

// The cipher of the gateway's own session as the server sees it; empty on a clear session.
GbkText sessionCipher(DbGateway& db)
{
    // It starts as non-empty text, so a failed statement is not taken for a clear session.
    GbkText cipher = "no answer";
    if (db.execute("SHOW STATUS LIKE 'Ssl_cipher'")) {
        ResultCursor cursor = db.storeResult();
        cursor.readField("Value", cipher);
    }
    return cipher;
}

// How many lines from the given one on hold the text.
int linesWith(const std::vector<std::string>& lines, std::size_t from, std::string_view text)
{
    int count = 0;
    // Only lines from index from on are counted; for lines "a X", "b", "c X" with from 1 and text
    // "X" the count is 1.
    for (std::size_t line = from; line < lines.size(); ++line)
        count += lines[line].find(text) != std::string::npos ? 1 : 0;
    return count;
}

TlsSettings tls(TlsMode mode, LocalPath caFile = {})
{
    // An empty authority file leaves verification to the system's authorities, as the cases below
    // use it.
    return {mode, std::move(caFile)};
}

// What the servers must refuse to a client that checks who they are, and what a client that
// only asks for encryption still accepts.
struct CertificateCase {
    const char* what;
    TlsSettings tls;
    bool accepted;
};

std::vector<CertificateCase> certificateCases(const ScratchFolder& scratch)
{
    const std::string otherAuthority = makeOtherAuthority(scratch);
    // The three Required cases must be refused; only Preferred accepts a certificate it cannot
    // verify.
    return {
        {"required, another authority", tls(TlsMode::Required, otherAuthority), false},
        {"required, the system's authorities", tls(TlsMode::Required), false},
        {"required, an authority file that is not there", tls(TlsMode::Required, (scratch / "none.pem").string()), false},
        {"preferred takes any certificate", tls(TlsMode::Preferred, otherAuthority), true},
    };
}

// A name of this machine, other than localhost, that leads to 127.0.0.1 where the servers
// listen; the servers' certificate names only 127.0.0.1 and localhost. Empty when there is none.
std::string otherNameForTheServers()
{
    // The buffer is zeroed and one byte short is passed, so the name stays terminated even if it
    // is cut.
    char name[256] = {};
    // localhost is excluded because the certificate names it, so it could not show a name
    // mismatch.
    if (::gethostname(name, sizeof name - 1) != 0 || std::string_view(name) == "localhost")
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &found) != 0)
        return {};
    // Every address found must be loopback; if any other address turns up, the name is not used
    // and the result is empty.
    bool loopback = true;
    for (const addrinfo* address = found; address; address = address->ai_next)
        loopback = loopback
                   && reinterpret_cast<const sockaddr_in*>(address->ai_addr)->sin_addr.s_addr
                          == htonl(INADDR_LOOPBACK);
    ::freeaddrinfo(found);
    return loopback ? name : std::string();
}

// The run's servers without TLS while it lives, as servers that were never given any; they get
// it back at the end, also when a test fails.
class ServersWithoutTls {
public:
    ServersWithoutTls()
    {
        ::setenv("FARROWLIND_SERVER_TLS", "off", 1);
        restartDatabaseServer();
        restartFtpServer();
    }
    ~ServersWithoutTls()
    {
        ::unsetenv("FARROWLIND_SERVER_TLS");
        restartDatabaseServer();
        restartFtpServer();
    }
    ServersWithoutTls(const ServersWithoutTls&) = delete;
    ServersWithoutTls& operator=(const ServersWithoutTls&) = delete;
};

void putFreshLocalFile(const std::string& path, const std::string& bytes)
{
    std::filesystem::remove(path);
    FILE* file = std::fopen(path.c_str(), "wb");
    // The ASSERT returns only from this helper, not from the calling test.
    ASSERT_NE(file, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

TEST(EncryptedDatabaseLink, TheServerSeesTheSessionEncrypted)
{
    const struct {
        const char* what;
        TlsMode mode;
        bool connects;
    } cases[] = {
        {"required, with the servers' authority", TlsMode::Required, true},
        {"preferred", TlsMode::Preferred, true},
        // The local server lets the client's account in over TLS only.
        {"off", TlsMode::Off, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DatabaseSettings settings = databaseSettings();
        settings.tls.mode = c.mode;
        DbGateway db;
        // ASSERT so that a failed connection ends the case before the cipher query.
        ASSERT_EQ(connectDatabase(db, settings), c.connects);
        if (c.connects) {
            // A non-empty cipher means the server sees this session encrypted.
            EXPECT_NE(sessionCipher(db), "");
        }
    }
}

TEST(EncryptedDatabaseLink, ACertificateThatDoesNotVerifyIsRefused)
{
    const ScratchFolder scratch;
    for (const CertificateCase& c : certificateCases(scratch)) {
        SCOPED_TRACE(c.what);
        DatabaseSettings settings = databaseSettings();
        settings.tls = c.tls;
        DbGateway db;
        EXPECT_EQ(connectDatabase(db, settings), c.accepted);
        // A refused connection must leave no usable session, so the statement fails exactly when
        // the connection did.
        EXPECT_EQ(db.execute("select 1"), c.accepted);
    }
}

TEST(EncryptedLinks, AHostNameTheCertificateDoesNotNameIsRefused)
{
    const std::string otherName = otherNameForTheServers();
    if (otherName.empty())
        GTEST_SKIP() << "no name of this machine other than localhost leads to 127.0.0.1";
    for (const TlsMode mode : {TlsMode::Required, TlsMode::Preferred}) {
        // Preferred does not check the name, so only Required refuses it.
        const bool accepted = mode == TlsMode::Preferred;
        SCOPED_TRACE(accepted ? "preferred" : "required");
        DatabaseSettings database = databaseSettings();
        database.host = otherName;
        database.tls.mode = mode;
        DbGateway db;
        EXPECT_EQ(connectDatabase(db, database), accepted);

        FtpSettings ftp = ftpSettings();
        ftp.host = otherName;
        ftp.tls.mode = mode;
        SeedFileStore store(ftp);
        // The FTP store must apply the same name rule as the database gateway.
        EXPECT_EQ(store.connectStore(), accepted);
    }
}

TEST(EncryptedFtpLink, TransfersRunOverTlsOnBothChannels)
{
    const ScratchFolder scratch;
    // The current log lengths are recorded so that only the lines this test causes are counted.
    const std::size_t commandsBefore = ftpCommandLog().size();
    const std::size_t tlsBefore = ftpTlsLog().size();
    putServerSeed("tls-kept.torrent", "kept over tls");
    // The target is removed first, so its contents afterwards come only from this upload.
    std::filesystem::remove(ftpSeedFolder() + "tls-sent.torrent");
    putFreshLocalFile((scratch / "picked").string(), "sent over tls");

    SeedFileStore store(ftpSettings());
    ASSERT_TRUE(store.connectStore());
    EXPECT_EQ(store.downloadSeedFile("tls-kept.torrent", (scratch / "saved").string()),
              TransferOutcome::Done);
    EXPECT_EQ(readFileBytes((scratch / "saved").string()), "kept over tls");
    EXPECT_EQ(store.uploadSeedFile((scratch / "picked").string(), "tls-sent.torrent"),
              TransferOutcome::Done);
    EXPECT_EQ(readFileBytes(ftpSeedFolder() + "tls-sent.torrent"), "sent over tls");
    store.disconnectStore();

    const std::vector<std::string> commands = ftpCommandLog();
    // AUTH TLS moves the control channel to TLS, and PROT P asks for the data channel to be
    // protected too.
    EXPECT_GE(linesWith(commands, commandsBefore, " AUTH TLS"), 1);
    EXPECT_GE(linesWith(commands, commandsBefore, " PROT P"), 1);
    const std::vector<std::string> tlsLog = ftpTlsLog();
    EXPECT_GE(linesWith(tlsLog, tlsBefore, "TLS/TLS-C requested"), 1);
    // Each transfer's data connection continues the control connection's TLS session.
    EXPECT_GE(linesWith(tlsLog, tlsBefore, "client reused TLS session for data connection"), 2);
}

TEST(EncryptedFtpLink, ACertificateThatDoesNotVerifyIsRefused)
{
    const ScratchFolder scratch;
    for (const CertificateCase& c : certificateCases(scratch)) {
        SCOPED_TRACE(c.what);
        FtpSettings settings = ftpSettings();
        settings.tls = c.tls;
        SeedFileStore store(settings);
        EXPECT_EQ(store.connectStore(), c.accepted);
    }
}

TEST(EncryptedFtpLink, TheServerRefusesAClearSession)
{
    FtpSettings settings = ftpSettings();
    settings.tls.mode = TlsMode::Off;
    SeedFileStore store(settings);
    // The FTP server admits only TLS sessions, so Off cannot connect.
    EXPECT_FALSE(store.connectStore());
}

// Required meets a server without TLS as it meets one that is down; preferred then runs in the
// clear.
TEST(EncryptedLinks, RequiredFailsAgainstServersWithoutTls)
{
    const ScratchFolder scratch;
    const ServersWithoutTls plainServers;
    const struct {
        const char* what;
        TlsMode mode;
        bool connects;
    } cases[] = {
        {"required", TlsMode::Required, false},
        {"preferred", TlsMode::Preferred, true},
        {"off", TlsMode::Off, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        DatabaseSettings database = databaseSettings();
        database.tls.mode = c.mode;
        DbGateway db;
        EXPECT_EQ(connectDatabase(db, database), c.connects);
        if (c.connects) {
            EXPECT_EQ(sessionCipher(db), "");
        }

        FtpSettings ftp = ftpSettings();
        ftp.tls.mode = c.mode;
        SeedFileStore store(ftp);
        EXPECT_EQ(store.connectStore(), c.connects);
        // Each case uploads under its own name, so one case's file cannot answer for another.
        const std::string name = std::string("plain-") + c.what + ".torrent";
        std::filesystem::remove(ftpSeedFolder() + name);
        putFreshLocalFile((scratch / "picked").string(), c.what);
        // Without a connection, Required's upload must report Failed, not Done.
        EXPECT_EQ(store.uploadSeedFile((scratch / "picked").string(), name),
                  c.connects ? TransferOutcome::Done : TransferOutcome::Failed);
    }
}

} // namespace
