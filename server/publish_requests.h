#pragma once

#include "core/db_gateway.h"
#include "core/gbk_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace farrowlind::service {

// A publish the client named with a request id: retried after a lost reply, it must not
// publish twice. The claim is written once the file is stored, so a claim proves that the
// stored file of that name is this request's; the catalogue row itself tells whether the
// publishing step went through.
struct PublishClaim {
    GbkText userName;
    GbkText fileName;
    std::int32_t sizeKb = 0;
};

enum class ClaimLookup { None, Found, Unavailable };

class PublishRequests {
public:
    static constexpr std::size_t requestIdBytes = 16;

    explicit PublishRequests(DbGateway& db)
        : db_(db)
    {
    }

    ClaimLookup find(const std::string& requestId, PublishClaim& claim);
    bool add(const std::string& requestId, const PublishClaim& claim);
    // Whether the catalogue holds a row for the file; nothing when the database failed.
    std::optional<bool> published(const GbkText& fileName);

private:
    DbGateway& db_;
};

} // namespace farrowlind::service
