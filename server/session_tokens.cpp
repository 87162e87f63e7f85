/*
 * Opens, checks, ends and counts sessions in the service_session table, keyed by a hash of a
 * random token that only the client holds. open makes the token with libsodium, stores tokenHash
 * of it beside the user name and hands the raw token back. check, close and countOpen hash what
 * the client sends and look that hash up. liveCondition is the single SQL test for a live session,
 * so the clean-up in open, the lookup in check and the count in countOpen all agree on what has
 * expired.
 */
#include "server/session_tokens.h"

#include "core/hex_text.h"

#include <sodium.h>

#include <string>

namespace farrowlind::service {
namespace {

// A session's last use is written at most this often, not on every request.
constexpr unsigned touchEverySeconds = 60;

bool sodiumReady()
{
    // A function-local static is set up once, even with many threads; a failing sodium_init leaves
    // it false for good, and newToken then returns an empty token.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

} // namespace

Token newToken()
{
    if (!sodiumReady())
        return {};
    Token token(tokenBytes, '\0');
    randombytes_buf(token.data(), token.size());
    return token;
}

std::string tokenHash(const Token& token)
{
    std::string hash(crypto_generichash_BYTES, '\0');
    crypto_generichash(reinterpret_cast<unsigned char*>(hash.data()), hash.size(),
                       reinterpret_cast<const unsigned char*>(token.data()), token.size(), nullptr, 0);
    return hash;
}

std::string SessionTokens::liveCondition() const
{
    // With 1800 idle seconds and 30 days this reads: last_seen within the last 1800 seconds and
    // created within the last 30 days. Both must hold for a session to be live.
    return "`last_seen` > NOW() - INTERVAL " + std::to_string(idleSeconds_) + " SECOND AND `created` > NOW() - INTERVAL "
           + std::to_string(maxAgeDays_) + " DAY";
}

std::optional<Token> SessionTokens::open(const GbkText& userName)
{
    Token token = newToken();
    // The empty token from a failed sodium start is caught here, so no row is written for it.
    if (token.size() != tokenBytes)
        return std::nullopt;
    // Expired sessions go whenever a new one comes, so the table holds only live ones and a few.
    db_.execute("DELETE FROM `dunmerecat`.`service_session` WHERE NOT (" + liveCondition() + ")");
    if (!db_.execute("INSERT INTO `dunmerecat`.`service_session` (`token_hash`, `username`) VALUES ("
                     + sqlHexLiteral(tokenHash(token)) + ", '" + escapeSqlText(userName) + "')"))
        return std::nullopt;
    return token;
}

SessionUser SessionTokens::check(const Token& token)
{
    SessionUser user;
    if (token.size() != tokenBytes)
        return user;
    const std::string hash = sqlHexLiteral(tokenHash(token));
    // The database computes stale: it is 1 when last_seen is more than touchEverySeconds old, so
    // each session's row is rewritten at most once a minute.
    if (!db_.execute("SELECT `username`, `last_seen` < NOW() - INTERVAL "
                     + std::to_string(touchEverySeconds)
                     + " SECOND AS `stale` FROM `service_session` WHERE `token_hash` = " + hash
                     + " AND " + liveCondition()
                     // A locked account's sessions are ended when it is locked; this holds for a
                     // session opened at the same moment too.
                     + " AND `username` NOT IN (SELECT `username` FROM `service_account_lock`)")) {
        user.check = SessionCheck::Unavailable;
        return user;
    }
    ResultCursor cursor = db_.storeResult();
    if (!cursor.isPresent()) {
        user.check = SessionCheck::Unavailable;
        return user;
    }
    GbkText stale;
    // No matching row means an unknown, expired or locked session and leaves check at Unknown.
    // That is kept apart from Unavailable, which means the database could not answer.
    if (cursor.rowCount() == 0 || !cursor.readField("username", user.userName))
        return user;
    cursor.readField("stale", stale);
    cursor.freeResult();
    // Example: a token last seen 90 seconds ago reads stale 1 and has last_seen moved to now; one
    // seen 20 seconds ago is left alone. The update's result is not checked.
    if (stale == "1")
        db_.execute("UPDATE `dunmerecat`.`service_session` SET `last_seen` = CURRENT_TIMESTAMP "
                    "WHERE `token_hash` = " + hash);
    user.check = SessionCheck::Valid;
    return user;
}

bool SessionTokens::close(const Token& token)
{
    if (token.size() != tokenBytes)
        return false;
    return db_.execute("DELETE FROM `dunmerecat`.`service_session` WHERE `token_hash` = "
                       + sqlHexLiteral(tokenHash(token)));
}

std::int64_t SessionTokens::countOpen()
{
    // -1 covers both a failed query and a missing field.
    if (!db_.execute("SELECT COUNT(*) AS `open` FROM `service_session` WHERE " + liveCondition()))
        return -1;
    ResultCursor cursor = db_.storeResult();
    GbkText open;
    if (!cursor.readField("open", open))
        return -1;
    return std::stoll(open);
}

} // namespace farrowlind::service
