#pragma once

#include "core/client_session.h"
#include "core/gbk_text.h"

namespace farrowlind {

enum class RegistrationCheck {
    Ok,
    EmptyField,
    AccountTooShort,
    AccountTooLong,
    AccountBadCharacters,   // a control character, or bytes that are not GBK
    PasswordsDiffer,
    QqTooShort,
    TelTooShort,
};

enum class LoginResult {
    EmptyField,
    WrongCredentials,
    LoggedIn,
};

// The user accounts: the registration rules, registration, log-in and log-out. Keeps no state
// of its own beyond the session's log-in fields.
class AccountService {
public:
    explicit AccountService(ClientSession& session)
        : session_(session)
    {
    }

    static RegistrationCheck checkRegistration(const GbkText& account, const GbkText& password,
                                               const GbkText& passwordAgain, const GbkText& qq,
                                               const GbkText& tel);
    bool registerAccount(const GbkText& account, const GbkText& password, const GbkText& qq,
                         const GbkText& tel);
    LoginResult logIn(const GbkText& account, const GbkText& password);
    // Replaces a plain-text password that still matches the typed one with its hash. Only an
    // account allowed to write `pwd` (the service's own) succeeds; the desktop program never
    // calls it. False when there was nothing to replace or the statement failed.
    bool upgradeLegacyPassword(const GbkText& account, const GbkText& password);
    void logOut() { session_.loggedIn = false; }

private:
    ClientSession& session_;
};

} // namespace farrowlind
