#pragma once

#include "core/connection_settings.h"
#include "core/gbk_text.h"
#include "core/host_list.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>

struct st_mysql;
struct st_mysql_res;

namespace farrowlind {

// One stored result set, walked row by row. An absent cursor holds nothing, and every operation
// on it is harmless. Reading a field never moves the cursor; a failed read leaves its
// destination untouched.
class ResultCursor {
public:
    ResultCursor() = default;
    explicit ResultCursor(st_mysql_res* result);

    bool isPresent() const { return result_ != nullptr; }
    std::uint64_t rowCount() const;
    bool readField(const GbkText& columnName, GbkText& destination);
    bool nextRow();
    void freeResult() { result_.reset(); }

private:
    struct Release {
        void operator()(st_mysql_res* result) const;
    };
    std::unique_ptr<st_mysql_res, Release> result_;
};

// One result read row by row as the server sends it: only the current row is held. While it is
// open the connection serves nothing else, so it is read to its end and dropped at once. An
// absent result holds nothing, and every operation on it is harmless.
class StreamedResult {
public:
    StreamedResult() = default;
    StreamedResult(st_mysql* connection, st_mysql_res* result);

    bool isPresent() const { return result_ != nullptr; }
    // The position of the named column, or -1.
    int columnIndex(std::string_view columnName) const;
    // False at the end of the rows and when reading broke off; failed() tells them apart.
    bool nextRow();
    bool failed() const { return failed_; }
    // A field of the current row up to its first zero byte; NULL reads as the empty text.
    std::string_view field(int column) const;

private:
    struct Release {
        void operator()(st_mysql_res* result) const;
    };
    st_mysql* connection_ = nullptr;
    std::unique_ptr<st_mysql_res, Release> result_;
    char** row_ = nullptr;
    const unsigned long* lengths_ = nullptr;
    unsigned columnCount_ = 0;
    bool failed_ = false;
};

// The client's one database connection. Every failure is silent: false, an absent cursor.
// Values in statements are escaped byte by byte, which keeps them inside their quotes only on a
// gb2312 session that honours backslash escapes. Every session is checked for that before it
// carries a statement; on any other session the gateway refuses statements as if unconnected.
class DbGateway {
public:
    // Bounds on every wait for the server, in seconds, for each connection the gateway opens.
    struct Timeouts {
        unsigned connect = 10;
        unsigned read = 30;
        unsigned write = 30;
    };

    DbGateway() = default;
    DbGateway(const DbGateway&) = delete;
    DbGateway& operator=(const DbGateway&) = delete;

    // host may name several hosts, tried in order at every connection and reconnection (see
    // DatabaseSettings); tls applies to each of them.
    bool connect(const GbkText& host, const GbkText& user, const GbkText& password,
                 const GbkText& database, std::uint32_t port, const TlsSettings& tls);
    bool isConnected() const { return connection_ != nullptr; }
    bool execute(const GbkText& sql);
    ResultCursor storeResult();
    // Runs a statement whose rows are read as they arrive; absent when it fails or has no rows.
    StreamedResult executeStreamed(const GbkText& sql);
    void close()
    {
        connection_.reset();
        lostError_ = 0;
    }
    // What the last statement did, for callers that must tell "no row" from "no database":
    // the server's error number (0 after success; nonzero without a connection), and the rows
    // the last statement changed.
    unsigned errorNumber() const;
    std::uint64_t affectedRows() const;
    // Only tests shorten the bounds; they hold from the next connection on.
    void setTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }

private:
    struct Close {
        void operator()(st_mysql* connection) const;
    };
    using Connection = std::unique_ptr<st_mysql, Close>;

    struct Endpoint {
        GbkText host;
        GbkText user;
        GbkText password;
        GbkText database;
        std::uint32_t port = 0;
        TlsSettings tls;
    };

    Connection openConnection() const;
    Connection openConnectionTo(const HostAndPort& server) const;
    bool openCheckedConnection();
    bool sessionIsChecked();
    bool sendStatement(const GbkText& sql);
    void discardWaitingResult();

    Endpoint endpoint_;
    Timeouts timeouts_;
    Connection connection_;
    unsigned long checkedThread_ = 0;
    bool resultWaiting_ = false;
    std::chrono::steady_clock::time_point lastUsed_;
    unsigned lostError_ = 0;   // of a statement whose connection was replaced after it failed
};

} // namespace farrowlind
