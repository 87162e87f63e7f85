/*
 * Keeps the seed catalogue in memory as immutable snapshots that one writer thread builds and
 * replaces. On that thread, work calls load to read every row together with the feed position.
 * tableOf then indexes the rows into a Table with numeric keys, one sorted row list per order,
 * sketches per row and per block, and a character postings index. follow reads the change feed
 * from the stored position into a map by ID, and merges that map into a new base once it grows
 * past mostChangedRows. publish pairs the base with a small table of changed rows in a
 * CatalogueSnapshot. Readers copy the snapshot pointer under a short lock, and page merges matches
 * from both tables, hiding base rows whose IDs changed.
 */
#include "server/catalogue_memory.h"

#include "core/seed_catalogue.h"
#include "server/core_pool.h"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <optional>
#include <span>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace farrowlind::service {

// Built once by tableOf and only read afterwards. ids, counts, sizes and sketches hold one entry
// per row, so a row number indexes them directly, even for rows left out of the orders.
struct CatalogueSnapshot::Table {
    SeedRows rows;
    // 0 for a row whose ID is no number; such a row appears in no order and no postings list.
    std::vector<std::uint32_t> ids;
    std::vector<std::uint32_t> counts;
    std::vector<std::uint32_t> sizes;
    std::vector<SeedFilter::Sketch> sketches;   // of the title and the uploader together
    // The rows holding each folded character in their title or uploader: those of character c
    // are postings[postingStart[c]] up to postings[postingStart[c + 1]].
    std::vector<std::uint32_t> postingStart;
    std::vector<std::uint32_t> postings;
    // Indexed by the SeedOrder value and holding only rows with a numeric ID. Each list is sorted
    // by key descending, then by ID descending, which is the order that before() and the cursors
    // use.
    std::array<std::vector<std::uint32_t>, 3> orders;   // row numbers, one list per SeedOrder
    // Per order, the sketches of each run of rowsPerBlock rows together: a text that no row of
    // a run can hold skips the run at one test.
    static constexpr std::size_t rowsPerBlock = 32;
    std::array<std::vector<SeedFilter::Sketch>, 3> blockSketches;

    // Both page cursors and sorting compare this value, widened to 64 bits. The Newest order uses
    // the ID itself as its key.
    std::uint64_t key(SeedOrder order, std::uint32_t row) const
    {
        switch (order) {
        case SeedOrder::Downloads:
            return counts[row];
        case SeedOrder::Size:
            return sizes[row];
        case SeedOrder::Newest:
            break;
        }
        return ids[row];
    }
};

namespace {

using Table = CatalogueSnapshot::Table;

// A new table has just replaced one as large: the old one's pages go back to the system instead
// of staying resident until the heap happens to reuse them.
void returnFreedMemory()
{
#ifdef __GLIBC__
    // Argument 0 keeps no extra padding at the top of the heap.
    malloc_trim(0);
#endif
}

// The whole text must be one unsigned decimal that fits in 32 bits. "", " 7", "12a", "-3" and
// "4294967296" all give nullopt.
std::optional<std::uint32_t> idOf(std::string_view text)
{
    std::uint32_t value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Which rows hold each character: counted in one pass and placed in the next, so that the
// index is two flat arrays whatever the catalogue's size.
void indexCharacters(Table& table, const std::vector<std::uint32_t>& kept)
{
    // One slot for each 16-bit folded character. start has one slot more, so c's postings span
    // start[c] to start[c + 1].
    constexpr std::size_t characterCount = 65536;
    std::vector<std::uint32_t> start(characterCount + 1, 0);
    std::vector<std::uint16_t> characters;
    // Each row counts once per distinct character, even when the character appears several times
    // or in both fields. The second pass needs exactly the same sets, or its writes would not fill
    // the counted slots.
    const auto distinctOf = [&](std::uint32_t row) {
        characters.clear();
        SeedFilter::charactersOf(table.rows.field(row, SeedColumn::Title), characters);
        SeedFilter::charactersOf(table.rows.field(row, SeedColumn::Username), characters);
        std::sort(characters.begin(), characters.end());
        characters.erase(std::unique(characters.begin(), characters.end()), characters.end());
    };
    for (const std::uint32_t row : kept) {
        distinctOf(row);
        // Counts go into slot c + 1 so that the prefix sum leaves start[c] at the first posting of
        // c. For example, row 0 with {a, b} and row 1 with {b} give start[a] = 0, start[b] = 1 and
        // start[b + 1] = 3.
        for (const std::uint16_t c : characters)
            ++start[std::size_t{c} + 1];
    }
    std::partial_sum(start.begin(), start.end(), start.begin());
    std::vector<std::uint32_t> postings(start.back());
    // These are write cursors, one per character. Since kept ascends, each character's list comes
    // out in ascending row order.
    std::vector<std::uint32_t> next(start.begin(), start.end() - 1);
    for (const std::uint32_t row : kept) {
        distinctOf(row);
        for (const std::uint16_t c : characters)
            postings[next[c]++] = row;
    }
    table.postingStart = std::move(start);
    table.postings = std::move(postings);
}

// Indexes the rows for every order and for search. Rows whose ID is no number are no rows of
// the catalogue's (its IDs are numbered by the database) and are left out.
std::shared_ptr<const Table> tableOf(SeedRows rows)
{
    auto table = std::make_shared<Table>();
    const std::size_t count = rows.size();
    table->ids.reserve(count);
    table->counts.reserve(count);
    table->sizes.reserve(count);
    table->sketches.reserve(count);
    std::vector<std::uint32_t> kept;
    kept.reserve(count);
    for (std::size_t row = 0; row < count; ++row) {
        const auto id = idOf(rows.id(row));
        // Every row gets its key values and its sketch, including rows that are not kept, so row
        // numbers stay aligned.
        table->ids.push_back(id.value_or(0));
        table->counts.push_back(CatalogueMemory::countOf(rows.field(row, SeedColumn::Donlowd)));
        table->sizes.push_back(CatalogueMemory::sizeKbOf(rows.field(row, SeedColumn::Dx)));
        SeedFilter::Sketch sketch = SeedFilter::sketchOf(rows.field(row, SeedColumn::Title));
        sketch.add(SeedFilter::sketchOf(rows.field(row, SeedColumn::Username)));
        table->sketches.push_back(sketch);
        if (id)
            kept.push_back(static_cast<std::uint32_t>(row));
    }
    // The rows move in before indexCharacters, which reads their fields through table.rows.
    table->rows = std::move(rows);
    indexCharacters(*table, kept);
    for (const SeedOrder order : {SeedOrder::Newest, SeedOrder::Downloads, SeedOrder::Size}) {
        std::vector<std::uint32_t>& list = table->orders[static_cast<std::size_t>(order)];
        list = kept;
        const Table& t = *table;
        // Ties go to the higher ID, the same rule as before(). A cursor taken from a merged page
        // therefore finds its place in each list.
        std::sort(list.begin(), list.end(), [&t, order](std::uint32_t a, std::uint32_t b) {
            const std::uint64_t ka = t.key(order, a);
            const std::uint64_t kb = t.key(order, b);
            return ka != kb ? ka > kb : t.ids[a] > t.ids[b];
        });
        std::vector<SeedFilter::Sketch>& blocks = table->blockSketches[static_cast<std::size_t>(order)];
        // The block count rounds up. For example, 70 rows give 3 blocks, and the last one sums
        // only 6 rows.
        blocks.assign((list.size() + Table::rowsPerBlock - 1) / Table::rowsPerBlock, {});
        for (std::size_t at = 0; at < list.size(); ++at)
            blocks[at / Table::rowsPerBlock].add(table->sketches[list[at]]);
    }
    return table;
}

ListedRow listedRow(const Table& table, std::uint32_t row)
{
    // Copies every column, in SeedColumn order.
    ListedRow out;
    for (std::size_t c = 0; c < seedColumnCount; ++c)
        out[c] = GbkText(table.rows.field(row, static_cast<SeedColumn>(c)));
    return out;
}

// A match from either table. It keeps its table and row so that page can copy the row's fields
// once the merge picks it.
struct Candidate {
    std::uint64_t key;
    std::uint32_t id;
    const Table* table;
    std::uint32_t row;
};

bool before(const Candidate& a, const Candidate& b)
{
    // The same descending order as the lists, so candidates from both tables merge into one
    // sequence.
    return a.key != b.key ? a.key > b.key : a.id > b.id;
}

// The rows that may match, when the character index names few enough of them to be cheaper than
// walking the order: those holding the text's rarest character. Walking finds `want` matches
// after about want * rows / matches rows, and a rare character's rows are all its matches.
std::optional<std::span<const std::uint32_t>> fewCandidates(const Table& table, const SeedFilter& filter,
                                                            std::size_t want)
{
    std::optional<std::span<const std::uint32_t>> fewest;
    // Keeps the shortest postings list among the text's characters. A text without characters
    // gives nullopt.
    for (const std::uint16_t c : filter.characters()) {
        const std::span<const std::uint32_t> rows(table.postings.data() + table.postingStart[c],
                                                  table.postingStart[std::size_t{c} + 1] - table.postingStart[c]);
        if (!fewest || rows.size() < fewest->size())
            fewest = rows;
    }
    const std::size_t total = table.orders[0].size();
    constexpr std::size_t alwaysFew = 20000;
    // A list of up to 20000 rows is always used. A longer one is used only while size² ≤
    // 4·want·total. For example, with 10,000,000 rows and want 51, lists up to about 45,000 rows
    // still qualify.
    if (!fewest || (fewest->size() > alwaysFew && fewest->size() * fewest->size() > 4 * want * total))
        return std::nullopt;
    return fewest;
}

// Up to `want` rows of one table in the query's order, after its cursor, that match its text.
void collect(const Table& table, const SeedPageQuery& query, const SeedFilter& filter, const SeedFilter::Sketch& sketch,
             const std::vector<std::uint32_t>* hidden, std::size_t want, std::vector<Candidate>& out)
{
    const SeedOrder order = query.order;
    // Postings come in row order, not in the query's order. Each row is therefore checked against
    // the cursor by hand, and the kept ones are sorted afterwards.
    if (const auto few = filter.empty() ? std::nullopt : fewCandidates(table, filter, want)) {
        std::vector<Candidate> matched;
        for (const std::uint32_t row : *few) {
            const std::uint64_t key = table.key(order, row);
            const std::uint32_t id = table.ids[row];
            // Rows with a greater key, or the same key and an ID at or above the cursor's, belong
            // to earlier pages.
            if (query.after && (key > query.after->key || (key == query.after->key && id >= query.after->id)))
                continue;
            // The sketch test is the cheap refusal. The text has to match the title or the
            // uploader.
            if (!table.sketches[row].covers(sketch)
                || (!filter.matches(table.rows.field(row, SeedColumn::Title))
                    && !filter.matches(table.rows.field(row, SeedColumn::Username))))
                continue;
            // hidden lists base IDs whose current state lives in the changed table.
            if (hidden && std::binary_search(hidden->begin(), hidden->end(), id))
                continue;
            matched.push_back({key, id, &table, row});
        }
        // Only the first want matches are ordered; the rest stay unsorted and are dropped.
        const std::size_t kept = std::min(want, matched.size());
        std::partial_sort(matched.begin(), matched.begin() + static_cast<std::ptrdiff_t>(kept), matched.end(), before);
        out.insert(out.end(), matched.begin(), matched.begin() + static_cast<std::ptrdiff_t>(kept));
        return;
    }
    const std::vector<std::uint32_t>& list = table.orders[static_cast<std::size_t>(order)];
    auto at = list.begin();
    if (query.after) {
        const SeedCursor after = *query.after;
        // The list descends by (key, ID), so the rows at or before the cursor form a prefix, and
        // this is the first row after it.
        at = std::partition_point(list.begin(), list.end(), [&](std::uint32_t row) {
            const std::uint64_t key = table.key(order, row);
            return key > after.key || (key == after.key && table.ids[row] >= after.id);
        });
    }
    const std::size_t start = out.size();
    const std::vector<SeedFilter::Sketch>& blocks = table.blockSketches[static_cast<std::size_t>(order)];
    // Counts only this table's matches. out may already hold the other table's.
    for (; at != list.end() && out.size() - start < want; ++at) {
        const std::size_t index = static_cast<std::size_t>(at - list.begin());
        // Blocks are tested only at their first row, so a walk that starts inside a block checks
        // that block row by row. The -1 offsets ++at: with 70 rows and index 64, at advances 5 and
        // then 1, reaching the end.
        if (!filter.empty() && index % Table::rowsPerBlock == 0 && !blocks[index / Table::rowsPerBlock].covers(sketch)) {
            at += static_cast<std::ptrdiff_t>(std::min(Table::rowsPerBlock, list.size() - index)) - 1;
            continue;
        }
        const std::uint32_t row = *at;
        if (!filter.empty()) {
            if (!table.sketches[row].covers(sketch))
                continue;
            if (!filter.matches(table.rows.field(row, SeedColumn::Title))
                && !filter.matches(table.rows.field(row, SeedColumn::Username)))
                continue;
        }
        // Last, since it is the dearest test and the rarest refusal.
        if (hidden && std::binary_search(hidden->begin(), hidden->end(), table.ids[row]))
            continue;
        out.push_back({table.key(order, row), table.ids[row], &table, row});
    }
}

std::optional<std::uint32_t> rowWithId(const Table& table, std::uint32_t id)
{
    // The Newest list descends by ID. The partition point is the first row with an ID at or below
    // id, and it must equal id.
    const auto& list = table.orders[static_cast<std::size_t>(SeedOrder::Newest)];
    const auto at = std::partition_point(list.begin(), list.end(), [&](std::uint32_t row) { return table.ids[row] > id; });
    if (at == list.end() || table.ids[*at] != id)
        return std::nullopt;
    return *at;
}

} // namespace

CatalogueSnapshot::CatalogueSnapshot(std::shared_ptr<const Table> base, std::shared_ptr<const Table> changed,
                                     std::vector<std::uint32_t> hidden, FeedPosition position)
    : base_(std::move(base))
    , changed_(std::move(changed))
    , hidden_(std::move(hidden))
    , position_(std::move(position))
{
}

SeedPage CatalogueSnapshot::page(const SeedPageQuery& query) const
{
    // Both tables are searched with the same filter and sketch.
    const SeedFilter filter(query.text);
    const SeedFilter::Sketch sketch = filter.sketch();
    // One more than the page, to know whether another follows.
    const std::size_t want = query.limit + 1;
    std::vector<Candidate> found;
    // Only the base is filtered by hidden; the changed table holds the current state of those IDs.
    collect(*base_, query, filter, sketch, hidden_.empty() ? nullptr : &hidden_, want, found);
    collect(*changed_, query, filter, sketch, nullptr, want, found);
    // Each table returned at most want matches in order, so the first limit after the merge are
    // the page's rows.
    std::sort(found.begin(), found.end(), before);
    SeedPage page;
    const std::size_t shown = std::min(query.limit, found.size());
    for (std::size_t i = 0; i < shown; ++i)
        page.rows.push_back(listedRow(*found[i].table, found[i].row));
    // A limit of 0 yields no rows and no cursor.
    if (found.size() > query.limit && shown > 0)
        page.next = SeedCursor{found[shown - 1].key, found[shown - 1].id};
    return page;
}

std::optional<ListedRow> CatalogueSnapshot::row(std::uint64_t id) const
{
    // IDs are held in 32 bits, so a larger one cannot be present.
    if (id > UINT32_MAX)
        return std::nullopt;
    const auto id32 = static_cast<std::uint32_t>(id);
    // The changed table comes first because it holds the current state. An ID that is hidden but
    // not there was removed.
    if (const auto row = rowWithId(*changed_, id32))
        return listedRow(*changed_, *row);
    if (std::binary_search(hidden_.begin(), hidden_.end(), id32))
        return std::nullopt;
    if (const auto row = rowWithId(*base_, id32))
        return listedRow(*base_, *row);
    return std::nullopt;
}

std::size_t CatalogueSnapshot::size() const
{
    const std::size_t newest = static_cast<std::size_t>(SeedOrder::Newest);
    // Only hidden IDs present in the base are subtracted, since new IDs are hidden too. For
    // example, base 100, with ID 5 edited, ID 7 removed and ID 200 new: 100 − 2 + 2 = 100.
    std::size_t hiddenHere = 0;
    for (const std::uint32_t id : hidden_)
        hiddenHere += rowWithId(*base_, id).has_value();
    return base_->orders[newest].size() - hiddenHere + changed_->orders[newest].size();
}

// What only the writer thread touches.
struct CatalogueMemory::Writer {
    explicit Writer(const DatabaseSettings& database)
        : core(database, FtpSettings{})
    {
    }
    WorkerCore core;
    // Stays false until a load succeeds, and work keeps calling load until then.
    bool loaded = false;
    // The feed position of the base plus every change applied since.
    FeedPosition position;
    std::shared_ptr<const Table> base;
    // Every row changed since the base was built, as it is now; nothing when it is gone.
    std::map<std::uint32_t, std::optional<ListedRow>> changed;
    // Used with loadTook to pace full reloads when there is no feed.
    std::chrono::steady_clock::time_point loadedAt;
    std::chrono::steady_clock::duration loadTook{};
};

CatalogueMemory::CatalogueMemory(const DatabaseSettings& database)
    : settings_(database)
    , writer_(std::make_unique<Writer>(database))
{
}

CatalogueMemory::~CatalogueMemory()
{
    // Joins the thread before the writer's members are destroyed.
    stop();
}

void CatalogueMemory::start()
{
    // A second call while the thread runs does nothing.
    if (!thread_.joinable())
        thread_ = std::thread([this] { work(); });
}

void CatalogueMemory::stop()
{
    {
        std::lock_guard lock(wakeMutex_);
        // Setting the flag under the mutex means the thread cannot miss it between checking the
        // predicate and waiting.
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::shared_ptr<const CatalogueSnapshot> CatalogueMemory::snapshot() const
{
    std::lock_guard lock(snapshotMutex_);
    // The copy keeps the snapshot alive for the caller even after publish replaces current_.
    return current_;
}

std::uint32_t CatalogueMemory::countOf(std::string_view text)
{
    // Skips leading spaces, then reads digits up to the first non-digit. "12" gives 12, "x" gives
    // 0 and "99999999999" gives 4294967295.
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            break;
        // Clamping at each step keeps value below 10·2³², so it never overflows.
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(c - '0'), UINT32_MAX);
    }
    return static_cast<std::uint32_t>(value);
}

std::uint32_t CatalogueMemory::sizeKbOf(std::string_view text)
{
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    double value = 0;
    const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (problem != std::errc() || value < 0)
        return 0;
    std::string_view unit(end, static_cast<std::size_t>(text.data() + text.size() - end));
    while (!unit.empty() && unit.front() == ' ')
        unit.remove_prefix(1);
    const char first = unit.empty() ? 'K' : unit.front();
    if (first == 'M' || first == 'm')
        value *= 1024;
    else if (first == 'G' || first == 'g')
        value *= 1024.0 * 1024;
    else if (first == 'B' || first == 'b')
        value /= 1024;
    // Rounds to the nearest KB and caps the result at UINT32_MAX.
    return static_cast<std::uint32_t>(std::min<double>(value + 0.5, UINT32_MAX));
}

void CatalogueMemory::work()
{
    // The lock is released during the database work, so stop can set stopping_ meanwhile. It is
    // held only around the wait.
    std::unique_lock lock(wakeMutex_);
    while (!stopping_) {
        lock.unlock();
        bool fine = false;
        Writer& w = *writer_;
        const auto now = std::chrono::steady_clock::now();
        // fine is true when a step succeeded or no reload was due yet. Success waits pollEvery and
        // failure waits 1 s; both waits end early on stop.
        if (!w.loaded)
            fine = load();
        else if (!w.position.present) {
            // Without a feed nothing says what changed: the whole catalogue is read again, as
            // often as a second allows and at most a fifth of the time.
            fine = now - w.loadedAt < std::max<std::chrono::steady_clock::duration>(std::chrono::seconds(1), 5 * w.loadTook)
                   || load();
        } else
            fine = follow();
        lock.lock();
        wake_.wait_for(lock, fine ? std::chrono::milliseconds(pollEvery) : std::chrono::milliseconds(1000),
                       [this] { return stopping_; });
    }
}

bool CatalogueMemory::load()
{
    Writer& w = *writer_;
    WorkerCore& core = w.core;
    if (!core.readyDatabase())
        return false;
    DbGateway& db = core.session.db;
    const auto began = std::chrono::steady_clock::now();
    std::optional<FeedPosition> position;
    SeedRows rows;
    // The feed position is read before the rows, inside the same FeedSnapshot, and no position
    // means a failed load.
    const bool read = core.read([&] {
        FeedSnapshot snapshot(db);
        position = snapshot.isOpen() ? readFeedPosition(db) : std::nullopt;
        if (!position)
            return false;
        rows = SeedCatalogue(db).listSeeds();
        // An empty row list counts only when the database reports no error.
        return !rows.empty() || db.errorNumber() == 0;
    });
    if (!read)
        return false;
    // State changes only after a successful read. changed is cleared because the new base already
    // includes those rows.
    w.base = tableOf(std::move(rows));
    w.changed.clear();
    w.position = *position;
    w.loaded = true;
    w.loadedAt = std::chrono::steady_clock::now();
    w.loadTook = w.loadedAt - began;
    publish();
    returnFreedMemory();
    return true;
}

bool CatalogueMemory::follow()
{
    Writer& w = *writer_;
    WorkerCore& core = w.core;
    if (!core.readyDatabase())
        return false;
    wire::SeedChanges changes;
    // Gone leads to a full reload. Failed recovers the connection and reports failure, so work
    // waits a second before retrying.
    switch (readChanges(core.session.db, w.position.sequence, w.position.epoch, changes)) {
    case ChangesRead::Gone:
        return load();
    case ChangesRead::Failed:
        core.recoverDatabase();
        return false;
    case ChangesRead::Read:
        break;
    }
    // The same sequence means nothing new: no snapshot is published.
    if (changes.sequence() == w.position.sequence)
        return true;
    // Later entries overwrite earlier ones, so the map keeps each ID's latest state. Removals are
    // applied after rows, so an ID both changed and removed in one batch ends up removed.
    for (const wire::SeedRow& row : changes.rows()) {
        const auto id = idOf(row.id());
        if (!id)
            continue;
        w.changed[*id] = ListedRow{row.id(), row.username(), row.title(), row.dx(), row.time(), row.donlowd()};
    }
    for (const std::string& removed : changes.removed_ids())
        if (const auto id = idOf(removed))
            w.changed[*id] = std::nullopt;
    w.position.sequence = changes.sequence();
    if (w.changed.size() > mostChangedRows) {
        // The changes join the base: one merge in ID order, then the indexes anew.
        SeedRows merged;
        const Table& base = *w.base;
        const auto& newest = base.orders[static_cast<std::size_t>(SeedOrder::Newest)];
        auto change = w.changed.begin();
        const auto addChanged = [&merged](const std::optional<ListedRow>& row) {
            if (row)
                merged.append({(*row)[0], (*row)[1], (*row)[2], (*row)[3], (*row)[4], (*row)[5]});
        };
        // Walking the Newest list backwards gives ascending IDs, like the map. Lower changed IDs
        // go first, an equal ID replaces or drops the base row, and leftover changes follow, so
        // merged ascends by ID. Base rows without a numeric ID are not in the list and are not
        // carried over.
        for (auto at = newest.rbegin(); at != newest.rend(); ++at) {
            const std::uint32_t id = base.ids[*at];
            for (; change != w.changed.end() && change->first < id; ++change)
                addChanged(change->second);
            if (change != w.changed.end() && change->first == id) {
                addChanged(change->second);
                ++change;
                continue;
            }
            SeedRows::Fields fields;
            for (std::size_t c = 0; c < seedColumnCount; ++c)
                fields[c] = base.rows.field(*at, static_cast<SeedColumn>(c));
            merged.append(fields);
        }
        for (; change != w.changed.end(); ++change)
            addChanged(change->second);
        // The new base replaces the old; changed is cleared before publishing.
        w.base = tableOf(std::move(merged));
        w.changed.clear();
        publish();
        returnFreedMemory();
        return true;
    }
    publish();
    return true;
}

void CatalogueMemory::publish()
{
    Writer& w = *writer_;
    SeedRows changedRows;
    std::vector<std::uint32_t> hidden;
    hidden.reserve(w.changed.size());
    // The map iterates in ascending ID order, so hidden is sorted, as binary_search needs. Removed
    // and newly added IDs are hidden too.
    for (const auto& [id, row] : w.changed) {
        hidden.push_back(id);
        if (row)
            changedRows.append({(*row)[0], (*row)[1], (*row)[2], (*row)[3], (*row)[4], (*row)[5]});
    }
    // The changed table is indexed afresh each time, outside the lock. The lock covers only the
    // swap, and the old snapshot lives on until its last reader drops it.
    auto snapshot = std::make_shared<const CatalogueSnapshot>(w.base, tableOf(std::move(changedRows)),
                                                              std::move(hidden), w.position);
    std::lock_guard lock(snapshotMutex_);
    current_ = std::move(snapshot);
}

} // namespace farrowlind::service
