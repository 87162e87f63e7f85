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
    void discardWaitingResult();

    struct Close {
        void operator()(st_mysql* connection) const;
    };
    std::unique_ptr<st_mysql, Close> connection_;
    bool resultWaiting_ = false;
};

} // namespace farrowlind
