/*
 * Checks SeedFilter, which is built from a search text, through matches() on one field and find()
 * over a SeedRows store. The table of cases fixes how GBK text is matched: a match must start and
 * end on character boundaries, ASCII letters fold case, full-width letters, digits and some signs
 * count as their ASCII forms, and an empty text matches any field. find() returns row indices in
 * order and searches only the uploader and the title. When given an earlier result, it searches
 * only those rows.
 */
#include "core/seed_filter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace farrowlind;

// Texts are GBK bytes; the characters are named beside them.
TEST(SeedFilter, ComparesWholeCharactersFoldingCaseAndWidth)
{
    // Each case pairs a field with a search text; matches says whether the text must be found in
    // the field.
    const struct {
        const char* name;
        std::string field;
        std::string text;
        bool matches;
    } cases[] = {
        // 昞 is 0x95 0x5C: its second byte is a backslash.
        {"0x5C second byte, whole", "a\x95\x5c" "b", "\x95\x5c", true},
        {"0x5C second byte, with its neighbours", "a\x95\x5c" "b", "A\x95\x5c" "B", true},
        {"backslash inside a character", "a\x95\x5c" "b", "\\", false},
        {"backslash on its own", "a\\b", "\\", true},
        {"starting on a second byte", "a\x95\x5c" "b", "\\b", false},
        // 中文 is D6D0 CEC4; its middle bytes D0CE are 形.
        {"character across two others", "\xd6\xd0\xce\xc4", "\xd0\xce", false},
        {"the same character on its own", "\xd6\xd0\xce\xc4\xd0\xce", "\xd0\xce", true},
        {"Chinese text", "\xd6\xd6\xd7\xd3\xce\xc4\xbc\xfe 12", "\xce\xc4\xbc\xfe", true},
        // 丄 is 0x81 0x41 and 乤 0x81 0x61: second bytes are no letters.
        {"letter-like second byte, other case", "\x81\x41", "\x81\x61", false},
        {"letter-like second byte, as a letter", "\x81\x41", "a", false},
        {"ASCII, either case", "Alpha 1080P", "aLPHA 1080p", true},
        {"ASCII, case of the field", "alpha", "ALPHA", true},
        {"brackets are no letters", "[x]", "{x}", false},
        {"full-width field", "\xa3\xc1\xa3\xc2\xa3\xc3\xa3\xb1\xa3\xb2", "abc12", true},   // ＡＢＣ１２
        {"full-width text", "xABCx", "\xa3\xc1\xa3\xe2\xa3\xc3", true},                   // ＡｂＣ
        {"full-width dollar", "\xbc\xdb\xb8\xf1\xa1\xe7" "5", "$5", true},                 // 价格＄5
        {"yen is no dollar", "\xa3\xa4" "5", "$5", false},                                 // ￥5
        {"full-width tilde", "a\xa1\xab" "b", "a~b", true},                                // ～
        {"overline is no tilde", "a\xa3\xfe" "b", "a~b", false},                           // ￣
        {"ideographic space", "1080p\xa1\xa1" "x", "1080P X", true},
        {"empty text, empty field", "", "", true},
        {"empty text", "\xd6\xd0", "", true},
        {"no match", "\xd6\xd6\xd7\xd3\xce\xc4\xbc\xfe", "\xd6\xd6\xd7\xd3\xce\xc4\xbc\xfe ", false},
        {"text longer than the field", "ab", "abc", false},
        {"empty field", "", "a", false},
        {"field cut after a lead byte", "ab\xd6", "b\xd6", true},
    };
    // A fresh filter is built for each case, and the case name labels any failure.
    for (const auto& c : cases)
        EXPECT_EQ(SeedFilter(c.text).matches(c.field), c.matches) << c.name;
}

TEST(SeedFilter, FindsRowsByTitleOrUploaderAndRefinesAnEarlierResult)
{
    // Rows are numbered from 0 in append order, and find returns those numbers.
    SeedRows rows;
    // ID, uploader, title, size, time, downloads: only the uploader and the title are searched.
    rows.append({"1", "\xd5\xc5\xc8\xfd", "Ubu 24.04", "", "", ""});   // 张三
    // Row 1 can match only through its uploader.
    rows.append({"2", "ubu", "x", "", "", ""});
    // Row 2 can match only through its full-width title, which folds to ubu.
    rows.append({"3", "", "\xa3\xd5\xa3\xc2\xa3\xd5 \xd6\xd0\xce\xc4", "", "", ""});   // ＵＢＵ 中文
    // Row 3 holds ubu only in columns that are not searched, so only the empty text finds it.
    rows.append({"4", "", "", "ubu", "ubu", "ubu"});

    using Rows = std::vector<std::uint32_t>;
    // The uploader of row 1 and the titles of rows 0 and 2 match, whatever their case and width.
    EXPECT_EQ(SeedFilter("ubu").find(rows), (Rows{0, 1, 2}));
    // The first character of row 0's uploader finds that row alone.
    EXPECT_EQ(SeedFilter("\xd5\xc5").find(rows), (Rows{0}));
    // An empty text matches every row, even row 3, whose searched fields are empty.
    EXPECT_EQ(SeedFilter("").find(rows), (Rows{0, 1, 2, 3}));
    EXPECT_EQ(SeedFilter("zzz").find(rows), Rows{});
    // An empty store gives an empty result, even for the empty text.
    EXPECT_EQ(SeedFilter("").find(SeedRows()), Rows{});

    const Rows earlier = SeedFilter("ubu").find(rows);
    // With a trailing space, "ubu " matches inside the titles "Ubu 24.04" and "ＵＢＵ 中文" but not the
    // bare uploader "ubu", so refining {0, 1, 2} leaves {0, 2}.
    EXPECT_EQ(SeedFilter("ubu ").find(rows, earlier), (Rows{0, 2}));
    // Only rows in the earlier result are searched: given {2}, row 0 is left out although it
    // matches.
    EXPECT_EQ(SeedFilter("ubu ").find(rows, Rows{2}), (Rows{2}));
}
