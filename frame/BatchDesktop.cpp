/*
 * Holds a sleep inhibitor while a batch runs and announces the result on the desktop when the
 * window is not active. The inhibitor also serves as the mark of a running batch: Started creates
 * it, Cancelled and Ended release it, and Ended without it does nothing.
 */
#include "frame/BatchDesktop.h"

#include "convert/batch/ConversionHost.h"
#include "platform/desktop/Notification.h"
#include "res/Strings.h"

namespace
{
// The desktop entry (app/vornal.desktop), which is also the icon's name.
constexpr const char* kDesktopEntry = "vornal";
}

std::string BatchEndedBody(int converted, int failed)
{
    std::string body = res::TrCount(res::kBatchFilesConverted, converted);
    if (failed > 0)
        body += " " + res::TrCount(res::kBatchFilesFailed, failed);
    return body;
}

BatchCounts CountRows(const IConversionRows& rows)
{
    BatchCounts counts;
    for (int row = 0; row < rows.GetRowCount(); ++row)
    {
        // A row that neither has its MP3 nor failed, such as a waiting one, adds to neither count.
        const RowState state = rows.GetRowState(row);
        counts.converted += state.HasMp3() ? 1 : 0;
        counts.failed += state.IsFailed() ? 1 : 0;
    }
    return counts;
}

void CBatchDesktop::Started(int fileCount)
{
    m_nFiles = fileCount;
    // A repeated start updates the file count but keeps the inhibitor already held.
    if (!m_pInhibitor)
        m_pInhibitor = std::make_unique<desktop::CSleepInhibitor>(res::kAppName, res::Tr(res::kBatchInhibitReason));
}

void CBatchDesktop::Cancelled()
{
    m_pInhibitor.reset();
}

void CBatchDesktop::Ended(const IConversionRows& rows, bool windowActive)
{
    if (!m_pInhibitor)
        return;
    // Released before the test below, so that batches ending without a notification let go of it
    // too.
    m_pInhibitor.reset();
    if (windowActive || m_nFiles <= 1)
        return;
    const BatchCounts counts = CountRows(rows);
    desktop::ShowNotification({res::kAppName, kDesktopEntry, res::Tr(res::kBatchEndedSummary),
                               BatchEndedBody(counts.converted, counts.failed)});
}
