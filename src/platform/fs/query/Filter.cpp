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
    case Field::Name:
    case Field::Path:
        break;
    }
    return 0;
}

} // namespace

Filter::NodeId Filter::add(Node node) {
    m_Nodes.push_back(std::move(node));
    return static_cast<NodeId>(m_Nodes.size() - 1);
}

Filter::NodeId Filter::addAnd(NodeId left, NodeId right) {
    Node node(Node::And);
    node.left = left;
    node.right = right;
    return add(std::move(node));
}

Filter::NodeId Filter::addOr(NodeId left, NodeId right) {
    Node node(Node::Or);
    node.left = left;
    node.right = right;
    return add(std::move(node));
}

Filter::NodeId Filter::addNot(NodeId operand) {
    Node node(Node::Not);
    node.left = operand;
    return add(std::move(node));
}

Filter::NodeId Filter::addTextMatch(Field field, bool negated, NameTest globs) {
    Node node(Node::TextMatch);
    node.field = field;
    node.comparison = negated ? Comparison::NotEqual : Comparison::Equal;
    node.globs = std::move(globs);
    return add(std::move(node));
}

Filter::NodeId Filter::addTextOrder(Field field, Comparison comparison, std::string text) {
    Node node(Node::TextOrder);
    node.field = field;
    node.comparison = comparison;
    node.text = std::move(text);
    return add(std::move(node));
}

Filter::NodeId Filter::addNumber(Field field, Comparison comparison, int64_t value) {
    Node node(Node::Number);
    node.field = field;
    node.comparison = comparison;
    node.number = value;
    return add(std::move(node));
}

bool Filter::readsStatus() const {
    for (const Node& node : m_Nodes)
        if (node.kind == Node::Number)
            return true;
    return false;
}

// Recursion depth is bounded by the parser's nesting limit.
bool Filter::evaluate(NodeId id, const RecordView& record) const noexcept {
    const Node& node = m_Nodes[id];
    switch (node.kind) {
    case Node::And:
        return evaluate(node.left, record) && evaluate(node.right, record);
    case Node::Or:
        return evaluate(node.left, record) || evaluate(node.right, record);
    case Node::Not:
        return !evaluate(node.left, record);
    case Node::TextMatch:
        return node.globs.matches(textField(node.field, record)) == (node.comparison == Comparison::Equal);
    case Node::TextOrder:
        return compare(node.comparison, textField(node.field, record), std::string_view(node.text));
    case Node::Number:
        return compare(node.comparison, numberField(node.field, record), node.number);
    }
    return false;
}

} // namespace fsscan
