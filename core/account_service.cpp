#include "core/account_service.h"

#include <sodium.h>

#include <cstring>

namespace farrowlind {
namespace {

constexpr std::size_t shortestAccount = 3;
constexpr std::size_t longestAccount = 16;
constexpr std::size_t shortestQq = 5;
constexpr std::size_t shortestTel = 10;

constexpr const char* registerStatementHead =
    "INSERT INTO `dunmerecat`.`sql_admin` (`ID`, `username`, `pwd`, `jf`, `qq`, `tel`, `time`) "
    "VALUES (NULL, '";
constexpr const char* registerStatementPoints = "', '10', '";
constexpr const char* registerStatementTail = "', CURRENT_TIMESTAMP)";
constexpr const char* logInStatementHead = "select * from `sql_admin` where `username`='";

bool sodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Every client can read the accounts table, so only a salted, slow hash of the password is
// stored; the text carries its own algorithm, parameters and salt.
bool hashPassword(const GbkText& password, GbkText& hash)
{
    if (!sodiumReady())
        return false;
    char buffer[crypto_pwhash_STRBYTES] = {};
    if (crypto_pwhash_str(buffer, password.data(), password.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE)
        != 0)
        return false;
    hash = buffer;
    return true;
}

bool isPasswordHash(const GbkText& stored)
{
    return stored.rfind(crypto_pwhash_STRPREFIX, 0) == 0;
}

bool hashMatches(const GbkText& password, const GbkText& hash)
{
    // A hash never fills the buffer; a longer value cannot be one and must not be read past.
    if (hash.size() >= crypto_pwhash_STRBYTES || !sodiumReady())
        return false;
    char buffer[crypto_pwhash_STRBYTES] = {};
    std::memcpy(buffer, hash.data(), hash.size());
    return crypto_pwhash_str_verify(buffer, password.data(), password.size()) == 0;
}

// Accounts made before hashing still hold the password as typed: compared byte for byte, so
// they keep working. An empty stored value (NULL included) never matches a typed password.
bool passwordMatches(const GbkText& password, const GbkText& stored)
{
    if (stored.empty())
        return false;
    if (isPasswordHash(stored))
        return hashMatches(password, stored);
    return stored == password;
}

void wipe(GbkText& text)
{
    sodium_memzero(text.data(), text.size());
    text.clear();
}

} // namespace

RegistrationCheck AccountService::checkRegistration(const GbkText& account,
                                                    const GbkText& password,
                                                    const GbkText& passwordAgain,
                                                    const GbkText& qq, const GbkText& tel)
{
    if (account.empty() || password.empty() || qq.empty() || tel.empty())
        return RegistrationCheck::EmptyField;
    if (account.size() < shortestAccount)
        return RegistrationCheck::AccountTooShort;
    if (account.size() > longestAccount)
        return RegistrationCheck::AccountTooLong;
    if (password != passwordAgain)
        return RegistrationCheck::PasswordsDiffer;
    if (qq.size() < shortestQq)
        return RegistrationCheck::QqTooShort;
    if (tel.size() < shortestTel)
        return RegistrationCheck::TelTooShort;
    return RegistrationCheck::Ok;
}

bool AccountService::registerAccount(const GbkText& account, const GbkText& password,
                                     const GbkText& qq, const GbkText& tel)
{
    // Without a connection the statement would fail anyway; spare the costly hashing.
    if (!session_.db.isConnected())
        return false;
    GbkText hash;
    if (!hashPassword(password, hash))
        return false;
    return session_.db.execute(registerStatementHead + escapeSqlText(account) + "', '"
                               + escapeSqlText(hash) + registerStatementPoints
                               + escapeSqlText(qq) + "', '" + escapeSqlText(tel)
                               + registerStatementTail);
}

LoginResult AccountService::logIn(const GbkText& account, const GbkText& password)
{
    if (account.empty() || password.empty())
        return LoginResult::EmptyField;
    if (!session_.db.execute(logInStatementHead + escapeSqlText(account) + "'"))
        return LoginResult::WrongCredentials;
    ResultCursor cursor = session_.db.storeResult();
    if (cursor.rowCount() == 0)
        return LoginResult::WrongCredentials;

    GbkText stored;
    cursor.readField("pwd", stored);
    const bool matches = passwordMatches(password, stored);
    wipe(stored);
    if (!matches)
        return LoginResult::WrongCredentials;

    GbkText points;
    cursor.readField("jf", points);
    cursor.freeResult();
    session_.userName = account;
    session_.points = std::move(points);
    session_.loggedIn = true;
    return LoginResult::LoggedIn;
}

} // namespace farrowlind
