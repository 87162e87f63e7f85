#pragma once

#include "core/gbk_text.h"
#include "core/seed_rows.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace farrowlind {

// A reason a report may give: its code on the wire and in the database, and its words (UTF-8)
// as the windows and the web show them. The service answers this list to both faces.
struct ReportReason {
    const char* code;
    const char* label;
};

inline constexpr ReportReason reportReasons[] = {
    {"fake", "虚假或损坏"},
    {"harmful", "有害内容"},
    {"wrong_title", "标题不符"},
    {"duplicate", "重复发布"},
    {"other", "其他"},
};

// A report's own words: a line or two, in GBK bytes.
inline constexpr std::size_t longestReportNote = 200;
// A moderator's reason or note, in GBK bytes.
inline constexpr std::size_t longestModerationNote = 500;
// Seeds on one page of a user's page.
inline constexpr std::size_t userSeedsPerPage = 20;

inline bool isReportReason(std::string_view code)
{
    for (const ReportReason& reason : reportReasons)
        if (code == reason.code)
            return true;
    return false;
}

// What a catalogue offers beyond the list, the download and the publish. The windows show
// each feature only where it is offered, and never ask which mode serves them.
struct CommunityFeatures {
    bool thanks = false;
    bool userPages = false;
    bool reports = false;
};

struct SeedThanksState {
    bool known = false;   // false when it could not be read
    std::uint64_t count = 0;
    bool thanked = false;
};

enum class CommunityOutcome {
    Done,
    NotLoggedIn,       // no session, or it ended
    AlreadyReported,   // the user's earlier report of this seed is still open
    NotFound,          // no such seed or account
    Refused,           // a locked account, or a bad request
    Failed,            // see lastProblem()
};

// An account's page: nothing its owner did not publish.
struct UserPage {
    bool found = false;
    GbkText userName;
    GbkText points;
    GbkText created;
    SeedRows seeds;   // one page, newest first
    std::string next;   // the next page's cursor; empty on the last
    std::uint64_t seedCount = 0;
    std::uint64_t totalDownloads = 0;
    std::uint64_t thanksReceived = 0;
};

} // namespace farrowlind
