#pragma once

#include "core/db_gateway.h"
#include "core/gbk_text.h"
#include "server/server_settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace farrowlind::service {

// A session token as the client holds it: 32 random bytes. Only its hash is stored.
using Token = std::string;
inline constexpr std::size_t tokenBytes = 32;

Token newToken();
// The stored form: BLAKE2b-256 of the token. The token has 256 random bits, so a fast hash is
// enough: nothing in the table lets anyone act as a user.
std::string tokenHash(const Token& token);

enum class SessionCheck { Valid, Unknown, Unavailable };

struct SessionUser {
    SessionCheck check = SessionCheck::Unknown;
    GbkText userName;
};

// The service's own table of sessions (deploy/service/schema.sql), reached through the
// worker's database gateway. A session ends after sessionIdleSeconds without a request, and
// sessionMaxAgeDays after its log-in however often it is used.
class SessionTokens {
public:
    SessionTokens(DbGateway& db, const LimitSettings& limits)
        : db_(db)
        , idleSeconds_(limits.sessionIdleSeconds)
        , maxAgeDays_(limits.sessionMaxAgeDays)
    {
    }

    // The new session's token, or nothing when the database failed.
    std::optional<Token> open(const GbkText& userName);
    SessionUser check(const Token& token);
    bool close(const Token& token);
    // Sessions that have not expired, or -1.
    std::int64_t countOpen();

private:
    std::string liveCondition() const;

    DbGateway& db_;
    unsigned idleSeconds_;
    unsigned maxAgeDays_;
};

} // namespace farrowlind::service
