/*
 * Turns the query text into a CompiledQuery by recursive descent, in one pass from left to right.
 * parseQuery runs a local Parser: the leading name test goes into the query's names, and the
 * optional clause in parentheses becomes filter nodes, built from the innermost term outwards, the
 * outermost being set as the root. The parsing methods share one position and one ParseError. A
 * step that fails records the error there and its callers pass the false straight up, so the first
 * failure is the one reported.
 */
#include "query/QueryParser.h"

#include "base/LosslessText.h"

#include <cstdint>
#include <cwctype>
#include <optional>
#include <vector>

namespace fsscan {

namespace {

class Parser {
public:
    // The text is only viewed and the decoder only referenced, so both must outlive the parser.
    Parser(std::wstring_view text, const CharacterDecoder& decoder, CompiledQuery& query)
        : m_Text(text), m_Decoder(decoder), m_Query(query) {}

    bool parse() {
        skipBlanks();
        if (!expectWord(L"[FILENAME]", "'[FILENAME]'") || !expectWord(L"==", "'=='"))
            return false;
        if (!parseNames(m_Query.names))
            return false;
        skipBlanks();
        if (atEnd())
            return true;
        if (!expectWord(L"&&", "'&&' or the end of the query") || !expectWord(L"(", "'('"))
            return false;
        // For "&& ()" setRoot is not called and the filter stays as the caller passed it in.
        if (!acceptWord(L")")) {
            Filter::NodeId root = 0;
            if (!parseOr(root, 0))
                return false;
            m_Query.filter.setRoot(root);
            if (!expectWord(L")", "')', '&&' or '||'"))
                return false;
        }
        // Nothing but blanks may follow the clause: a second "&&" after its ")" is refused here,
        // since further terms belong inside the parentheses.
        skipBlanks();
        return atEnd() || fail("the end of the query");
    }

    const ParseError& error() const { return m_Error; }

private:
    bool atEnd() const { return m_Position >= m_Text.size(); }

    // Every locale's blanks below 0x80 are these six; the common case needs no library call.
    static bool isBlank(wchar_t c) {
        if (c < 0x80)
            return c == L' ' || (c >= L'\t' && c <= L'\r');
        return std::iswspace(static_cast<wint_t>(c)) != 0;
    }

    void skipBlanks() {
        while (!atEnd() && isBlank(m_Text[m_Position]))
            ++m_Position;
    }

    // Takes the position as it stands, so a caller that has read ahead sets m_Position back first.
    // The constant false lets callers return the call itself.
    bool fail(const char* expected) {
        m_Error.position = m_Position;
        m_Error.expected = expected;
        return false;
    }

    // Compares only the characters of the word and does not look at what follows, so a longer
    // operator has to be tried before one that is its beginning. Blanks stay skipped even when the
    // word is absent: the next token would skip them anyway, and an error then points at the
    // offending character. The word must not be empty, as its first character is read unchecked.
    bool acceptWord(std::wstring_view word) {
        skipBlanks();
        if (atEnd() || m_Text[m_Position] != word[0] || m_Text.substr(m_Position, word.size()) != word)
            return false;
        m_Position += word.size();
        return true;
    }

    bool expectWord(std::wstring_view word, const char* expected) {
        return acceptWord(word) || fail(expected);
    }

    bool parseQuoted(std::wstring& out) {
        skipBlanks();
        if (atEnd() || m_Text[m_Position] != L'"')
            return fail("a quoted text");
        ++m_Position;
        while (!atEnd()) {
            const wchar_t c = m_Text[m_Position++];
            if (c == L'"')
                return true;
            // Only a quote or another backslash is escaped: \" gives a quote and does not close
            // the text, while \n stays two characters. A backslash that ends the query text is
            // kept, and the missing quote is then reported at the end of the text.
            if (c == L'\\' && !atEnd() && (m_Text[m_Position] == L'"' || m_Text[m_Position] == L'\\'))
                out.push_back(m_Text[m_Position++]);
            else
                out.push_back(c);
        }
        return fail("the closing '\"'");
    }

    bool parseGlob(NameTest& names) {
        std::wstring pattern;
        if (!parseQuoted(pattern))
            return false;
        names.add(GlobPattern(pattern, m_Decoder));
        return true;
    }

    bool parseNames(NameTest& names) {
        if (!acceptWord(L"{"))
            return parseGlob(names);
        // At least one name is needed, and one after each comma, so "{}" and a trailing comma both
        // fail in parseQuoted.
        do {
            if (!parseGlob(names))
                return false;
        } while (acceptWord(L","));
        return expectWord(L"}", "',' or '}'");
    }

    // A run of terms joined by one operator becomes one node: flat chains never deepen the
    // filter. The operands wait on m_Operands, above those of the enclosing runs.
    bool parseOr(Filter::NodeId& node, int depth) {
        // The mark makes m_Operands a stack shared by nested runs. For "a || b && c" the OR has
        // mark 0 and holds a; the AND starts at mark 1, pushes b and c, takes those two and cuts
        // back to 1; its node is then pushed as the second operand of the OR.
        const size_t mark = m_Operands.size();
        do {
            Filter::NodeId operand = 0;
            if (!parseAnd(operand, depth))
                return false;
            m_Operands.push_back(operand);
        } while (acceptWord(L"||"));
        // The pointer is formed only now because nested runs may have reallocated the vector.
        node = m_Query.filter.addOr(m_Operands.data() + mark, m_Operands.size() - mark);
        m_Operands.resize(mark);
        return true;
    }

    bool parseAnd(Filter::NodeId& node, int depth) {
        const size_t mark = m_Operands.size();
        do {
            Filter::NodeId operand = 0;
            if (!parseUnary(operand, depth))
                return false;
            m_Operands.push_back(operand);
        } while (acceptWord(L"&&"));
        node = m_Query.filter.addAnd(m_Operands.data() + mark, m_Operands.size() - mark);
        m_Operands.resize(mark);
        return true;
    }

    bool parseUnary(Filter::NodeId& node, int depth) {
        // Depth counts the "(" and "!" around the term without the clause's own parentheses, which
        // are depth 0. Depth 199 is thus the deepest accepted, 200 levels in all. Every recursion
        // passes through this check.
        if (depth >= kMaxNesting)
            return fail("a shallower nesting of '(' and '!'");
        if (acceptWord(L"!")) {
            Filter::NodeId operand = 0;
            if (!parseUnary(operand, depth + 1))
                return false;
            node = m_Query.filter.addNot(operand);
            return true;
        }
        if (acceptWord(L"(")) {
            if (!parseOr(node, depth + 1))
                return false;
            return expectWord(L")", "')', '&&' or '||'");
        }
        return parseComparison(node);
    }

    std::optional<Field> parseField() {
        static const struct {
            const wchar_t* word;
            Field field;
        } fields[] = {{L"[FILENAME]", Field::Name},    {L"[PATH]", Field::Path},
                      {L"[SIZE]", Field::Size},        {L"[INODE]", Field::Inode},
                      {L"[CTIME]", Field::CreateTime}, {L"[ATIME]", Field::AccessTime},
                      {L"[MTIME]", Field::ModifyTime}};
        for (const auto& entry : fields)
            if (acceptWord(entry.word))
                return entry.field;
        return std::nullopt;
    }

    std::optional<Comparison> parseComparisonOperator() {
        // The order matters: were "<" tried before "<=", the "=" would be left over and refused as
        // the start of the value.
        static const struct {
            const wchar_t* word;
            Comparison comparison;
        } operators[] = {{L"==", Comparison::Equal},       {L"!=", Comparison::NotEqual},
                         {L"<=", Comparison::LessOrEqual}, {L">=", Comparison::GreaterOrEqual},
                         {L"<", Comparison::Less},         {L">", Comparison::Greater}};
        for (const auto& entry : operators)
            if (acceptWord(entry.word))
                return entry.comparison;
        return std::nullopt;
    }

    bool parseInteger(int64_t& value) {
        skipBlanks();
        // The sign must touch the first digit: "- 5" is refused, and so is "+5".
        const bool negative = !atEnd() && m_Text[m_Position] == L'-';
        const size_t start = m_Position;
        if (negative)
            ++m_Position;
        if (atEnd() || m_Text[m_Position] < L'0' || m_Text[m_Position] > L'9') {
            m_Position = start;
            return fail("an integer");
        }
        uint64_t magnitude = 0;
        // The negative side reaches one further, to admit -9223372036854775808.
        const uint64_t limit = negative ? uint64_t{INT64_MAX} + 1 : uint64_t{INT64_MAX};
        while (!atEnd() && m_Text[m_Position] >= L'0' && m_Text[m_Position] <= L'9') {
            const auto digit = static_cast<uint64_t>(m_Text[m_Position] - L'0');
            // Tests magnitude * 10 + digit > limit without overflowing. For a positive number with
            // magnitude 922337203685477580, a next digit 7 gives the bound 922337203685477580 and
            // passes, while 8 gives 922337203685477579 and is refused.
            if (magnitude > (limit - digit) / 10) {
                m_Position = start;
                return fail("an integer in the 64-bit range");
            }
            magnitude = magnitude * 10 + digit;
            ++m_Position;
        }
        // Negated while still unsigned, because the magnitude 2^63 has no positive int64_t to
        // negate.
        value = negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }

    bool parseComparison(Filter::NodeId& node) {
        const std::optional<Field> field = parseField();
        if (!field)
            return fail("a field such as [FILENAME] or [SIZE], '!' or '('");
        const std::optional<Comparison> comparison = parseComparisonOperator();
        if (!comparison)
            return fail("a comparison operator");
        if (*field == Field::Name || *field == Field::Path) {
            // Equality takes globs, one or a braced list, and "!=" becomes a flag on the same
            // node. The ordering operators below take a single quoted text, in which "*" and "?"
            // are ordinary characters.
            if (*comparison == Comparison::Equal || *comparison == Comparison::NotEqual) {
                NameTest globs;
                if (!parseNames(globs))
                    return false;
                node = m_Query.filter.addTextMatch(*field, *comparison == Comparison::NotEqual,
                                                   std::move(globs));
                return true;
            }
            std::wstring text;
            const size_t start = m_Position;
            if (!parseQuoted(text))
                return false;
            // The conversion can fail, so the position goes back to just after the operator and
            // the error does not point behind the text.
            std::optional<std::string> bytes = base::wideToBytes(text);
            if (!bytes) {
                m_Position = start;
                return fail("a text that the locale can represent");
            }
            node = m_Query.filter.addTextOrder(*field, *comparison, std::move(*bytes));
            return true;
        }
        int64_t value = 0;
        if (!parseInteger(value))
            return false;
        node = m_Query.filter.addNumber(*field, *comparison, value);
        return true;
    }

    std::wstring_view m_Text;
    const CharacterDecoder& m_Decoder;
    CompiledQuery& m_Query;
    size_t m_Position = 0;
    ParseError m_Error;
    std::vector<Filter::NodeId> m_Operands;
};

} // namespace

// Names and nodes go into the query as they are read, on top of what it holds, so the caller
// should pass a fresh one and drop it after a failure. The error is written only on failure.
bool parseQuery(std::wstring_view text, const CharacterDecoder& decoder, CompiledQuery& query,
                ParseError& error) {
    Parser parser(text, decoder, query);
    if (parser.parse())
        return true;
    error = parser.error();
    return false;
}

} // namespace fsscan
