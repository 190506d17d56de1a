// The compiled filter clause: comparisons of record fields combined with &&, || and !.
//
// A run of terms joined by one operator is one node with all of them as operands, so a flat
// chain of any length evaluates in one frame; only '(' and '!' make evaluation recurse, and the
// parser bounds those (kMaxNesting).
#pragma once

#include "query/NameTest.h"
#include "query/RecordView.h"

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace fsscan {

enum class Field : uint8_t { Name, Path, Size, Inode, CreateTime, AccessTime, ModifyTime };
enum class Comparison : uint8_t { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual };

class Filter {
public:
    using NodeId = uint32_t;

    Filter() = default;
    // Nodes point into the filter's own operand tables: moving keeps them, copying would not.
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;
    Filter(Filter&&) = default;
    Filter& operator=(Filter&&) = default;

    // All (or any) of the `count` operands, at least one; a single operand stands for itself.
    NodeId addAnd(const NodeId* operands, size_t count);
    NodeId addOr(const NodeId* operands, size_t count);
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
    // Kept small: a long filter is millions of these, walked once per record.
    struct Node {
        enum Kind : uint8_t { And, Or, Not, TextMatch, TextOrder, Number } kind = And;
        Field field = Field::Name;
        Comparison comparison = Comparison::Equal;
        // And, Or: the first of `count` entries in m_Operands. Not: the operand.
        uint32_t first = 0;
        uint32_t count = 0;
        // The operand of a comparison; the texts live in m_Globs and m_Texts, which never move
        // an element once added.
        union {
            int64_t number;
            const NameTest* globs;
            const std::string* text;
        };
        Node() : number(0) {}
    };

    NodeId add(const Node& node);
    NodeId addGroup(Node::Kind kind, const NodeId* operands, size_t count);
    bool evaluate(NodeId id, const RecordView& record) const noexcept;

    std::vector<Node> m_Nodes;
    std::vector<NodeId> m_Operands;
    std::list<NameTest> m_Globs;
    std::list<std::string> m_Texts;
    NodeId m_Root = 0;
};

} // namespace fsscan
