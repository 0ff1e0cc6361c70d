#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// A per-user store of named, typed values, kept in one small text file.
//
// Each value keeps its type: a signed 32-bit number, a text, or an expandable
// text (a text whose environment references, such as "$HOME/Music", belong to
// the text and are never expanded by the store). A value asked for with
// another type than the one it was stored with reads as absent.
//
// A SettingsStore object is a snapshot of the file: Read() takes the file's
// values in, Write() replaces the file with the snapshot's values. Objects
// share nothing, so any number of them may be used on different threads at
// once. Write() is atomic (a temporary file in the same folder, flushed to
// disk, then renamed over the old file): a crash leaves the old file or the
// new one, never a mixture.
//
// The file format, for whoever opens it in an editor:
//   kestrune-settings 1
//   <name> number <decimal>
//   <name> text <characters>
//   <name> expandable-text <characters>
// one value per line, every line ending in a newline. In names and texts, a
// backslash, a control character and (in names) a space are written as
// "\\" or "\xHH"; every other byte stands for itself, so texts of any length
// and any UTF-8 characters are kept as they are.
namespace store
{
enum class ValueType
{
    Number,
    Text,
    ExpandableText,
};

// The outcome of reading a settings file.
enum class ReadResult
{
    Read,       // the file was read; the store holds its values
    Absent,     // there is no file; the store is empty
    Damaged,    // the file is not a settings file (the store is empty), or some of
                // its lines cannot be read (the store holds the others' values)
    Unreadable, // the file exists but cannot be read; the store is empty
};

class SettingsStore
{
public:
    // A store on the file at `path`, empty until Read().
    explicit SettingsStore(std::string path);

    // The per-user settings file: <config folder>/kestrune/settings, where
    // the config folder is $XDG_CONFIG_HOME, else ~/.config. Empty when
    // neither gives a folder.
    static std::string DefaultPath();

    const std::string& Path() const { return m_path; }

    // Replaces the snapshot with the file's values. Never writes, and never
    // changes the file, whatever it holds.
    ReadResult Read();

    // Writes the snapshot to the file, creating its folder when missing.
    // Returns false when the file could not be replaced; the file on disk is
    // then unchanged.
    bool Write() const;

    // Moves the file at the path aside to the same name with `suffix`
    // added, or, when an older one is there, with `suffix` and the next free
    // number (".damaged.2"), so that a file that could not be read is kept
    // when a new one is written, and so is every earlier one. The name it
    // now has, or nothing when it could not be moved.
    std::optional<std::string> SetAside(const std::string& suffix) const;

    // Typed reads: absent when the value is missing or has another type.
    std::optional<std::int32_t> GetNumber(const std::string& name) const;
    std::optional<std::string> GetText(const std::string& name) const;
    std::optional<std::string> GetExpandableText(const std::string& name) const;

    void SetNumber(const std::string& name, std::int32_t value);
    void SetText(const std::string& name, std::string value);
    void SetExpandableText(const std::string& name, std::string value);

    // Drops the value; nothing when there is none.
    void Remove(const std::string& name) { m_values.erase(name); }
    void Clear() { m_values.clear(); }
    bool Empty() const { return m_values.empty(); }

private:
    struct Value
    {
        ValueType type = ValueType::Text;
        std::int32_t number = 0;
        std::string text;
    };

    using Values = std::map<std::string, Value>;

    static std::string Format(const Values& values);
    // The values of every line that can be read; false when some line
    // cannot be (or, with no values, when it is no settings file at all).
    static bool Parse(const std::string& content, Values& values);
    static bool ParseLine(std::string_view line, std::string& name, Value& value);

    // The file that the path names: a link's target, so that writing replaces
    // the target and keeps the link.
    std::filesystem::path ResolvedPath() const;

    std::string m_path;
    Values m_values;
};
}
