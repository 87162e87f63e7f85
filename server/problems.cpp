/*
 * Maps each Problem to its HTTP status, wire code and message through one constant table, and
 * turns a row into the serialized wire::Problem body that a failed reply carries. Two translators
 * feed the same table from outside it: problemOfStatus serves statuses the HTTP library answers on
 * its own, and registrationProblem serves the outcome of the account checks. Lookups never fail. A
 * value with no row falls back to the first row, BadRequest, so every caller still gets a status
 * and a body.
 */
#include "server/problems.h"

#include "catalogue.pb.h"

#include <array>
#include <utility>

namespace farrowlind::service {
namespace {

// The one table: docs/protocol.md lists the same rows.
constexpr std::array problems = {
    std::pair{Problem::BadRequest, ProblemInfo{400, "bad_request", "the request cannot be read"}},
    std::pair{Problem::NoRoute, ProblemInfo{404, "no_route", "no such route"}},
    std::pair{Problem::EmptyField, ProblemInfo{422, "empty_field", "a required field is empty"}},
    std::pair{Problem::AccountTooShort, ProblemInfo{422, "account_too_short", "the account name is shorter than 3 bytes"}},
    std::pair{Problem::AccountTooLong, ProblemInfo{422, "account_too_long", "the account name is longer than 16 bytes"}},
    std::pair{Problem::AccountBadCharacters, ProblemInfo{422, "account_bad_characters", "the account name holds a control character or is not GBK"}},
    std::pair{Problem::PasswordsDiffer, ProblemInfo{422, "passwords_differ", "the two passwords differ"}},
    std::pair{Problem::QqTooShort, ProblemInfo{422, "qq_too_short", "the QQ number is shorter than 5 bytes"}},
    std::pair{Problem::TelTooShort, ProblemInfo{422, "tel_too_short", "the phone number is shorter than 10 bytes"}},
    std::pair{Problem::WrongCredentials, ProblemInfo{401, "wrong_credentials", "wrong account or password"}},
    std::pair{Problem::SessionExpired, ProblemInfo{401, "session_expired", "no session, or the session has expired"}},
    std::pair{Problem::NotFound, ProblemInfo{404, "not_found", "no such seed"}},
    std::pair{Problem::FeedGone, ProblemInfo{410, "feed_gone", "those changes are no longer kept; list the catalogue again"}},
    std::pair{Problem::AccountTaken, ProblemInfo{409, "account_taken", "the account name is taken"}},
    std::pair{Problem::NameTaken, ProblemInfo{409, "name_taken", "a seed file of that name is already stored"}},
    std::pair{Problem::BadName, ProblemInfo{422, "bad_name", "the file name cannot name a seed"}},
    std::pair{Problem::TextTooLong, ProblemInfo{422, "text_too_long", "the title or the description is longer than the catalogue keeps"}},
    std::pair{Problem::TooLarge, ProblemInfo{413, "too_large", "the seed file is larger than 1024 KB"}},
    std::pair{Problem::BodyTooLarge, ProblemInfo{413, "body_too_large", "the request body is larger than the service takes"}},
    std::pair{Problem::HeadTooLarge, ProblemInfo{431, "head_too_large", "the request's headers are more than the service takes"}},
    std::pair{Problem::TooManyRequests, ProblemInfo{429, "too_many_requests", "too many requests; try again later"}},
    std::pair{Problem::Busy, ProblemInfo{503, "busy", "the service is busy; try again later"}},
    std::pair{Problem::Unavailable, ProblemInfo{503, "unavailable", "the database or the store cannot be reached"}},
    std::pair{Problem::PublishFailed, ProblemInfo{500, "publish_failed", "the file was stored but the seed could not be published"}},
    std::pair{Problem::NotTorrent, ProblemInfo{422, "not_torrent", "the file is not a torrent with an info dictionary"}},
    std::pair{Problem::AlreadyPublished, ProblemInfo{409, "already_published", "a seed with this info-hash is already published"}},
    std::pair{Problem::Internal, ProblemInfo{500, "internal", "the request could not be served"}},
    std::pair{Problem::NotGbk, ProblemInfo{422, "not_gbk", "a text holds a character that GBK has no form for"}},
    std::pair{Problem::CrossSite, ProblemInfo{403, "cross_site", "the request did not come from the service's own pages"}},
    std::pair{Problem::Forbidden, ProblemInfo{403, "forbidden", "only a moderator may do this"}},
    std::pair{Problem::AccountLocked, ProblemInfo{403, "account_locked", "the account is locked by a moderator"}},
    std::pair{Problem::AlreadyReported, ProblemInfo{409, "already_reported", "this account's report of the seed is still open"}},
    std::pair{Problem::NoSuchAccount, ProblemInfo{404, "no_such_account", "no such account"}},
    std::pair{Problem::NoSuchReport, ProblemInfo{404, "no_such_report", "no such open report"}},
};

} // namespace

// This is a linear search over the table. The table holds one row per Problem value in enum order,
// so only a value outside the enum reaches the fallback.
const ProblemInfo& problemInfo(Problem problem)
{
    for (const auto& [which, info] : problems)
        if (which == problem)
            return info;
    // BadRequest's row, so that a reply stays well formed even for a value the table lacks.
    return problems[0].second;
}

// The body holds only the row's code and message. The row's status is not part of it.
std::string problemBody(Problem problem)
{
    const ProblemInfo& info = problemInfo(problem);
    wire::Problem message;
    message.set_code(info.code);
    message.set_message(info.message);
    return message.SerializeAsString();
}

// Only three statuses have a problem of their own. 404 maps to NoRoute rather than NotFound, the
// missing seed. 413 maps to BodyTooLarge rather than TooLarge, the seed-size limit. 503 maps to
// Busy. Every other status, 400 and 431 among them, reads as BadRequest.
Problem problemOfStatus(int status)
{
    switch (status) {
    case 404:
        return Problem::NoRoute;
    case 413:
        return Problem::BodyTooLarge;
    case 503:
        return Problem::Busy;
    default:
        return Problem::BadRequest;
    }
}

// Each failing check maps to the problem of the same name, so its 422 row names the field at
// fault. Ok is not a failure and has no problem of its own. Ok, and any value outside the cases,
// ends at BadRequest.
Problem registrationProblem(RegistrationCheck check)
{
    switch (check) {
    case RegistrationCheck::EmptyField:
        return Problem::EmptyField;
    case RegistrationCheck::AccountTooShort:
        return Problem::AccountTooShort;
    case RegistrationCheck::AccountTooLong:
        return Problem::AccountTooLong;
    case RegistrationCheck::AccountBadCharacters:
        return Problem::AccountBadCharacters;
    case RegistrationCheck::PasswordsDiffer:
        return Problem::PasswordsDiffer;
    case RegistrationCheck::QqTooShort:
        return Problem::QqTooShort;
    case RegistrationCheck::TelTooShort:
        return Problem::TelTooShort;
    case RegistrationCheck::Ok:
        break;
    }
    return Problem::BadRequest;
}

} // namespace farrowlind::service
