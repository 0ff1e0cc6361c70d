#pragma once

#include <map>
#include <string>
#include <vector>

#include <wx/imaglist.h>

// Small (16 x 16) icons for files by their type, from the desktop's icon
// theme: the icon of the file's MIME type, else the generic icon of its kind
// (audio, video ...), else a generic file icon. Each icon is loaded once and
// kept in one image list that the list control shows.
//
// Threads: UI thread only.
class CFileIconList
{
public:
    CFileIconList();

    wxImageList& ImageList() { return m_images; }

    // The image index for a file, judged by its name's extension; -1 only if
    // not even a generic icon could be had.
    int IconIndexFor(const std::string& path);
    // The same, with the file's MIME type looked up already (off the UI
    // thread: the toolkit's first lookup reads the whole MIME database).
    int IconIndexFor(const std::string& path, const std::string& mimeType);

    // The icon-theme names tried for a MIME type, most specific first.
    static std::vector<std::string> IconNamesForMimeType(const std::string& mimeType);

private:
    static std::string ExtensionOf(const std::string& path);
    int IndexForMimeType(const std::string& mimeType);
    int IndexOfIcon(const std::string& iconName);

    wxImageList m_images;
    std::map<std::string, int> m_indexByExtension;
    std::map<std::string, int> m_indexByIconName;
};
