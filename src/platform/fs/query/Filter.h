// The compiled filter clause: comparisons of record fields combined with &&, || and !.
#pragma once

#include "query/NameTest.h"
#include "query/RecordView.h"

#include <cstdint>
#include <string>
#include <vector>

namespace fsscan {

enum class Field : uint8_t { Name, Path, Size, Inode, CreateTime, AccessTime, ModifyTime };
enum class Comparison : uint8_t { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

class Filter {
public:
    using NodeId = uint32_t;

    NodeId addAnd(NodeId left, NodeId right);
    NodeId addOr(NodeId left, NodeId right);
    NodeId addNot(NodeId operand);
    // [FILENAME] or [PATH] == / != one of the globs.
    NodeId addTextMatch(Field field, bool negated, NameTest globs);
    // [FILENAME] or [PATH] < <= > >= the text, compared as bytes.
    NodeId addTextOrder(Field field, Comparison comparison, std::string text);
    NodeId addNumber(Field field, Comparison comparison, int64_t value);
    void setRoot(NodeId root) { m_Root = root; }

    bool empty() const { return m_Nodes.empty(); }
    // Whether a record's size, inode or times decide, so that the entry must be stat'ed first.
    bool readsStatus() const;
    bool accepts(const RecordView& record) const noexcept {
        return m_Nodes.empty() || evaluate(m_Root, record);
    }

private:
    struct Node {
        enum Kind : uint8_t { And, Or, Not, TextMatch, TextOrder, Number } kind = And;
        explicit Node(Kind k) : kind(k) {}
        Field field = Field::Name;
        Comparison comparison = Comparison::Equal;
        NodeId left = 0;
        NodeId right = 0;
        int64_t number = 0;
        std::string text;
        NameTest globs;
    };

    NodeId add(Node node);
    bool evaluate(NodeId id, const RecordView& record) const noexcept;

    std::vector<Node> m_Nodes;
    NodeId m_Root = 0;
};

} // namespace fsscan
