/*
 * Turns a file name into an index in one shared image list, through two caches: extension to
 * index, then icon name to index. Both lookups by path consult the extension cache first and fill
 * it afterwards, so the first answer for an extension stands for later files with it, whichever
 * overload asked. Many extensions can share one image, since the second cache loads an icon by
 * name.
 */
#include "filelist/FileIcons.h"

#include <memory>

#include <wx/artprov.h>
#include <wx/filename.h>
#include <wx/mimetype.h>

namespace
{
constexpr int kIconSize = 16;
// A key of m_indexByIconName that cannot clash with a name built from a MIME type, since those
// always contain a '-'.
const char* const kGenericFile = "<generic>";
}

CFileIconList::CFileIconList() : m_images(kIconSize, kIconSize, true) {}

// "audio/mpeg" gives "audio-mpeg", then "audio-x-generic". Text with no slash, or with nothing
// before it, gives no names, which sends IndexForMimeType straight to the generic file icon.
std::vector<std::string> CFileIconList::IconNamesForMimeType(const std::string& mimeType)
{
    std::vector<std::string> names;
    const auto slash = mimeType.find('/');
    if (slash == std::string::npos || slash == 0)
        return names;
    std::string specific = mimeType;
    specific[slash] = '-';
    names.push_back(specific);
    names.push_back(mimeType.substr(0, slash) + "-x-generic");
    return names;
}

std::string CFileIconList::ExtensionOf(const std::string& path)
{
    return wxFileName(wxString::FromUTF8(path)).GetExt().Lower().utf8_string();
}

int CFileIconList::IconIndexFor(const std::string& path)
{
    const std::string extension = ExtensionOf(path);
    if (auto found = m_indexByExtension.find(extension); found != m_indexByExtension.end())
        return found->second;

    wxString mimeType;
    if (!extension.empty() && wxTheMimeTypesManager != nullptr)
    {
        // The lookup hands over ownership of its result, and gives null for an unknown extension.
        std::unique_ptr<wxFileType> type(
            wxTheMimeTypesManager->GetFileTypeFromExtension(wxString::FromUTF8(extension)));
        if (!type || !type->GetMimeType(&mimeType))
            mimeType.clear();
    }
    const int index = IndexForMimeType(mimeType.Lower().utf8_string());
    m_indexByExtension[extension] = index;
    return index;
}

int CFileIconList::IconIndexFor(const std::string& path, const std::string& mimeType)
{
    const std::string extension = ExtensionOf(path);
    if (auto found = m_indexByExtension.find(extension); found != m_indexByExtension.end())
        return found->second;
    // Files without an extension share the cache entry "", so the type of one must not choose the
    // icon of them all.
    const int index = IndexForMimeType(extension.empty() ? std::string() : mimeType);
    m_indexByExtension[extension] = index;
    return index;
}

int CFileIconList::IndexForMimeType(const std::string& mimeType)
{
    for (const std::string& name : IconNamesForMimeType(mimeType))
    {
        const int index = IndexOfIcon(name);
        if (index >= 0)
            return index;
    }
    return IndexOfIcon(kGenericFile);
}

int CFileIconList::IndexOfIcon(const std::string& iconName)
{
    if (auto found = m_indexByIconName.find(iconName); found != m_indexByIconName.end())
        return found->second;

    // The GTK art provider takes icon-theme names as art ids.
    const wxArtID id = iconName == kGenericFile ? wxART_NORMAL_FILE : wxArtID(wxString::FromUTF8(iconName));
    wxBitmap bitmap = wxArtProvider::GetBitmap(id, wxART_LIST, wxSize(kIconSize, kIconSize));
    int index = -1;
    if (bitmap.IsOk())
    {
        // The provider may return another size than the one asked for, but the list holds images
        // of one size.
        if (bitmap.GetWidth() != kIconSize || bitmap.GetHeight() != kIconSize)
        {
            wxImage image = bitmap.ConvertToImage();
            image.Rescale(kIconSize, kIconSize, wxIMAGE_QUALITY_HIGH);
            bitmap = wxBitmap(image);
        }
        index = m_images.Add(bitmap);
    }
    // A failed load is kept as -1 too, so a missing icon is not searched for again.
    m_indexByIconName[iconName] = index;
    return index;
}
