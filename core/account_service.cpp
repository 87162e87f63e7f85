#include "core/account_service.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>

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
constexpr const char* upgradeStatementHead = "UPDATE `dunmerecat`.`sql_admin` SET `pwd` = '";
constexpr const char* upgradeStatementMiddle = "' WHERE `username` = '";
constexpr const char* upgradeStatementTail = "' AND `pwd` = '";

// Names are shown in every list and log: no control character (a trail byte is never one) and
// nothing that is not GBK.
bool isPrintableGbk(const GbkText& name)
{
    const auto control = [](char byte) { return static_cast<unsigned char>(byte) < 0x20 || byte == 0x7F; };
    return isWellFormedGbk(name) && std::none_of(name.begin(), name.end(), control);
}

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

// Takes an unsigned decimal number off the front of the text.
bool takeNumber(std::string_view& text, std::uint64_t& number)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data())
        return false;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool takeText(std::string_view& text, std::string_view expected)
{
    if (text.substr(0, expected.size()) != expected)
        return false;
    text.remove_prefix(expected.size());
    return true;
}

// The hash text comes from a table every client can write, and its parameters decide how much
// memory and time the check takes: anything above a few times what this program stores is
// refused unread. The text is read as the verifier reads it, "$argon2id[$v=N]$m=K,t=N,p=N$...".
bool hashCostIsBounded(const GbkText& hash)
{
    constexpr std::uint64_t mostPasses = 4 * std::uint64_t{crypto_pwhash_OPSLIMIT_INTERACTIVE};
    constexpr std::uint64_t mostKib = 4 * std::uint64_t{crypto_pwhash_MEMLIMIT_INTERACTIVE} / 1024;
    std::string_view text = hash;
    std::uint64_t version = 0, kib = 0, passes = 0;
    if (!takeText(text, "$argon2id"))
        return false;
    if (takeText(text, "$v=") && !takeNumber(text, version))
        return false;
    return takeText(text, "$m=") && takeNumber(text, kib) && takeText(text, ",t=")
           && takeNumber(text, passes) && kib <= mostKib && passes <= mostPasses;
}

bool hashMatches(const GbkText& password, const GbkText& hash)
{
    // A hash never fills the buffer; a longer value cannot be one and must not be read past.
    if (hash.size() >= crypto_pwhash_STRBYTES || !hashCostIsBounded(hash) || !sodiumReady())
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
    if (!isPrintableGbk(account))
        return RegistrationCheck::AccountBadCharacters;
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

bool AccountService::upgradeLegacyPassword(const GbkText& account, const GbkText& password)
{
    if (account.empty() || password.empty())
        return false;
    if (!session_.db.execute(logInStatementHead + escapeSqlText(account) + "'"))
        return false;
    ResultCursor cursor = session_.db.storeResult();
    GbkText stored;
    const bool legacy = cursor.rowCount() > 0 && cursor.readField("pwd", stored)
                        && !isPasswordHash(stored) && stored == password;
    wipe(stored);
    cursor.freeResult();
    GbkText hash;
    if (!legacy || !hashPassword(password, hash))
        return false;
    // Only the very password that was checked is replaced: a change meanwhile stays.
    return session_.db.execute(upgradeStatementHead + escapeSqlText(hash) + upgradeStatementMiddle
                               + escapeSqlText(account) + upgradeStatementTail
                               + escapeSqlText(password) + "'")
           && session_.db.affectedRows() > 0;
}

} // namespace farrowlind
