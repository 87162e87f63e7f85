#pragma once

#include "core/db_gateway.h"
#include "core/gbk_text.h"

#include <cstdint>
#include <optional>
#include <string>

namespace farrowlind::service {

// A publish in flight, named by the client's request id (or by one of the service's own when
// the client named none). The claim is written before anything else is kept, so that a retry
// under the same id finds every step its earlier attempt took, and facts of a seed that no
// claim and no row hold are known to be left over. The catalogue row itself tells whether the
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
    // Taken back when the publish was undone, or finished under an id no client can name.
    bool remove(const std::string& requestId);
    // Whether the catalogue holds a row for the file; nothing when the database failed.
    std::optional<bool> published(const GbkText& fileName);

private:
    DbGateway& db_;
};

} // namespace farrowlind::service
