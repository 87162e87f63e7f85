/*
 * Tests cutBetweenCharacters, which shortens GBK text to a byte limit without splitting a two-byte
 * character, and SeedRows, the store of six-field seed rows. The SeedRows tests add enough rows to
 * span several blocks and then check every field after the store is moved. They also check that
 * oversize fields are cut to maxFieldBytes, while an oversize ID makes append refuse the whole
 * row.
 */
#include "core/seed_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

using namespace farrowlind;

TEST(CutBetweenCharacters, NeverEndsOnALeadByte)
{
    // kept is the longest prefix of text, at most limit bytes, that ends between characters.
    const struct {
        std::string text;
        std::size_t limit;
        std::string kept;
    } cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"\xd6\xd0\xce\xc4", 3, "\xd6\xd0"},      // the second character would be split
        {"a\xd6\xd0", 2, "a"},
        {"\x81\x5c\x5c", 2, "\x81\x5c"},          // a backslash second byte belongs to its lead
        {"\x81\x5c\x5c", 1, ""},
        {"\x80\xff", 1, "\x80"},                  // single-byte in GBK
        {"", 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cutBetweenCharacters(c.text, c.limit), c.kept) << c.text << " / " << c.limit;
}

TEST(SeedRows, KeepsEveryFieldOfEveryRowAcrossManyBlocks)
{
    SeedRows rows;
    // Every seventh row, 858 of the 6000, carries a 3000-byte title, so the data runs to
    // megabytes.
    constexpr std::size_t count = 6000;   // a few blocks of bytes
    const std::string longField(3000, 'x');
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        ASSERT_TRUE(rows.append({id, "user" + id, i % 7 == 0 ? longField : "t" + id, "", "time", id}));
    }
    // After the move, every row must be readable through the new store.
    SeedRows moved = std::move(rows);
    ASSERT_EQ(moved.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = std::to_string(i);
        ASSERT_EQ(moved.id(i), id);
        ASSERT_EQ(moved.field(i, SeedColumn::Username), "user" + id);
        ASSERT_EQ(moved.field(i, SeedColumn::Title), i % 7 == 0 ? longField : "t" + id);
        ASSERT_EQ(moved.field(i, SeedColumn::Dx), "");
        ASSERT_EQ(moved.field(i, SeedColumn::Time), "time");
        ASSERT_EQ(moved.field(i, SeedColumn::Donlowd), id);
    }
    // A moved-from store is expected to report empty.
    EXPECT_TRUE(rows.empty());
    rows.append({"1", "", "", "", "", ""});   // a moved-from store is usable again
    EXPECT_EQ(rows.id(0), "1");
}

TEST(SeedRows, LongFieldsAreCutAndARowWithALongIdIsLeftOut)
{
    const std::string huge(SeedRows::maxFieldBytes + 10, '\xd6');
    const std::string atLimit(SeedRows::maxFieldBytes, '7');
    SeedRows rows;
    // An ID one byte over the limit makes append return false and store nothing, as the size of 1
    // below shows.
    EXPECT_FALSE(rows.append({atLimit + "7", "u", "t", "", "", ""}));
    // An ID exactly at the limit is kept whole, while each other field is cut to its first
    // maxFieldBytes bytes.
    EXPECT_TRUE(rows.append({atLimit, huge, huge, huge, huge, huge}));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.id(0), atLimit);
    for (SeedColumn column : {SeedColumn::Username, SeedColumn::Title, SeedColumn::Dx,
                              SeedColumn::Time, SeedColumn::Donlowd})
        EXPECT_EQ(rows.field(0, column), huge.substr(0, SeedRows::maxFieldBytes));
}
