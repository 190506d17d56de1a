/*
 * Answers each query by preparing it and walking its scope anew, keeping no results between calls.
 */
#include "provider/StandardProvider.h"

#include "prepared/PreparedQuery.h"
#include "provider/SearchVisitor.h"

namespace fsscan {

int StandardProvider::runQuery(FsResultSetWriter* writer, const FsQuery& query, int maxDataAge,
                               int maxQueryTime) {
    PreparedQuery prepared;
    if (writer == nullptr || !prepared.start(query, maxDataAge, maxQueryTime, m_Settings))
        return FS_QUERY_FAILED;
    // The writer learns the shape before answerByWalking hands it any records.
    writer->expectShape(query.answerShape());
    return answerByWalking(prepared, m_Settings.threads, prepared.deadline, *writer);
}

} // namespace fsscan
