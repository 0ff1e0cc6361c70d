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

void CBatchDesktop::Started(int fileCount)
{
    m_nFiles = fileCount;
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
    m_pInhibitor.reset();
    if (windowActive || m_nFiles <= 1)
        return;
    int converted = 0;
    int failed = 0;
    for (int row = 0; row < rows.GetRowCount(); ++row)
    {
        const std::string status = rows.GetRowStatus(row);
        converted += res::IsDoneStatus(status) ? 1 : 0;
        failed += res::IsFailedStatus(status) ? 1 : 0;
    }
    desktop::ShowNotification(
        {res::kAppName, kDesktopEntry, res::Tr(res::kBatchEndedSummary), BatchEndedBody(converted, failed)});
}
