#pragma once

#include <cstdint>
#include <string>

// The display that the encoder drives while it encodes one file: shown and
// centred when the encode starts, a range and a position for its bar, one line
// of text, hidden when the encode ends.
//
// Threads: every call comes from the encode worker thread. An implementation
// that owns a window must carry the call out on the UI thread and return only
// when it is done there, so the worker never runs ahead of what is shown.
class IProgressView
{
public:
    virtual ~IProgressView() = default;

    virtual void Show() = 0;
    // Centres the view over its owner (or on the screen when the owner is
    // minimized or hidden).
    virtual void CenterWindow() = 0;
    virtual void SetRange(std::uint64_t low, std::uint64_t high) = 0;
    virtual void SetPos(std::uint64_t pos) = 0;
    // Replaces the line of text above the bar. UTF-8.
    virtual void SetText(const std::string& text) = 0;
    virtual void Hide() = 0;
};
