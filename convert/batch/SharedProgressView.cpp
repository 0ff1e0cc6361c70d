/*
 * Forwards an encode's progress calls to the shared view only while that encode is the holder. The
 * range, position and text are stored before Hold is asked, so that a later takeover can replay
 * them. The calls take the shared mutex first, since it guards the holder pointer as well as the
 * view.
 */
#include "convert/batch/SharedProgressView.h"

class CSharedProgressView::CEncodeView : public IProgressView
{
public:
    explicit CEncodeView(CSharedProgressView& shared) : m_shared(shared) {}
    ~CEncodeView() override
    {
        // An encode that ends without hiding (it failed) lets go all the same.
        std::lock_guard lock(m_shared.m_mutex);
        if (m_shared.m_pHolder == this)
        {
            m_shared.m_view.Hide();
            m_shared.m_pHolder = nullptr;
        }
    }

    void Show() override
    {
        std::lock_guard lock(m_shared.m_mutex);
        // Set even when another encode holds the view: it is what lets Hold take the view at a
        // later report.
        m_bShown = true;
        if (m_shared.m_pHolder)
            return;
        m_shared.m_pHolder = this;
        m_shared.m_view.Show();
    }
    void CenterWindow() override
    {
        std::lock_guard lock(m_shared.m_mutex);
        // Dropped without a trace for an encode that is not the holder, as Hold centres the window
        // itself on a takeover.
        if (m_shared.m_pHolder == this)
            m_shared.m_view.CenterWindow();
    }
    void SetRange(std::uint64_t low, std::uint64_t high) override
    {
        std::lock_guard lock(m_shared.m_mutex);
        m_low = low;
        m_high = high;
        if (Hold())
            m_shared.m_view.SetRange(low, high);
    }
    void SetPos(std::uint64_t pos) override
    {
        std::lock_guard lock(m_shared.m_mutex);
        m_pos = pos;
        if (Hold())
            m_shared.m_view.SetPos(pos);
    }
    void SetText(const std::string& text) override
    {
        std::lock_guard lock(m_shared.m_mutex);
        m_text = text;
        if (Hold())
            m_shared.m_view.SetText(text);
    }
    void Hide() override
    {
        std::lock_guard lock(m_shared.m_mutex);
        // From here on Hold refuses this encode, so a late report cannot bring the view back.
        m_bShown = false;
        if (m_shared.m_pHolder != this)
            return;
        m_shared.m_view.Hide();
        m_shared.m_pHolder = nullptr;
    }

private:
    // Under the lock: whether this encode holds the view, taking it when it
    // is free and this encode is shown, and then bringing the view up to
    // what this encode has reported so far.
    bool Hold()
    {
        if (m_shared.m_pHolder == this)
            return true;
        if (m_shared.m_pHolder || !m_bShown)
            return false;
        // If this encode stored range 0 to 1000 and position 400 while another held the view, a
        // SetPos(500) after the release shows 0 to 1000 at 500, and SetPos then passes 500 once
        // more.
        m_shared.m_pHolder = this;
        IProgressView& view = m_shared.m_view;
        view.Show();
        view.CenterWindow();
        view.SetRange(m_low, m_high);
        view.SetPos(m_pos);
        if (!m_text.empty())
            view.SetText(m_text);
        return true;
    }

    CSharedProgressView& m_shared;
    bool m_bShown = false;
    std::uint64_t m_low = 0, m_high = 0, m_pos = 0;
    std::string m_text;
};

std::unique_ptr<IProgressView> CSharedProgressView::ViewForOneEncode()
{
    return std::make_unique<CEncodeView>(*this);
}
