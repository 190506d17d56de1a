/*
 * Keeps a filter as a flat table of nodes that refer to each other by index, and evaluates it for
 * one record from the root down. Operands are added before the node that joins them, because each
 * add call returns the id its parent needs. Texts and globs live in lists of their own, to which
 * the nodes hold pointers. Evaluation changes nothing in the filter.
 */
#include "query/Filter.h"

namespace fsscan {

namespace {

template <typename T> bool compare(Comparison comparison, const T& left, const T& right) {
    switch (comparison) {
    case Comparison::Equal:
        return left == right;
    case Comparison::NotEqual:
        return left != right;
    case Comparison::Less:
        return left < right;
    case Comparison::LessOrEqual:
        return left <= right;
    case Comparison::Greater:
        return left > right;
    case Comparison::GreaterOrEqual:
        return left >= right;
    }
    return false;
}

// Any field but Name reads the directory, so text comparisons must be built with Name or Path.
std::string_view textField(Field field, const RecordView& record) {
    return field == Field::Name ? record.name : record.directory;
}

int64_t numberField(Field field, const RecordView& record) {
    const FsRecordFields& fields = record.fields;
    switch (field) {
    case Field::Size:
        // Sizes beyond INT64_MAX do not exist on any file system we walk.
        return static_cast<int64_t>(fields.size);
    case Field::Inode:
        return fields.inode;
    case Field::CreateTime:
        return fields.createTime;
    case Field::AccessTime:
        return fields.accessTime;
    case Field::ModifyTime:
        return fields.modifyTime;
    // Text fields have no number and end up as the 0 below.
    case Field::Name:
    case Field::Path:
        break;
    }
    return 0;
}

} // namespace

Filter::NodeId Filter::add(const Node& node) {
    m_Nodes.push_back(node);
    return static_cast<NodeId>(m_Nodes.size() - 1);
}

Filter::NodeId Filter::addGroup(Node::Kind kind, const NodeId* operands, size_t count) {
    // A single operand needs no group node. A count of 0 breaks evaluate(), which reads a group's
    // last operand without checking that there is one.
    if (count == 1)
        return operands[0];
    Node node;
    node.kind = kind;
    // An index, not a pointer, because m_Operands may move as it grows. With 5 ids stored and 3
    // added, first is 5 and count is 3, covering entries 5 to 7.
    node.first = static_cast<uint32_t>(m_Operands.size());
    node.count = static_cast<uint32_t>(count);
    m_Operands.insert(m_Operands.end(), operands, operands + count);
    return add(node);
}

Filter::NodeId Filter::addAnd(const NodeId* operands, size_t count) {
    return addGroup(Node::And, operands, count);
}

Filter::NodeId Filter::addOr(const NodeId* operands, size_t count) {
    return addGroup(Node::Or, operands, count);
}

Filter::NodeId Filter::addNot(NodeId operand) {
    Node node;
    node.kind = Node::Not;
    node.first = operand;
    return add(node);
}

Filter::NodeId Filter::addTextMatch(Field field, bool negated, NameTest globs) {
    Node node;
    node.kind = Node::TextMatch;
    node.field = field;
    // Negation is kept in the comparison, so "!=" needs no extra Not node.
    node.comparison = negated ? Comparison::NotEqual : Comparison::Equal;
    m_Globs.push_back(std::move(globs));
    node.globs = &m_Globs.back();
    return add(node);
}

Filter::NodeId Filter::addTextOrder(Field field, Comparison comparison, std::string text) {
    Node node;
    node.kind = Node::TextOrder;
    node.field = field;
    node.comparison = comparison;
    m_Texts.push_back(std::move(text));
    node.text = &m_Texts.back();
    return add(node);
}

Filter::NodeId Filter::addNumber(Field field, Comparison comparison, int64_t value) {
    Node node;
    node.kind = Node::Number;
    node.field = field;
    node.comparison = comparison;
    node.number = value;
    return add(node);
}

bool Filter::readsStatus() const {
    // Number nodes are the only ones that read size, inode or times; a filter of text comparisons
    // alone is decided by name and directory.
    for (const Node& node : m_Nodes)
        if (node.kind == Node::Number)
            return true;
    return false;
}

// Recursion depth is that of '(' and '!' nesting, which the parser bounds. The last operand of
// a group is the group's answer when reached, a tail call.
bool Filter::evaluate(NodeId id, const RecordView& record) const noexcept {
    const Node& node = m_Nodes[id];
    switch (node.kind) {
    case Node::And: {
        const NodeId* operand = m_Operands.data() + node.first;
        // Operands are tested in the order they were added, and the first that fails settles the
        // group.
        for (const NodeId* last = operand + node.count - 1; operand != last; ++operand)
            if (!evaluate(*operand, record))
                return false;
        return evaluate(*operand, record);
    }
    case Node::Or: {
        const NodeId* operand = m_Operands.data() + node.first;
        for (const NodeId* last = operand + node.count - 1; operand != last; ++operand)
            if (evaluate(*operand, record))
                return true;
        return evaluate(*operand, record);
    }
    case Node::Not:
        return !evaluate(node.first, record);
    case Node::TextMatch:
        // For "!=" a glob that matches gives true against false, so the record is refused; for
        // "==" the same match accepts it.
        return node.globs->matches(textField(node.field, record)) == (node.comparison == Comparison::Equal);
    case Node::TextOrder:
        // Byte order is not alphabetical order: "B" sorts before "a", and a UTF-8 letter beyond
        // ASCII sorts after "z".
        return compare(node.comparison, textField(node.field, record), std::string_view(*node.text));
    case Node::Number:
        return compare(node.comparison, numberField(node.field, record), node.number);
    }
    return false;
}

} // namespace fsscan
