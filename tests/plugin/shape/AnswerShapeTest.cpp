// Every search's answer is the same from a reader that applies none of the answer's shape as from
// the in-memory reader that applies it: the plug-in checks whatever the reader did not apply.
//
// The reader that applies nothing is the in-memory one, never handed the shape: this program
// defines FsResultSet_OnVector::getWriter() itself, ahead of the scan library's in the process's
// symbol lookup, and while the shape is withheld hands the providers a writer that passes their
// records on but keeps the shape back. It adds a record of the link bit that the shape leaves
// out, as a provider that does not apply the selection would keep, and where each text is read
// once it gives every record twice: the plug-in drops them.
#include "support/PluginHost.h"
#include "support/TempTree.h"

#include "fs/FsResultSet.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

bool g_WithholdShape = false;

class ShapeWithholdingWriter : public FsResultSetWriter {
public:
    explicit ShapeWithholdingWriter(FsResultSetWriter* inner) : m_Inner(inner) {}

    void expectShape(const FsAnswerShape& shape) override {
        m_Copies = shape.eachTextOnce ? 2 : 1;
        if (shape.links == FsLinkSelection::All)
            return;
        FsRecordFields excluded;
        excluded.attr = shape.links == FsLinkSelection::Links ? 0 : FS_ATTRIBUTE_LINK;
        m_Inner->writeBytes("/left-out-by-the-shape/", "x.txt", excluded);
    }
    void write(const FsFileInfo& record) override {
        for (int copy = 0; copy < m_Copies; ++copy)
            m_Inner->write(record);
    }
    void writeBytes(std::string_view directory, std::string_view name,
                    const FsRecordFields& fields) override {
        for (int copy = 0; copy < m_Copies; ++copy)
            m_Inner->writeBytes(directory, name, fields);
    }
    // Record by record, through writeBytes().
    void writeRecords(fsscan::RecordStore&& records) override {
        FsResultSetWriter::writeRecords(std::move(records));
    }

private:
    FsResultSetWriter* m_Inner;
    int m_Copies = 1;
};

// The writer handed out last: one query runs at a time, and its result set ends before the next.
std::unique_ptr<ShapeWithholdingWriter> g_Withholding;

} // namespace

FsResultSetWriter* FsResultSet_OnVector::getWriter() {
    using GetWriter = FsResultSetWriter* (*)(FsResultSet_OnVector*);
    static const auto library =
        reinterpret_cast<GetWriter>(::dlsym(RTLD_NEXT, "_ZN20FsResultSet_OnVector9getWriterEv"));
    FsResultSetWriter* const writer = library(this);
    if (!g_WithholdShape)
        return writer;
    g_Withholding = std::make_unique<ShapeWithholdingWriter>(writer);
    return g_Withholding.get();
}

namespace {

using Properties = std::vector<std::pair<std::wstring, std::wstring>>;

support::Evaluation evaluate(const std::wstring& expression, const Properties& properties, bool withhold) {
    g_WithholdShape = withhold;
    support::PluginHost host;
    host.set(L"provider", L"provider_standard");
    host.initialize();
    support::Evaluation evaluation = host.evaluate(expression, properties);
    g_WithholdShape = false;
    std::sort(evaluation.entries.begin(), evaluation.entries.end());
    return evaluation;
}

TEST(AnswerShape, AReaderThatAppliesNothingGivesEverySearchTheSameAnswer) {
    support::TempTree tree({"a/one.txt", "a/two.txt", "a/three.log", "a/deep/four.txt", "b/five.txt",
                            "b/six.dat", "c/seven.log", "caf\xc3\xa9/eight.txt", "bad\xff/nine.txt",
                            "a/link.txt -> one.txt", "a/dangling.txt -> missing", "b/dirlink -> ../a",
                            "c/link -> ../b/six.dat"});
    const std::wstring root = support::wide(tree.root());
    const std::wstring a = support::wide(tree.path("a"));
    const std::wstring list(1, wchar_t(0x91));
    const struct {
        const char* what;
        std::wstring expression;
        Properties properties;
    } cases[] = {
        {"directories, each once", L"FindFilePath", {{L"name", L"*.txt"}, {L"rootPath", root}}},
        {"full paths, each once",
         L"FindFilePath",
         {{L"name", L"*.txt"}, {L"rootPath", root}, {L"appendFileName", L"true"}}},
        {"directories of overlapping roots",
         L"FindFilePathEx",
         {{L"names", L"*.txt" + list + L"*.log"}, {L"includeDirectories", root + list + a}}},
        {"full paths of overlapping roots",
         L"FindFilePathEx",
         {{L"names", L"*.txt" + list + L"*.log"},
          {L"includeDirectories", root + list + a},
          {L"appendFileName", L"true"}}},
        {"full paths through a filter",
         L"FindFilePathEx",
         {{L"name", L"*"},
          {L"includeDirectories", root},
          {L"filter", L"[SIZE]==0"},
          {L"appendFileName", L"true"}}},
        {"records with fields",
         L"FileInfoMatch",
         {{L"name", L"*.txt"}, {L"rootPath", root}, {L"field", L"size"}, {L"values", L"0"}}},
        {"records with fields, none equal",
         L"FileInfoMatch",
         {{L"name", L"*.txt"}, {L"rootPath", root}, {L"field", L"size"}, {L"values", L"7"}}},
        {"links, repeats kept", L"ShortcutList", {{L"rootPath", root}}},
        {"link targets", L"ShortcutTargetList", {{L"rootPath", root}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const support::Evaluation shaped = evaluate(c.expression, c.properties, false);
        const support::Evaluation plain = evaluate(c.expression, c.properties, true);
        EXPECT_EQ(shaped.code, 0);
        EXPECT_EQ(plain.code, shaped.code);
        EXPECT_EQ(plain.scalar.str(), shaped.scalar.str());
        EXPECT_EQ(plain.entries, shaped.entries);
        EXPECT_TRUE(shaped.vector ? !shaped.entries.empty() : shaped.scalar.str() != L"") << "nothing found";
        EXPECT_TRUE(g_Withholding) << "the scan library's writer was handed out";
        g_Withholding.reset();
    }
}

} // namespace
