#pragma once

#include "convert/encode/ProgressView.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

// One progress view shared by the encodes of a batch that run side by side:
// the view shows one file at a time. The first encode to show itself holds
// the view until it hides; what the others report meanwhile is kept, not
// shown. When the view is let go, the next encode that reports takes it,
// showing its range, position and text as they are then, so the view never
// shows a file's progress going back.
//
// Threads: any encode worker; the calls are serialised here, so the view
// underneath sees one caller at a time. Nothing here waits for anything but
// the view's own calls.
class CSharedProgressView
{
public:
    explicit CSharedProgressView(IProgressView& view) : m_view(view) {}
    CSharedProgressView(const CSharedProgressView&) = delete;
    CSharedProgressView& operator=(const CSharedProgressView&) = delete;

    // A view for one encode. It must not outlive this object.
    std::unique_ptr<IProgressView> ViewForOneEncode();

private:
    class CEncodeView;
    friend class CEncodeView;

    IProgressView& m_view;
    std::mutex m_mutex;
    // The encode that holds the view; null when none does.
    const CEncodeView* m_pHolder = nullptr;
};
