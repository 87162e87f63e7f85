#pragma once

#include "core/account_service.h"

#include <string>

namespace farrowlind::service {

// Every way a request can fail, each with one status and one message (problems.cpp).
enum class Problem {
    BadRequest,
    NoRoute,
    EmptyField,
    AccountTooShort,
    AccountTooLong,
    AccountBadCharacters,
    PasswordsDiffer,
    QqTooShort,
    TelTooShort,
    WrongCredentials,
    SessionExpired,
    NotFound,
    FeedGone,
    AccountTaken,
    NameTaken,
    BadName,
    TextTooLong,
    TooLarge,
    BodyTooLarge,
    HeadTooLarge,
    TooManyRequests,
    Busy,
    Unavailable,
    PublishFailed,
    NotTorrent,
    AlreadyPublished,
    Internal,
    NotGbk,
    CrossSite,
    Forbidden,
    AccountLocked,
    AlreadyReported,
    NoSuchAccount,
    NoSuchReport,
};

struct ProblemInfo {
    int status;
    const char* code;
    const char* message;
};

const ProblemInfo& problemInfo(Problem problem);
// The Problem message of the contract, serialized.
std::string problemBody(Problem problem);
// The problem of a status the HTTP library answers by itself (413, 400, 404...).
Problem problemOfStatus(int status);

Problem registrationProblem(RegistrationCheck check);

} // namespace farrowlind::service
