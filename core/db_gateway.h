#pragma once

#include "core/gbk_text.h"

#include <cstdint>
#include <memory>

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

// The client's one database connection. Every failure is silent: false, an absent cursor.
// Values in statements are escaped byte by byte, which keeps them inside their quotes only on a
// gb2312 session that honours backslash escapes. Every session is checked for that before it
// carries a statement; on any other session the gateway refuses statements as if unconnected.
class DbGateway {
public:
    DbGateway() = default;
    DbGateway(const DbGateway&) = delete;
    DbGateway& operator=(const DbGateway&) = delete;

    bool connect(const GbkText& host, const GbkText& user, const GbkText& password,
                 const GbkText& database, std::uint32_t port);
    bool isConnected() const { return connection_ != nullptr; }
    bool execute(const GbkText& sql);
    ResultCursor storeResult();
    void close() { connection_.reset(); }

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
    };

    Connection openConnection() const;
    bool openCheckedConnection();
    bool sessionIsChecked();
    bool sendStatement(const GbkText& sql);
    void discardWaitingResult();

    Endpoint endpoint_;
    Connection connection_;
    unsigned long checkedThread_ = 0;
    bool resultWaiting_ = false;
};

} // namespace farrowlind
