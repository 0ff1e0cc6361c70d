#pragma once

#include <cstdint>
#include <string>

// The display that the encoder drives while it encodes one file: shown and
// centred when the encode starts, a range and a position for its bar, one line
// of text, hidden when the encode ends.
//
// Threads: every call comes from an encode worker thread and returns at once.
// An implementation that owns a window records what it is told and lets the
// UI thread show it when it gets to it: the worker never waits for the
// window, and a busy window shows an older report for a moment.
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
