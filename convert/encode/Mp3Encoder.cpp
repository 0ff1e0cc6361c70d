// The encoder's entry point: opens the output, binds the library, chooses
// the one-thread or the segmented encode, and keeps the first failure and
// the progress view for both.

#include "convert/encode/Mp3Encoder.h"
#include "convert/encode/SegmentPlan.h"

#include "platform/failure/Failure.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <utility>

CMp3Encoder::CMp3Encoder(std::filesystem::path outputPath, Mp3EncoderParams params)
    : m_params(std::move(params)), m_hLameDll(m_params.m_libraryPath), m_pcmBuffer(10240 / sizeof(std::int16_t)),
      m_szOutputPath(std::move(outputPath))
{
}

CMp3Encoder::~CMp3Encoder()
{
    // A stream still open (the encode stopped before closing it) is closed
    // while its library is still there.
    if (!m_bNotInitialized && m_lame.beCloseStream)
        m_lame.beCloseStream(m_hbeStream);
    m_hLameDll.Release();
    m_file.Close();
}

std::string CMp3Encoder::ProgressText(int percent)
{
    char text[256];
    std::snprintf(text, sizeof text, res::Tr(kProgressFormat), percent);
    return text;
}

bool CMp3Encoder::Fail(failure::Reason reason)
{
    // The first failure is the one worth telling; what follows from it is not.
    if (!m_bFailed)
        m_lastFailure = reason;
    m_bFailed = true;
    return false;
}

failure::Reason CMp3Encoder::InfoTagFailure() const
{
    struct stat info
    {
    };
    const std::filesystem::path folder = m_szOutputPath.parent_path();
    if (stat(folder.empty() ? "." : folder.c_str(), &info) != 0 &&
        failure::ReasonForErrno(errno, failure::Target::OutputFolder) == failure::Reason::OutputFolderNotFound)
        return failure::Reason::OutputFolderNotFound;
    return failure::Reason::CannotWriteInfoTag;
}

void CMp3Encoder::Report(std::uint64_t done, std::size_t byteCount)
{
    const int percent = byteCount == 0 ? 100 : static_cast<int>(static_cast<double>(done) / byteCount * 100.0);
    m_nReportedPercent = percent;
    if (!m_params.m_pProgressDlg)
        return;
    m_params.m_pProgressDlg->SetPos(done);
    m_params.m_pProgressDlg->SetText(ProgressText(percent));
}

void CMp3Encoder::ShowProgress(std::size_t byteCount)
{
    if (IProgressView* view = m_params.m_pProgressDlg)
    {
        view->Show();
        view->CenterWindow();
        view->SetRange(0, byteCount);
    }
    // Every file starts at 0 with its own text, never the last file's.
    Report(0, byteCount);
}

void CMp3Encoder::ReportPercent(int percent, std::size_t byteCount)
{
    if (percent <= m_nReportedPercent)
        return;
    m_nReportedPercent = percent;
    if (!m_params.m_pProgressDlg)
        return;
    m_params.m_pProgressDlg->SetPos(static_cast<std::uint64_t>(static_cast<double>(byteCount) * percent / 100.0));
    m_params.m_pProgressDlg->SetText(ProgressText(percent));
}

bool CMp3Encoder::Encode(const void* pcmData, std::size_t byteCount)
{
    m_lastFailure.reset();
    m_bFailed = false;
    m_stats = {};
    if (!m_file.Open(m_szOutputPath))
        return Fail(failure::Reason::CannotCreateOutputFile);
    if (auto reason = m_hLameDll.Bind())
        return Fail(*reason);
    if (const std::optional<SegmentPlan> plan = SegmentsFor(byteCount))
        return EncodeSegments(*plan, static_cast<const std::int16_t*>(pcmData), byteCount);
    return EncodeOneThread(static_cast<const std::uint8_t*>(pcmData), byteCount);
}

BE_CONFIG CMp3Encoder::MakeConfig() const
{
    return MakeEncoderConfig(m_params.m_dwSampleRate, m_params.m_nChannels, m_params.m_dwBitrate);
}
