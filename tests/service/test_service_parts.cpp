// The service's parts that need no server: addresses, rates, decoders, the listing's framing
// and the settings.
#include "core/ini_file.h"
#include "core/program_settings.h"
#include "core/seed_batch_reader.h"
#include "core/seed_catalogue.h"
#include "server/change_feed.h"
#include "server/health_state.h"
#include "server/client_address.h"
#include "server/login_throttle.h"
#include "server/problems.h"
#include "server/rate_limiter.h"
#include "server/reply_encoding.h"
#include "server/request_decoding.h"
#include "server/seed_file_cache.h"
#include "server/seed_listing.h"
#include "server/server_settings.h"
#include "server/sql_script.h"

#include <gtest/gtest.h>

#include <set>
#include <zlib.h>
#include <zstd.h>

using namespace farrowlind;
using namespace farrowlind::service;

namespace {

TEST(ClientAddress, ForwardedForIsBelievedOnlyFromTrustedProxies)
{
    // Two proxies, so that the chained case can show a trusted hop inside the header being skipped
    // rather than taken as the sender.
    const std::vector<std::string> proxies = {"10.0.0.1", "10.0.0.2"};
    struct Case {
        const char* peer;
        const char* forwarded;
        const char* expected;
    };
    const Case cases[] = {
        {"203.0.113.5", "198.51.100.7", "203.0.113.5"},           // not a proxy: header ignored
        {"10.0.0.1", "", "10.0.0.1"},                              // proxy without header
        {"10.0.0.1", "198.51.100.7", "198.51.100.7"},
        {"10.0.0.1", "1.2.3.4, 198.51.100.7", "198.51.100.7"},     // leftmost is the sender's word
        {"10.0.0.1", "1.2.3.4, 198.51.100.7, 10.0.0.2", "198.51.100.7"},   // chained proxies
        {"10.0.0.1", " 198.51.100.7 ", "198.51.100.7"},
        {"10.0.0.1", "198.51.100.7,", "10.0.0.1"},                 // an empty hop proves nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(clientAddress(c.peer, c.forwarded, proxies), c.expected) << c.peer << " / " << c.forwarded;
}

// Each key has its own bucket of the given size, refilled evenly over a minute. A limit of 6 gives
// six at once, then one more every 10 seconds.
TEST(RateLimiter, RefusesPastTheBurstAndRefillsOverTheMinute)
{
    RateLimiter limiter;
    // Every call passes its own time point, so the refill is traced without sleeping.
    const auto start = RateLimiter::Clock::now();
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(limiter.admit("k", 6, start));
    EXPECT_FALSE(limiter.admit("k", 6, start));
    EXPECT_TRUE(limiter.admit("other", 6, start));
    // At 9 seconds less than one admission has come back (6 a minute is one per 10 s), so "k" is
    // still refused.
    EXPECT_FALSE(limiter.admit("k", 6, start + std::chrono::seconds(9)));
    // By 20 seconds two admissions have refilled, and one is spent here.
    EXPECT_TRUE(limiter.admit("k", 6, start + std::chrono::seconds(20)));
    // A limit of 0 admits at once, even on a key whose bucket is empty.
    EXPECT_TRUE(limiter.admit("k", 0, start));   // 0: no bound
}

// The attack this answers: wrong passwords for a named account, from anywhere, kept its owner out.
TEST(LoginThrottle, WrongPasswordsSlowTheirOwnAddressForTheirOwnAccount)
{
    using std::chrono::seconds;
    // Under the default policy four failures are free. The fifth asks 1 s, and each further
    // failure doubles the wait: failure n waits 2^(n-5) s, so 12 gives 128 s and 13 gives 256 s.
    // Failure 14 would reach 512 s but is held to the 300 s cap.
    const LoginThrottle::Policy policy;
    LoginThrottle throttle(policy);
    auto now = LoginThrottle::Clock::now();
    // After the free failures each further one doubles the wait, up to the cap.
    const struct {
        // The running total of failures reached by this step, not the number added in it.
        unsigned failures;
        seconds wait;
    } steps[] = {{1, seconds(0)},  {4, seconds(0)},    {5, seconds(1)},    {6, seconds(2)},    {7, seconds(4)},
                 {9, seconds(16)}, {12, seconds(128)}, {13, seconds(256)}, {14, seconds(300)}, {40, seconds(300)}};
    const auto zero = LoginThrottle::Clock::duration::zero();
    unsigned failures = 0;
    // The steps must stay in rising order of failures, because the count carries over from one
    // step to the next.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.failures);
        // A patient guesser tries again as soon as the throttle lets it.
        while (failures < step.failures) {
            // Moving the clock by the current wait first places each failure at the earliest
            // moment the throttle allows. The waits checked below are therefore measured from a
            // failure that was itself admitted.
            now += throttle.wait("alice", "198.51.100.7", now);
            throttle.failed("alice", "198.51.100.7", now);
            ++failures;
        }
        // The wait runs from the last failure. At that failure's time it is the full step, and
        // exactly one wait later it is zero.
        EXPECT_EQ(throttle.wait("alice", "198.51.100.7", now), step.wait);
        EXPECT_EQ(throttle.wait("alice", "198.51.100.7", now + step.wait), zero);
        // Nobody else waits: the owner elsewhere, and others from the same address.
        EXPECT_EQ(throttle.wait("alice", "203.0.113.5", now), zero);
        EXPECT_EQ(throttle.wait("bob", "198.51.100.7", now), zero);
        // Moving past the wait leaves the next step's first failure with nothing left to wait for.
        now += step.wait;
    }
    // The right password clears the count; so does a day without failures.
    throttle.succeeded("alice", "198.51.100.7", now);
    // After a success the count starts again, so four failures are once more free and the fifth
    // asks 1 s.
    for (int i = 0; i < 4; ++i)
        throttle.failed("alice", "198.51.100.7", now);
    EXPECT_EQ(throttle.wait("alice", "198.51.100.7", now), zero);
    throttle.failed("alice", "198.51.100.7", now);
    EXPECT_EQ(throttle.wait("alice", "198.51.100.7", now), seconds(1));
    // Twenty failures at one instant reach the 300 s cap. One second before it runs out, 1 s
    // remains.
    for (int i = 0; i < 20; ++i)
        throttle.failed("alice", "192.0.2.1", now);
    EXPECT_EQ(throttle.wait("alice", "192.0.2.1", now + seconds(299)), seconds(1));
    // Once forgetFailuresAfter has passed since the last failure, the count is dropped. The
    // failure that follows is the first again, and still free.
    EXPECT_EQ(throttle.wait("alice", "192.0.2.1", now + policy.forgetFailuresAfter), zero);
    throttle.failed("alice", "192.0.2.1", now + policy.forgetFailuresAfter);
    EXPECT_EQ(throttle.wait("alice", "192.0.2.1", now + policy.forgetFailuresAfter), zero);
}

// Beside the per-address delays, each account has a shared budget of failures. It starts full at
// sixty minutes' worth and refills at accountFailuresPerMinute.
TEST(LoginThrottle, GuessingFromManyAddressesIsBoundedPerAccountAndTheOwnerStillGetsIn)
{
    using std::chrono::seconds;
    LoginThrottle::Policy policy;
    // At 2 a minute the budget holds 120 and gives one back every 30 s.
    policy.accountFailuresPerMinute = 2;   // an hour's worth at once: 120
    LoginThrottle throttle(policy);
    const auto zero = LoginThrottle::Clock::duration::zero();
    const auto start = LoginThrottle::Clock::now();
    // A success from an address marks it as the owner's, which the account budget does not hold
    // back.
    throttle.succeeded("alice", "owner-home", start);
    // A guess counts only if the throttle asks no wait at that moment, just as the service would
    // refuse it otherwise.
    const auto guessFrom = [&](int address, LoginThrottle::Clock::time_point at) {
        const std::string from = "guesser-" + std::to_string(address);
        if (throttle.wait("alice", from, at) != zero)
            return false;
        throttle.failed("alice", from, at);
        return true;
    };
    int guesses = 0;
    for (int address = 0; address < 100; ++address)
        for (int i = 0; i < 5; ++i)
            guesses += guessFrom(address, start) ? 1 : 0;
    // The 100 addresses offer up to 500 guesses, five each before their own 1 s delay, but the
    // account budget admits only its 120.
    EXPECT_EQ(guesses, 120);
    // Every address but the owner's now waits for the budget, a fresh one too, and another
    // account is not held up.
    EXPECT_EQ(throttle.wait("alice", "guesser-500", start), seconds(30));
    // The owner's own address and another account are outside alice's budget.
    EXPECT_EQ(throttle.wait("alice", "owner-home", start), zero);
    EXPECT_EQ(throttle.wait("bob", "guesser-500", start), zero);
    // The budget refills at its rate: two more guesses in the next minute, not more.
    guesses = 0;
    // Sixty seconds later two failures have come back at 2 a minute. Only two of the 100 fresh
    // addresses get a guess.
    for (int address = 200; address < 300; ++address)
        guesses += guessFrom(address, start + seconds(60)) ? 1 : 0;
    EXPECT_EQ(guesses, 2);
    // The owner's address counts as the owner's for a while only.
    const auto later = start + policy.knownAddressFor;
    guesses = 0;
    for (int address = 1000; address < 1200; ++address)
        guesses += guessFrom(address, later) ? 1 : 0;
    EXPECT_EQ(guesses, 120);
    EXPECT_EQ(throttle.wait("alice", "owner-home", later - seconds(1)), zero);
    // From knownAddressFor after its success, owner-home is just another address, held by the
    // budget that the guesses have just drained.
    EXPECT_NE(throttle.wait("alice", "owner-home", later), zero);
    // With no account bound, only the addresses' own delays hold.
    policy.accountFailuresPerMinute = 0;
    LoginThrottle unbounded(policy);
    for (int address = 0; address < 100; ++address)
        for (int i = 0; i < 5; ++i)
            unbounded.failed("alice", std::to_string(address), start);
    EXPECT_EQ(unbounded.wait("alice", "fresh", start), zero);
}

// decodeBearer needs the exact prefix "Bearer " followed by 64 hex digits, and returns the 32
// bytes they encode. The prefix is case-sensitive. Too few digits, too many, a non-hex digit or an
// empty header all give nothing.
TEST(RequestDecoding, BearerTokensAndSeedIds)
{
    const std::string hex(64, 'a');
    EXPECT_EQ(decodeBearer("Bearer " + hex), std::string(32, '\xAA'));
    for (const std::string& bad : {std::string("Bearer ") + std::string(63, 'a'), "bearer " + hex,
                                   "Bearer " + hex + "a", "Bearer " + std::string(64, 'g'), std::string()})
        EXPECT_FALSE(decodeBearer(bad)) << bad;
    EXPECT_EQ(decodeSeedId("42"), "42");
    // decodeSeedId takes digits only: no sign, blank or quote, and nothing empty. An id of 33
    // digits is refused for its length.
    for (const char* bad : {"", "4 2", "1'", "-1", "123456789012345678901234567890123"})
        EXPECT_FALSE(decodeSeedId(bad)) << bad;
}

// Each request decoder refuses a field past its wire bound, so an oversized field fails at
// decoding rather than at the rules.
TEST(RequestDecoding, FieldsBeyondTheirBoundsMakeTheRequestMalformed)
{
    wire::PublishRequest publish;
    publish.set_file_name(std::string(longestFileName, 'n'));
    // A title or description past the catalogue's limits is read, to be refused with a message
    // of its own: only the body limit bounds them here.
    publish.set_title(std::string(SeedCatalogue::maxTitleBytes + 1, 't'));
    publish.set_description(std::string(SeedCatalogue::maxDescriptionBytes + 1, 'd'));
    // The file name at exactly longestFileName bytes is accepted, and one byte more is refused.
    EXPECT_TRUE(decodePublish(publish.SerializeAsString()));
    publish.set_file_name(std::string(longestFileName + 1, 'n'));
    EXPECT_FALSE(decodePublish(publish.SerializeAsString()));

    wire::RegisterRequest registration;
    registration.set_tel(std::string(longestAccountField + 1, '1'));
    EXPECT_FALSE(decodeRegistration(registration.SerializeAsString()));
    // The bytes announce field 1 with a length of 5, but only two bytes follow, so the message
    // cannot be parsed.
    EXPECT_FALSE(decodeLogIn("\x0A\x05" "ab"));   // a length past the end
    // An empty body is a valid protobuf message with every field at its default, so decoding
    // succeeds.
    EXPECT_TRUE(decodeLogIn(""));                // every field empty: the rules refuse it later
}

// Builds rows with 1-based ids and a username of non-ASCII bytes. Every third row (i % 3 == 0) has
// an empty title, and the last field starts with a NUL byte, so embedded zeros and empty fields
// travel through the listing.
SeedRows sampleRows(std::size_t count)
{
    SeedRows rows;
    for (std::size_t i = 0; i < count; ++i)
        rows.append({std::to_string(i + 1), "\xD0\xA1\xC3\xF7", i % 3 ? "title" : "", "1KB",
                     "2026-01-01 00:00:00", std::string(1, '\0') + "7"});
    return rows;
}

// The reader must take the body in pieces of any size, down to one byte, buffering a length or a
// batch split across pieces.
TEST(SeedListing, BatchesReadBackRowForRowInPiecesOfAnySize)
{
    const SeedRows rows = sampleRows(2500);   // three batches, the last one short
    const std::string body = encodeSeedBatches(rows);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, body.size()}) {
        SeedBatchReader reader;
        for (std::size_t at = 0; at < body.size(); at += piece)
            ASSERT_TRUE(reader.feed(std::string_view(body).substr(at, piece)));
        ASSERT_TRUE(reader.finish());
        const SeedRows read = reader.takeRows();
        ASSERT_EQ(read.size(), rows.size());
        // Checks the first and last rows and the neighbours 1023 and 1024 in every column, rather
        // than all 2500 rows.
        for (std::size_t row : {std::size_t{0}, std::size_t{1023}, std::size_t{1024}, std::size_t{2499}})
            for (std::size_t column = 0; column < seedColumnCount; ++column)
                EXPECT_EQ(read.field(row, SeedColumn(column)), rows.field(row, SeedColumn(column)));
    }
    // An empty catalogue encodes to an empty body, which the reader accepts as zero rows.
    SeedBatchReader empty;
    EXPECT_TRUE(empty.feed(encodeSeedBatches(SeedRows())));
    EXPECT_TRUE(empty.finish());
    EXPECT_EQ(empty.takeRows().size(), 0u);
}

// encodeSeedBatches writes each batch as a varint length followed by a serialized wire::SeedBatch.
// The test rebuilds that from the contract's own messages.
TEST(SeedListing, BatchesAreTheContractsMessagesByteForByte)
{
    const SeedRows rows = sampleRows(2);
    wire::SeedBatch batch;
    for (std::size_t row = 0; row < rows.size(); ++row) {
        wire::SeedRow* entry = batch.add_rows();
        entry->set_id(std::string(rows.field(row, SeedColumn::Id)));
        entry->set_username(std::string(rows.field(row, SeedColumn::Username)));
        entry->set_title(std::string(rows.field(row, SeedColumn::Title)));
        entry->set_dx(std::string(rows.field(row, SeedColumn::Dx)));
        entry->set_time(std::string(rows.field(row, SeedColumn::Time)));
        entry->set_donlowd(std::string(rows.field(row, SeedColumn::Donlowd)));
    }
    const std::string expected = batch.SerializeAsString();
    ASSERT_LT(expected.size(), 128u);   // a one-byte length prefix
    // A body under 128 bytes has a length varint of one byte, so the expected body is that single
    // byte followed by the message.
    EXPECT_EQ(encodeSeedBatches(rows), std::string(1, static_cast<char>(expected.size())) + expected);

    // A later contract's fields (a sequence number, a seventh column) are read past.
    std::string later = "\x10\x63";   // sequence 99
    for (int row = 0; row < batch.rows_size(); ++row) {
        std::string bytes = batch.rows(row).SerializeAsString();
        if (row == 1)
            bytes += std::string("\x3A\x03new\x40\x05", 7);   // field 7 bytes, field 8 varint
        // Each row is written as field 1, length-delimited. The one-byte length holds only while
        // each row stays under 128 bytes.
        later += '\x0A' + std::string(1, static_cast<char>(bytes.size())) + bytes;
    }
    SeedBatchReader reader;
    ASSERT_TRUE(reader.feed(std::string(1, static_cast<char>(later.size())) + later));
    ASSERT_TRUE(reader.finish());
    const SeedRows read = reader.takeRows();
    ASSERT_EQ(read.size(), 2u);
    // The unknown fields are skipped, and the row's own columns still come through, including the
    // one after the extra bytes.
    EXPECT_EQ(read.field(1, SeedColumn::Donlowd), rows.field(1, SeedColumn::Donlowd));
    EXPECT_EQ(read.field(1, SeedColumn::Id), "2");
}

TEST(SeedListing, CutOrMalformedListingsGiveNoRows)
{
    const std::string body = encodeSeedBatches(sampleRows(10));
    SeedBatchReader cut;
    // A cut body is not an error while bytes may still come, so feed accepts it. Only finish finds
    // the last batch incomplete.
    EXPECT_TRUE(cut.feed(body.substr(0, body.size() - 1)));
    EXPECT_FALSE(cut.finish());

    // Three bodies, in order: a varint of 11 bytes, longer than any 64-bit varint; a length of 3
    // followed by bytes that are no valid batch; and a four-byte varint announcing 268435455
    // bytes. All are refused by feed itself, and no rows survive.
    for (const std::string& bad : {std::string("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\x01", 11),
                                   std::string("\x03\xFF\xFF\xFF", 4), std::string("\xFF\xFF\xFF\x7F", 4)}) {
        SeedBatchReader reader;
        EXPECT_FALSE(reader.feed(bad)) << bad.size();
        EXPECT_FALSE(reader.finish());
        EXPECT_EQ(reader.takeRows().size(), 0u);
    }
}

// listingTag depends on the exact bytes, so any change to a body changes its tag.
TEST(SeedListing, TagsFollowTheBytesAndGzipShrinksRepetition)
{
    const std::string body = encodeSeedBatches(sampleRows(100));
    EXPECT_EQ(listingTag(body), listingTag(body));
    EXPECT_NE(listingTag(body), listingTag(body + "x"));
    const auto zipped = gzipped(body);
    ASSERT_TRUE(zipped);
    // The 100 rows repeat nearly the same fields, so gzip must shrink them to under a quarter. The
    // first two bytes are the gzip magic number.
    EXPECT_LT(zipped->size(), body.size() / 4);
    EXPECT_EQ(zipped->substr(0, 2), "\x1F\x8B");
}

// One inflate call with Z_FINISH. The window bits 16 + 15 ask zlib for a gzip wrapper and a 32 KB
// window. Anything that does not reach Z_STREAM_END returns a marker text instead of partial
// output, so the comparison with the body fails.
std::string gunzipped(const std::string& compressed)
{
    z_stream z{};
    inflateInit2(&z, 16 + 15);
    // This caps the output at 64 MiB: a larger stream cannot finish in the single call and yields
    // the marker.
    std::string out(64 * 1024 * 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int result = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END ? out : "(not a whole gzip stream)";
}

// Streams the input through ZSTD_decompressStream in chunks of the library's recommended output
// size. A return of 0 means a frame has ended.
std::string unzstded(const std::string& compressed)
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::string out;
    ZSTD_inBuffer in{compressed.data(), compressed.size(), 0};
    // Starting at 1 means that an empty input, which never enters the loop, counts as not a whole
    // stream. The empty writer's output must therefore hold a complete frame to decode to "".
    std::size_t left = 1;
    while (in.pos < in.size) {
        std::string chunk(ZSTD_DStreamOutSize(), '\0');
        ZSTD_outBuffer buffer{chunk.data(), chunk.size(), 0};
        left = ZSTD_decompressStream(context, &buffer, &in);
        if (ZSTD_isError(left))
            break;
        out.append(chunk.data(), buffer.pos);
    }
    ZSTD_freeDCtx(context);
    return left == 0 ? out : "(not a whole zstd stream)";
}

// Writer::write appends compressed bytes to out, with its second argument marking the last piece.
// The template checks that the pieces joined make one stream that decodes back to the body. The
// sizes cover many small pieces, a few large ones and the whole body at once.
template <typename Writer>
void expectPiecesMakeOneStream(std::string (*decompressed)(const std::string&))
{
    const std::string body = encodeSeedBatches(sampleRows(5000));
    for (const std::size_t piece : {std::size_t{1000}, std::size_t{256 * 1024}, body.size()}) {
        Writer writer;
        std::string out;
        for (std::size_t at = 0; at < body.size(); at += piece)
            ASSERT_TRUE(writer.write(std::string_view(body).substr(at, piece), at + piece >= body.size(), out));
        EXPECT_EQ(decompressed(out), body);
        EXPECT_LT(out.size(), body.size() / 2);
        // Once the stream is closed, any further write is refused.
        EXPECT_FALSE(writer.write("more", true, out));   // nothing after the end
    }
    // A writer given only an empty last piece still produces a valid stream of nothing.
    Writer empty;
    std::string out;
    ASSERT_TRUE(empty.write({}, true, out));
    EXPECT_EQ(decompressed(out), "");
}

TEST(SeedListing, CompressedPieceByPieceIsOneWholeStream)
{
    expectPiecesMakeOneStream<GzipWriter>(gunzipped);
    expectPiecesMakeOneStream<ZstdWriter>(unzstded);
}

// replyEncodingFor reads Accept-Encoding case-insensitively. A q of 0, or one it cannot read,
// rules a coding out. At equal preference it takes zstd over gzip, and "*" stands for every coding
// not named. In "*, zstd;q=0" the wildcard covers gzip while zstd is refused, so gzip is chosen.
TEST(ReplyEncoding, TheClientsPreferenceWithZeroMeaningNever)
{
    struct Case {
        const char* accepted;
        ReplyEncoding chosen;
    };
    const Case cases[] = {
        {"", ReplyEncoding::Identity},
        {"gzip", ReplyEncoding::Gzip},
        {"gzip, deflate, br, zstd", ReplyEncoding::Zstd},   // equal preference: the faster
        {"GZIP", ReplyEncoding::Gzip},
        {"gzip;q=0", ReplyEncoding::Identity},
        {"gzip; q=0.0", ReplyEncoding::Identity},
        {"zstd;q=0, gzip", ReplyEncoding::Gzip},
        {"gzip;q=0.9, zstd;q=0.5", ReplyEncoding::Gzip},
        {"*", ReplyEncoding::Zstd},
        {"*;q=0", ReplyEncoding::Identity},
        {"*, zstd;q=0", ReplyEncoding::Gzip},
        {"gzip;q=nonsense", ReplyEncoding::Identity},
        {"gzipped, xzstd", ReplyEncoding::Identity},   // a name must match whole
    };
    for (const Case& c : cases)
        EXPECT_EQ(replyEncodingFor(c.accepted), c.chosen) << c.accepted;
}

// StoreHealth calls the probe only when its last answer is older than the span given, 5 s here,
// and a result a request noted counts as such an answer.
TEST(StoreHealth, AsksTheStoreAtMostOncePerFreshSpanAndTakesWhatRequestsLearnt)
{
    using Clock = StoreHealth::Clock;
    StoreHealth health(std::chrono::seconds(5));
    int asked = 0;
    const auto probe = [&] {
        ++asked;
        return true;
    };
    const Clock::time_point start = Clock::now();
    // These 100 calls fall within about one second of the first, so only the first asks the store.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(health.isUp(probe, start + std::chrono::milliseconds(10 * i)));
    EXPECT_EQ(asked, 1);
    // A request that found the store down is believed at once, and keeps health from asking.
    health.noted(false, start + std::chrono::seconds(2));
    EXPECT_FALSE(health.isUp(probe, start + std::chrono::seconds(3)));
    EXPECT_EQ(asked, 1);
    // Sixty seconds on, the noted failure is stale, so the probe runs a second time and its true
    // is taken.
    EXPECT_TRUE(health.isUp(probe, Clock::now() + std::chrono::seconds(60)));
    EXPECT_EQ(asked, 2);
}

// The cache holds 100 bytes and keeps an entry for at most 60 s. Eviction takes the least recently
// used entry first, and a find counts as a use.
TEST(SeedFileCache, KeepsTheMostRecentlyUsedWithinItsBytesAndForgetsOldEntries)
{
    using namespace std::chrono_literals;
    SeedFileCache cache(100, 60s);
    const auto now = SeedFileCache::Clock::now();
    const auto bytes = [](std::size_t size) { return std::make_shared<const std::string>(size, 'b'); };
    cache.keep("a", bytes(20), now);
    cache.keep("b", bytes(20), now);
    cache.keep("c", bytes(20), now);
    ASSERT_TRUE(cache.find("a", now));   // a is now the most recent: b goes first
    // With a, b and c stored, d brings the total to 85 bytes, which still fits.
    cache.keep("d", bytes(25), now);
    // e would make 110 bytes, so b, the least recently used, goes, leaving 90.
    cache.keep("e", bytes(25), now);
    EXPECT_FALSE(cache.find("b", now));
    EXPECT_TRUE(cache.find("a", now));
    EXPECT_TRUE(cache.find("e", now));
    // 26 bytes is over a quarter of 100, so it is refused and nothing is evicted for it.
    cache.keep("huge", bytes(26), now);   // over a quarter of the cache: never kept
    EXPECT_FALSE(cache.find("huge", now));
    EXPECT_TRUE(cache.find("a", now));
    // Sixty-one seconds is past the 60 s age, so a is gone however recently it was used.
    EXPECT_FALSE(cache.find("a", now + 61s));
}

// When a sequence and a feed are given, the first batch carries them even for an empty catalogue.
// A client then learns where the listing stands from a body with no rows.
TEST(SeedListing, TheFirstBatchSaysWhereTheListingStandsEvenWithNoRows)
{
    for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{2500}}) {
        SeedBatchReader reader;
        ASSERT_TRUE(reader.feed(encodeSeedBatches(sampleRows(count), 42, "feed-x")));
        ASSERT_TRUE(reader.finish());
        EXPECT_EQ(reader.sequence(), 42u) << count;
        // With no argument, feed() returns the feed name read from the body, unlike feed(bytes),
        // which takes input.
        EXPECT_EQ(reader.feed(), "feed-x") << count;
        EXPECT_EQ(reader.takeRows().size(), count);
    }
    // Without a feed an empty catalogue is an empty body, as before.
    EXPECT_EQ(encodeSeedBatches(SeedRows()), "");
}

// feedTag quotes "feed-", the feed name and the sequence. Characters that could break the quotes,
// such as a quote or a blank, become underscores. tagMatches accepts a weak W/ prefix, a comma
// list with blanks and "*". It compares whole tags only, so sequence 1 or 170 does not match 17,
// and an unquoted tag matches nothing.
TEST(ChangeFeedParts, TagsAndTheirMatches)
{
    const std::string tag = feedTag({true, 17, "3f2a-b9"});
    EXPECT_EQ(tag, "\"feed-3f2a-b9-17\"");
    EXPECT_EQ(feedTag({true, 1, "a\"b c"}), "\"feed-a_b_c-1\"");   // nothing that breaks the quotes
    const struct {
        std::string header;
        bool matches;
    } cases[] = {
        {tag, true},
        {"W/" + tag, true},
        {"\"x\", " + tag, true},
        {" " + tag + " ,\"y\"", true},
        {"*", true},
        {"", false},
        {"\"feed-3f2a-b9-1\"", false},
        {"\"feed-3f2a-b9-170\"", false},
        {tag.substr(1), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tagMatches(c.header, tag), c.matches) << c.header;
}

// decodeFeedQuery takes since as a plain decimal that fits in 64 bits, with no sign or trailing
// text. The feed name is at most 64 characters. The cases accept letters, digits and hyphens, and
// refuse a quote, a blank, a slash and non-ASCII bytes.
TEST(RequestDecoding, FeedQueries)
{
    const auto read = decodeFeedQuery("123", "0a1b-C2");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->since, 123u);
    EXPECT_EQ(read->feed, "0a1b-C2");
    // The largest 64-bit value is accepted, and one more (18446744073709551616) is refused as
    // overflowing.
    EXPECT_EQ(decodeFeedQuery("18446744073709551615", "f")->since, 18446744073709551615u);
    const std::pair<std::string, std::string> bad[] = {
        {"", "f"}, {"1", ""}, {"-1", "f"}, {"+1", "f"}, {"1x", "f"}, {"18446744073709551616", "f"},
        {"1", std::string(65, 'f')}, {"1", "a'b"}, {"1", "a b"}, {"1", "a/b"}, {"1", "a\xB1\xEA"},
    };
    for (const auto& [since, feed] : bad)
        EXPECT_FALSE(decodeFeedQuery(since, feed)) << since << " " << feed;
}

// Each problem must map to a status of 400 or above and to a code no other problem uses.
TEST(Problems, EveryProblemHasItsOwnCodeAndAnErrorStatus)
{
    std::set<std::string> codes;
    // The loop walks every value from 0 up to Internal, so it relies on Problem's values being
    // contiguous from 0 and ending at Internal.
    for (int p = 0; p <= static_cast<int>(Problem::Internal); ++p) {
        const ProblemInfo& info = problemInfo(static_cast<Problem>(p));
        EXPECT_GE(info.status, 400);
        EXPECT_TRUE(codes.insert(info.code).second) << info.code;
    }
}

// A [service] section puts the program in service mode. The database and FTP credentials in the
// same file are then dropped, left empty even though given, while a file without [service] keeps
// reading [database].
TEST(ProgramSettings, AServiceSectionMeansTheServiceModeAndNoStoreAccounts)
{
    const IniReadResult read = parseIni("[service]\nurl=https://catalogue.example.org:8443\ntls=required\n"
                                        "ca_file=/etc/ca.pem\n[database]\nhost=db\npassword=secret\n"
                                        "[ftp]\npassword=secret\n");
    ASSERT_TRUE(read.error.empty());
    const ProgramSettings settings = programSettings(read.file);
    ASSERT_TRUE(settings.service);
    EXPECT_EQ(settings.service->url, "https://catalogue.example.org:8443");
    EXPECT_EQ(settings.service->tls.mode, TlsMode::Required);
    EXPECT_EQ(settings.service->tls.caFile, "/etc/ca.pem");
    EXPECT_TRUE(settings.database.password.empty());
    EXPECT_TRUE(settings.database.host.empty());
    EXPECT_TRUE(settings.ftp.password.empty());

    const ProgramSettings direct = programSettings(parseIni("[database]\nhost=db\n").file);
    EXPECT_FALSE(direct.service);
    EXPECT_EQ(direct.database.host, "db");
}

// Values not set take the defaults: a 10 s listing cache, 168 hours (a week) of change log and
// sessions of 30 days. A quoted value loses its quotes, and the comma list of proxies is trimmed
// entry by entry.
TEST(ServerSettings, DefaultsAndReadValues)
{
    const IniReadResult read = parseIni(
        "[listen]\naddress=::1\nport=9000\n[database]\nhost=db\nuser=svc\npassword=\"p w\"\ntls=required\n"
        "[ftp]\nhost=ftp\nuser=svc\npassword=q\n[limits]\nworkers=4\ntrusted_proxies=10.0.0.1, 10.0.0.2\n"
        "publish_per_account=5\n");
    ASSERT_TRUE(read.error.empty());
    const ServerSettingsResult result = serverSettings(read.file);
    ASSERT_EQ(result.error, "");
    EXPECT_EQ(result.settings.listen.address, "::1");
    EXPECT_EQ(result.settings.listen.port, 9000u);
    EXPECT_EQ(result.settings.database.password, "p w");
    EXPECT_EQ(result.settings.ftp.host, "ftp");
    EXPECT_EQ(result.settings.limits.workers, 4u);
    EXPECT_EQ(result.settings.limits.publish.perAccount, 5u);
    EXPECT_EQ(result.settings.limits.trustedProxies, (std::vector<std::string>{"10.0.0.1", "10.0.0.2"}));
    EXPECT_EQ(result.settings.listing.cacheSeconds, 10u);
    EXPECT_EQ(result.settings.listing.changeLogHours, 168u);
    EXPECT_EQ(result.settings.limits.sessionMaxAgeDays, 30u);
    EXPECT_TRUE(isLoopbackAddress("127.0.0.2"));
    EXPECT_FALSE(isLoopbackAddress("0.0.0.0"));
}

// session_max_age_days must be a whole number from 1 to 3650. Zero, 3651, a sign, trailing words
// and an empty value all stop the settings with one fixed message.
TEST(ServerSettings, SessionsHaveAGreatestAgeInDays)
{
    const std::string servers = "[database]\nhost=db\nuser=svc\npassword=p\n[ftp]\nhost=ftp\nuser=svc\npassword=q\n";
    const struct {
        const char* value;
        unsigned days;   // 0: refused at start
    } cases[] = {{"1", 1}, {"7", 7}, {"3650", 3650}, {"0", 0}, {"3651", 0}, {"-1", 0}, {"30 days", 0}, {"", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const ServerSettingsResult result =
            serverSettings(parseIni(servers + "[limits]\nsession_max_age_days=" + c.value + "\n").file);
        // A days value of 0 in the table marks a case that must be refused, since no valid setting
        // can be 0.
        if (c.days == 0) {
            EXPECT_EQ(result.error, "[limits] session_max_age_days must be a whole number from 1 to 3650");
        } else {
            EXPECT_EQ(result.error, "");
            EXPECT_EQ(result.settings.limits.sessionMaxAgeDays, c.days);
        }
    }
}

// [hidden_store] gives its own user and password but takes host and port from [ftp], leaving
// [ftp]'s user as it was. Either key alone is an error naming the other. Without the section,
// hiddenStore stays empty.
TEST(ServerSettings, TheHiddenStoreAccountTakesTheStoreOfFtpAndNeedsBothKeys)
{
    const std::string servers =
        "[database]\nhost=db\nuser=svc\npassword=p\n[ftp]\nhost=ftp\nport=2121\nuser=shared\npassword=q\n";
    const struct {
        const char* section;
        const char* error;   // empty: read
        bool present;
    } cases[] = {
        {"", "", false},
        {"[hidden_store]\nuser=mover\npassword=\"m v\"\n", "", true},
        {"[hidden_store]\nuser=mover\n", "[hidden_store] password is missing", false},
        {"[hidden_store]\npassword=m\n", "[hidden_store] user is missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.section);
        const ServerSettingsResult result = serverSettings(parseIni(servers + c.section).file);
        EXPECT_EQ(result.error, c.error);
        if (!c.present) {
            // An empty error text marks the case without the section, the only one where an empty
            // hiddenStore is checked.
            if (c.error[0] == '\0') {
                EXPECT_FALSE(result.settings.hiddenStore.has_value());   // hiding is then refused
            }
            continue;
        }
        ASSERT_TRUE(result.settings.hiddenStore.has_value());
        EXPECT_EQ(result.settings.hiddenStore->host, "ftp");
        EXPECT_EQ(result.settings.hiddenStore->port, 2121u);
        EXPECT_EQ(result.settings.hiddenStore->user, "mover");
        EXPECT_EQ(result.settings.hiddenStore->password, "m v");
        EXPECT_EQ(result.settings.ftp.user, "shared");
    }
}

} // namespace

// The kit's SQL is split as the mariadb client splits it: an end mark inside quotes or comments
// ends nothing, and a DELIMITER line changes the mark for the bodies of triggers and routines.
TEST(SqlScript, StatementsEndWhereTheClientWouldEndThem)
{
    // Statements come back without their end mark and without surrounding blanks. A comment before
    // a statement stays with it, and a script of comments alone gives no statements. "--" starts a
    // comment only when a blank follows it, so "1--2" stays an expression. An unclosed quote or
    // comment runs to the end as one statement, marks and all.
    const struct {
        const char* label;
        const char* script;
        std::vector<std::string> statements;
    } cases[] = {
        {"plain statements", "USE d;\nSELECT 1;\n", {"USE d", "SELECT 1"}},
        {"a last statement without its mark", "SELECT 1;SELECT 2", {"SELECT 1", "SELECT 2"}},
        {"marks in quotes", "SELECT 'a;b', \"c;d\", `e;f`;", {"SELECT 'a;b', \"c;d\", `e;f`"}},
        {"escaped and doubled quotes", "SELECT 'it\\'s;', 'x'';y';", {"SELECT 'it\\'s;', 'x'';y'"}},
        {"marks in comments", "-- a; b\nSELECT 1 /* c; d */;\n# e; f\nSELECT 2;",
         {"-- a; b\nSELECT 1 /* c; d */", "# e; f\nSELECT 2"}},
        {"comments alone", "-- only words;\n/* and more; */\n", {}},
        {"two dashes without a blank", "SELECT 1--2;", {"SELECT 1--2"}},
        {"a body between DELIMITER lines",
         "DELIMITER //\nCREATE TRIGGER t BEGIN SET a = 1; SET b = 2; END //\nDELIMITER ;\nSELECT 3;",
         {"CREATE TRIGGER t BEGIN SET a = 1; SET b = 2; END", "SELECT 3"}},
        {"DELIMITER in lower case", "delimiter $$\nSELECT 1; SELECT 2$$", {"SELECT 1; SELECT 2"}},
        {"a DELIMITER line with no mark keeps ;", "DELIMITER \nSELECT 1;SELECT 2;", {"SELECT 1", "SELECT 2"}},
        {"an unclosed quote", "SELECT 'open;", {"SELECT 'open;"}},
        {"an unclosed comment", "SELECT 1 /* open;", {"SELECT 1 /* open;"}},
    };
    // SCOPED_TRACE names the case in any failure, since the expected lists alone do not show which
    // script failed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(sqlStatements(c.script), c.statements);
    }
}
