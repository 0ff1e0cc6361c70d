/*
 * Keeps named, typed values in memory and stores them as a text file, one escaped value per line
 * under a header line. Read replaces the values in memory with those of the file, the getters and
 * setters work on memory alone, and Write puts the whole set back by way of a temporary file and a
 * rename. Format and Parse are each other's counterpart, so a change to the line format has to be
 * made in both. Write and SetAside first follow links to the real file.
 */
#include "platform/store/SettingsStore.h"

#include "platform/fileio/FileIo.h"
#include "platform/shell/UserFolders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

namespace store
{
namespace
{
// Parse compares the whole first line with this, so a file with any other header yields no values.
constexpr char kHeader[] = "kestrune-settings 1";

// A settings file holds four short values; anything much larger is not ours,
// and reading it whole would only cost memory.
constexpr off_t kMaxFileSize = 16 * 1024 * 1024;

const char* TypeName(ValueType type)
{
    switch (type)
    {
    case ValueType::Number:
        return "number";
    case ValueType::Text:
        return "text";
    case ValueType::ExpandableText:
        return "expandable-text";
    }
    return "text";
}

std::optional<ValueType> TypeFromName(std::string_view name)
{
    if (name == "number")
        return ValueType::Number;
    if (name == "text")
        return ValueType::Text;
    if (name == "expandable-text")
        return ValueType::ExpandableText;
    return std::nullopt;
}

// Control characters are escaped so that a value stays on one line: a newline becomes \x0a. Names
// have their spaces escaped too, since ParseLine splits at spaces: "last dir" is written
// last\x20dir. Bytes from 0x80 up pass unchanged, which keeps UTF-8 readable.
void AppendEscaped(std::string& out, std::string_view text, bool escapeSpace)
{
    static constexpr char kHex[] = "0123456789abcdef";
    for (char c : text)
    {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\')
            out += "\\\\";
        else if (byte < 0x20 || byte == 0x7f || (escapeSpace && c == ' '))
        {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
        else
            out += c;
    }
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Undoes AppendEscaped. On failure, out may hold the part decoded so far, so the caller must not
// use it.
bool Unescape(std::string_view text, std::string& out)
{
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
    {
        char c = text[i];
        // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and be taken for a
        // control character; as unsigned it is 195.
        auto byte = static_cast<unsigned char>(c);
        // We write control characters escaped; a raw one (a carriage return
        // left by another editor, say) means the file is not as we wrote it.
        if (byte < 0x20 || byte == 0x7f)
            return false;
        if (c != '\\')
        {
            out += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\')
        {
            out += '\\';
            i += 1;
            continue;
        }
        // Both digits must be there: a text that ends in \x2 is refused. For \x20 the sum is 2 *
        // 16 + 0 = 32, a space.
        if (i + 3 < text.size() && text[i + 1] == 'x')
        {
            int high = HexDigit(text[i + 2]);
            int low = HexDigit(text[i + 3]);
            if (high < 0 || low < 0)
                return false;
            out += static_cast<char>(high * 16 + low);
            i += 3;
            continue;
        }
        return false;
    }
    return true;
}

// Reads a whole regular file. Never blocks on a pipe or device that someone
// put in the settings file's place.
ReadResult ReadFile(const std::string& path, std::string& content)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A missing file or folder is the normal state before the first Write. Other errors, such as a
    // lack of permission, mean that a file may well be there.
    if (fd < 0)
        return (errno == ENOENT || errno == ENOTDIR) ? ReadResult::Absent : ReadResult::Unreadable;

    ReadResult result = ReadResult::Read;
    struct stat info
    {
    };
    // Asks about the open descriptor, not the path, so the file checked is the one read even if
    // the path is replaced meanwhile.
    if (fstat(fd, &info) != 0)
        result = ReadResult::Unreadable;
    else if (!S_ISREG(info.st_mode) || info.st_size > kMaxFileSize)
        result = ReadResult::Damaged;
    else
    {
        content.clear();
        char buffer[8192];
        for (;;)
        {
            ssize_t got = read(fd, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
            {
                result = ReadResult::Unreadable;
                break;
            }
            if (got == 0)
                break;
            content.append(buffer, static_cast<std::size_t>(got));
            // Checked again because the file may grow after fstat gave its size.
            if (content.size() > static_cast<std::size_t>(kMaxFileSize))
            {
                result = ReadResult::Damaged;
                break;
            }
        }
    }
    close(fd);
    return result;
}
}

SettingsStore::SettingsStore(std::string path) : m_path(std::move(path)) {}

std::string SettingsStore::DefaultPath()
{
    std::string config = shell::ConfigFolder();
    if (config.empty())
        return {};
    return (std::filesystem::path(config) / "kestrune" / "settings").string();
}

std::string SettingsStore::Format(const Values& values)
{
    std::string out = kHeader;
    out += '\n';
    for (const auto& [name, value] : values)
    {
        AppendEscaped(out, name, true);
        out += ' ';
        out += TypeName(value.type);
        out += ' ';
        if (value.type == ValueType::Number)
            out += std::to_string(value.number);
        else
            AppendEscaped(out, value.text, false);
        out += '\n';
    }
    return out;
}

// Splits "name type payload" at the first two spaces; later spaces belong to the payload. The
// second space is required even before an empty text, and Format writes it there. On false, name
// and value may be partly filled.
bool SettingsStore::ParseLine(std::string_view line, std::string& name, Value& value)
{
    const std::size_t nameEnd = line.find(' ');
    if (nameEnd == std::string_view::npos || nameEnd == 0)
        return false;
    const std::size_t typeEnd = line.find(' ', nameEnd + 1);
    if (typeEnd == std::string_view::npos)
        return false;
    const auto type = TypeFromName(line.substr(nameEnd + 1, typeEnd - nameEnd - 1));
    if (!type || !Unescape(line.substr(0, nameEnd), name))
        return false;
    const std::string_view payload = line.substr(typeEnd + 1);
    value.type = *type;
    if (*type != ValueType::Number)
        return Unescape(payload, value.text);
    const char* begin = payload.data();
    const char* stop = begin + payload.size();
    // The whole payload must be a number that fits: "12x" stops at the x, short of the end, and
    // too large a number sets ec.
    const auto [ptr, ec] = std::from_chars(begin, stop, value.number);
    return ec == std::errc() && ptr == stop && !payload.empty();
}

// False does not mean that values is empty: lines that were read before or after a bad one stay in
// it.
bool SettingsStore::Parse(const std::string& content, Values& values)
{
    values.clear();
    std::string_view rest = content;
    const std::size_t headerEnd = rest.find('\n');
    if (headerEnd == std::string_view::npos || rest.substr(0, headerEnd) != kHeader)
        return false;
    rest.remove_prefix(headerEnd + 1);

    bool whole = true;
    // Names already struck out. Without this set, a third line of the same name would find the
    // place free again and be accepted.
    std::set<std::string> repeated;
    while (!rest.empty())
    {
        const std::size_t end = rest.find('\n');
        // Every line ends in a newline; a last line without one was cut
        // short.
        if (end == std::string_view::npos)
            return false;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);

        std::string name;
        Value value;
        if (!ParseLine(line, name, value))
        {
            whole = false;
            continue;
        }
        // One name, one value: a file that says otherwise was not written
        // by us, and guessing which line wins could pick the wrong one, so
        // neither does.
        if (repeated.count(name) || !values.emplace(name, std::move(value)).second)
        {
            values.erase(name);
            repeated.insert(std::move(name));
            whole = false;
        }
    }
    return whole;
}

ReadResult SettingsStore::Read()
{
    // Cleared first, so that a file that is absent or unreadable does not leave the values of an
    // earlier Read behind.
    m_values.clear();
    if (m_path.empty())
        return ReadResult::Absent;

    std::string content;
    ReadResult result = ReadFile(m_path, content);
    if (result != ReadResult::Read)
        return result;

    // A line that cannot be read costs only its own value.
    const bool whole = Parse(content, m_values);
    return whole ? ReadResult::Read : ReadResult::Damaged;
}

bool SettingsStore::Write() const
{
    if (m_path.empty())
        return false;

    // Renaming onto a link would replace the link itself; with the resolved path the link stays
    // and its target is renewed.
    const std::filesystem::path target = ResolvedPath();
    std::filesystem::path folder = target.parent_path();
    std::error_code ec;
    if (!folder.empty())
    {
        std::filesystem::create_directories(folder, ec);
        if (ec)
            return false;
    }

    // The temporary file lives beside the target, so the rename stays in one
    // file system and replaces the old file in one step.
    std::string temp = (folder.empty() ? std::filesystem::path(".") : folder).string() + "/.settings-XXXXXX";
    // mkostemp fills in the X's of temp in place, so from here on temp names the file actually
    // created.
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;

    const std::string content = Format(m_values);
    // The data must be on disk before the rename, or a crash could leave the settings name on an
    // incomplete file.
    bool ok = fileio::WriteAll(fd, content.data(), content.size()) && fsync(fd) == 0;
    // close can report a write error that had not shown before, so it counts as a failure too.
    if (close(fd) != 0)
        ok = false;
    if (ok && rename(temp.c_str(), target.c_str()) != 0)
        ok = false;
    if (!ok)
    {
        // The old settings file has not been touched at this point; just the temporary one is
        // removed.
        unlink(temp.c_str());
        return false;
    }

    // Make the rename itself survive a crash.
    int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened or synced does not fail the call, because the new file is
    // already in place.
    if (dirFd >= 0)
    {
        fsync(dirFd);
        close(dirFd);
    }
    return true;
}

std::filesystem::path SettingsStore::ResolvedPath() const
{
    // Followed link by link, so that a link to a file not there yet names
    // where the file is to be; a loop of links ends with the path itself.
    std::filesystem::path path(m_path);
    for (int hops = 0; hops < 40; ++hops)
    {
        std::error_code ec;
        if (!std::filesystem::is_symlink(path, ec))
            return path;
        const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
        if (ec)
            return path;
        // A relative target counts from the link's own folder: /a/b/settings pointing to ../c/s
        // gives /a/b/../c/s.
        path = target.is_absolute() ? target : path.parent_path() / target;
    }
    return m_path;
}

std::optional<std::string> SettingsStore::SetAside(const std::string& suffix) const
{
    if (m_path.empty())
        return std::nullopt;
    // An earlier file set aside stays: this one takes the next free number
    // ("settings.damaged", "settings.damaged.2", ...).
    const std::filesystem::path target = ResolvedPath();
    for (int number = 1; number <= 1000; ++number)
    {
        std::filesystem::path aside = target;
        aside += suffix;
        if (number > 1)
            aside += "." + std::to_string(number);
        // RENAME_NOREPLACE makes the test for an existing file and the rename a single step, so a
        // file that appears in between is not overwritten.
        if (renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0)
            return aside.string();
        // A taken name is the one reason to try the next number; any other error, such as no file
        // to move, would only repeat.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int32_t> SettingsStore::GetNumber(const std::string& name) const
{
    auto it = m_values.find(name);
    // A value stored under another type counts as not set; nothing is converted.
    if (it == m_values.end() || it->second.type != ValueType::Number)
        return std::nullopt;
    return it->second.number;
}

std::optional<std::string> SettingsStore::GetText(const std::string& name) const
{
    auto it = m_values.find(name);
    if (it == m_values.end() || it->second.type != ValueType::Text)
        return std::nullopt;
    return it->second.text;
}

std::optional<std::string> SettingsStore::GetExpandableText(const std::string& name) const
{
    auto it = m_values.find(name);
    if (it == m_values.end() || it->second.type != ValueType::ExpandableText)
        return std::nullopt;
    return it->second.text;
}

void SettingsStore::SetNumber(const std::string& name, std::int32_t value)
{
    // Creates the entry or reuses the old one, whatever its type, so the field that the new type
    // does not use is reset as well.
    Value& v = m_values[name];
    v.type = ValueType::Number;
    v.number = value;
    v.text.clear();
}

void SettingsStore::SetText(const std::string& name, std::string value)
{
    Value& v = m_values[name];
    v.type = ValueType::Text;
    v.number = 0;
    v.text = std::move(value);
}

void SettingsStore::SetExpandableText(const std::string& name, std::string value)
{
    Value& v = m_values[name];
    v.type = ValueType::ExpandableText;
    v.number = 0;
    v.text = std::move(value);
}
}
