#include "formats/QtTagWriter.h"

#include "formats/QtInfo.h"

CQtTagWriter::CQtTagWriter(CQtInfo* song) : CTagWriter(song), m_qt(song) {}

void CQtTagWriter::WriteAllTagsStep()
{
    if (IsDone())
        return;
    QTVNX::CQtMetaDataManager& manager = m_qt->GetManager();
    bool ok = CheckSongWritable(m_qt) && manager.IsValid();
    if (ok && manager.GetStructureRequest() != nullptr)
        ok = manager.FlushStructure();
    if (ok && manager.GetGrowRequest() != nullptr)
        ok = manager.FlushGrow();
    if (ok && manager.HasEdits())
        ok = manager.FlushEdits();
    if (!ok) {
        m_error = true;
        m_lastError = manager.GetLastError().empty() ? std::string("the file cannot be written") : manager.GetLastError();
    }
    m_qt->SetAtomTreeStale(true);
    Finish();
}
