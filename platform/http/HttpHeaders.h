#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The header fields of one HTTP message, in the order they arrived or were
// set. Names compare without regard to case, as HTTP requires; values are kept
// as they are (surrounding blanks removed by the parser).
class HttpHeaders
{
public:
    using Field = std::pair<std::string, std::string>;

    // Appends a field; an earlier field of the same name stays.
    void add (std::string name, std::string value);

    // Replaces every field of this name by one field (appended when absent).
    void set (const std::string& name, std::string value);

    void remove (std::string_view name);

    // The first field of this name, or nullptr.
    const std::string* find (std::string_view name) const;

    // The first field of this name, or the fallback.
    std::string get (std::string_view name, const std::string& fallback = {}) const;

    bool contains (std::string_view name) const { return find (name) != nullptr; }

    // Every value of this name, in order.
    std::vector<std::string> getAll (std::string_view name) const;

    const std::vector<Field>& getFields() const { return fields; }
    std::size_t size() const { return fields.size(); }
    bool empty() const { return fields.empty(); }

    static bool namesMatch (std::string_view a, std::string_view b);

private:
    std::vector<Field> fields;
};
