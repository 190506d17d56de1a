/*
 * Exercises the SDK's value types as a plug-in uses them: String, StringVector with its text,
 * shared-block and view entries, and the named Configuration sections. Most vector tests build a
 * list, copy or shorten it, and compare it with a plain vector of wide strings through entriesOf.
 * Several destroy the source first, so that a copy still leaning on the source's memory would
 * show.
 */
#include "plugin/PluginSDK.h"
#include "support/PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

using PluginSDK::String;
using PluginSDK::StringVector;

using support::entriesOf;

TEST(SdkString, NullTextAndComparisons) {
    String text(L"abc");
    EXPECT_TRUE(text == L"abc");
    EXPECT_TRUE(text != L"ABC");
    // A null text is a state of its own: isNull reports it, yet calling the string still yields a
    // readable empty text and not a null pointer. Appending to it ends that state.
    text = static_cast<const wchar_t*>(nullptr);
    EXPECT_TRUE(text.isNull());
    EXPECT_STREQ(text(), L"");
    text += L"x";
    EXPECT_FALSE(text.isNull());
    EXPECT_EQ(String(L"a") + String(L"b"), String(L"ab"));
}

TEST(SdkString, TrimAndReplace) {
    const struct {
        const wchar_t* in;
        const wchar_t* out;
    } cases[] = {
        {L"  abc  \n", L"abc"}, {L"a b", L"a b"}, {L" \t\r\n", L""}, {L"", L""}, {L"x\n y", L"x\n y"}};
    for (const auto& c : cases) {
        String text(c.in);
        text.trim();
        EXPECT_STREQ(text(), c.out);
    }
    // In place: the text keeps its storage, so a large text is never copied to be trimmed.
    String large(std::wstring(L"  ") + std::wstring(100000, L'x') + L"\n");
    // The text starts with two spaces, so an unchanged pointer after the trim means the characters
    // were moved down to the front of the same buffer.
    const wchar_t* storage = large();
    large.trim();
    EXPECT_EQ(large.length(), 100000);
    EXPECT_EQ(large(), storage);
    String path(L"a\\b\\c");
    path.replace(L'\\', L'/');
    EXPECT_STREQ(path(), L"a/b/c");
}

TEST(SdkVector, ToVectorSplitsAtTheListSeparatorAndDropsEmptyPieces) {
    const struct {
        std::wstring text;
        std::vector<std::wstring> expected;
    } cases[] = {
        {L"a.txt", {L"a.txt"}},
        {L"a, b\u0091c;d", {L"a, b", L"c;d"}},
        {L"\u0091\u0091", {}},
        {L"", {}},
        {L"\u0091x\u0091\u0091y\u0091", {L"x", L"y"}},
    };
    // Only U+0091 separates entries; commas and semicolons are ordinary characters. In the last
    // case the leading, doubled and trailing separators enclose empty pieces, which leaves just
    // "x" and "y".
    for (const auto& c : cases) {
        StringVector vector;
        PluginSDK::VectorString::toVector(c.text.c_str(), vector);
        EXPECT_EQ(entriesOf(vector), c.expected);
    }
}

TEST(SdkVector, TruncateDropsTheEntriesFromACount) {
    for (const int count : {-1, 0, 2, 3, 5}) {
        SCOPED_TRACE(count);
        StringVector vector;
        for (const wchar_t* entry : {L"a", L"b", L"c"})
            vector.addString(entry);
        vector.truncate(count);
        const std::vector<std::wstring> all{L"a", L"b", L"c"};
        // A negative count leaves the vector as it is, and a count above the size is capped: -1
        // and 5 both keep three entries, 0 keeps none.
        const size_t kept = count < 0 ? 3u : std::min<size_t>(3u, static_cast<size_t>(count));
        EXPECT_EQ(entriesOf(vector),
                  std::vector<std::wstring>(all.begin(), all.begin() + static_cast<long>(kept)));
    }
}

// Entries added as texts share the vector's blocks; copies and changes must not see that.
TEST(SdkVector, EntriesInSharedBlocksBehaveAsOwnedOnes) {
    std::vector<std::wstring> expected;
    auto original = std::make_unique<StringVector>();
    original->reserveText(100);
    // Enough characters for several blocks, owned entries between them.
    for (int i = 0; i < 3000; ++i) {
        std::wstring text = std::to_wstring(i) + std::wstring(static_cast<size_t>(i % 200), L'x');
        // Multiples of 500 go in through the pointer overload. Multiples of 499 become empty
        // views, except 0, which the first branch has already taken; so 499, 998 and so on put
        // zero-length entries among the packed ones.
        if (i % 500 == 0) {
            original->addString(text.c_str());
        } else if (i % 499 == 0) {
            text.clear();
            original->addString(std::wstring_view(text));
        } else {
            original->addString(std::wstring_view(text));
        }
        expected.push_back(text);
    }
    for (int i = 0; i < original->size(); ++i) {
        const String& entry = (*original)[i];
        // Each entry needs its own terminator right at its end; without one, wcslen would run on
        // into the text that follows in the block.
        ASSERT_EQ(std::wcslen(entry()), static_cast<size_t>(entry.length())) << "entry " << i;
        EXPECT_FALSE(entry.isNull());
    }
    EXPECT_EQ(entriesOf(*original), expected);

    // Entry 1 is "1x". The copy goes through "1x " and "1y " to "1y", and the entry in the vector
    // must still read "1x" although the edits work on the copy's characters.
    String changed = (*original)[1];
    changed += L" ";
    changed.replace(L'x', L'y');
    changed.trim();
    EXPECT_EQ(changed.str(), L"1y");
    EXPECT_EQ((*original)[1].str(), L"1x");

    // Adding after a truncation checks that the new text neither brings back a dropped entry nor
    // overwrites one of the 1000 kept.
    original->truncate(1000);
    original->addString(std::wstring_view(L"after"));
    expected.resize(1000);
    expected.push_back(L"after");
    StringVector copied(*original);
    StringVector assigned;
    assigned.addString(L"replaced");
    assigned = *original;
    // The source goes before the comparisons, so both the copy constructor and the assignment,
    // which also has to discard "replaced", must have left lists that do not need its blocks.
    original.reset();
    EXPECT_EQ(entriesOf(copied), expected);
    EXPECT_EQ(entriesOf(assigned), expected);
    copied.addString(std::wstring_view(L"more"));
    EXPECT_STREQ(copied[copied.size() - 1](), L"more");
}

// A large answer's entries and characters lie in memory taken in huge-page units: every entry
// reads back, also through a copy and after the vector drops some.
TEST(SdkVector, LargeVectorsKeepEveryEntry) {
    StringVector vector;
    vector.reserve(50000); // less than is added: the vector still grows past it
    std::vector<std::wstring> expected;
    for (int i = 0; i < 60000; ++i) {
        // The products vary the number of digits, hence the entry lengths, and stay below 476
        // million, within int.
        expected.push_back(L"/p/" + std::to_wstring(i * 7919));
        vector.addString(std::wstring_view(expected.back()));
    }
    EXPECT_EQ(entriesOf(vector), expected);
    vector.truncate(45000);
    expected.resize(45000);
    const StringVector copied(vector);
    EXPECT_EQ(entriesOf(copied), expected);
}

// Views of held memory read as the texts, and copies keep them after the vector and the memory
// are gone.
TEST(SdkVector, ViewsOfHeldTextOutliveNothingButTheirCopies) {
    // The explicit length of 10 is needed because the literal holds NUL characters: two texts of
    // 4, each with its terminator, starting at offsets 0 and 5.
    auto texts = std::make_shared<std::wstring>(std::wstring(L"/a/b\0/a/c\0", 10));
    StringVector copied;
    StringVector assigned;
    {
        StringVector vector;
        vector.holdText(texts);
        vector.addView(std::wstring_view(texts->data(), 4));
        vector.addView(std::wstring_view(texts->data() + 5, 4));
        // A default view has no characters and a null data pointer; it still has to read as an
        // empty entry.
        vector.addView(std::wstring_view());
        EXPECT_EQ(entriesOf(vector), (std::vector<std::wstring>{L"/a/b", L"/a/c", L""}));
        // Index 4 of the second entry is offset 9 of the held text, the terminator stored there. A
        // view's text must be followed by such a NUL to be readable as a C string.
        EXPECT_EQ(vector[1]()[4], L'\0');
        copied = StringVector(vector);
        assigned.addString(L"x");
        assigned = vector;
        // This gives up the test's own reference while the vector is still alive; the vector
        // itself goes at the closing brace, before the copies are read.
        texts.reset();
    }
    EXPECT_EQ(entriesOf(copied), (std::vector<std::wstring>{L"/a/b", L"/a/c", L""}));
    EXPECT_EQ(entriesOf(assigned), entriesOf(copied));
}

TEST(SdkConfiguration, RepeatedKeysKeepEveryValueAndAnswerTheLast) {
    PluginSDK::Configuration* section = PluginSDK::Configuration::create(L"SdkTestSection");
    // Sections are found again by name, so clearing gives the exact list of values checked below a
    // known start.
    section->clear();
    section->setProperty(String(L"includeDirectory"), String(L"/a"));
    section->setProperty(String(L"includeDirectory"), String(L"/b"));
    String value(L"untouched");
    EXPECT_EQ(section->getProperty(String(L"includeDirectory"), value), 0);
    EXPECT_STREQ(value(), L"/b");
    // A missing key answers a nonzero code and leaves the output argument alone, so value still
    // holds "/b" from the previous call.
    EXPECT_NE(section->getProperty(String(L"missing"), value), 0);
    EXPECT_STREQ(value(), L"/b");
    StringVector values;
    EXPECT_EQ(section->getProperties(String(L"includeDirectory"), values), 0);
    EXPECT_EQ(entriesOf(values), (std::vector<std::wstring>{L"/a", L"/b"}));

    PluginSDK::Configuration* found = nullptr;
    PluginSDK::Configuration::get(L"SdkTestSection", found);
    EXPECT_EQ(found, section);
    // found still points to the section from the lookup before, so the null shows that a failed
    // lookup overwrites it.
    PluginSDK::Configuration::get(L"NoSuchSection", found);
    EXPECT_EQ(found, nullptr);
}
