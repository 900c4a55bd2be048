/*
 * Keeps named fields as one sorted vector that copies of a Fields share. A change never touches
 * the shared vector: it builds another one and then points items_ at it, so other holders keep
 * seeing the old values. Lookups return pointers into that storage, which stay valid only while
 * some Fields still holds it.
 */
#include "log/entry.hpp"

#include <algorithm>

namespace ostrel::log {

namespace {

// Needs `items` sorted by name, and keeps it so by inserting at the lower bound.
void put(std::vector<Fields::Item>& items, std::string name, Value value) {
    auto it = std::lower_bound(items.begin(), items.end(), name,
                               [](const Fields::Item& item, const std::string& n) { return item.first < n; });
    if (it != items.end() && it->first == name) {
        it->second = std::move(value);
    } else {
        items.insert(it, Fields::Item{std::move(name), std::move(value)});
    }
}

}  // namespace

Fields::Fields(std::initializer_list<Item> items) {
    std::vector<Item> sorted;
    for (const Item& item : items) put(sorted, item.first, item.second);
    items_ = std::make_shared<const std::vector<Item>>(std::move(sorted));
}

Fields::Fields(std::vector<Item> items) {
    // The sort must be stable, because the loop below lets the later of two equal names win. b=1,
    // a=2, b=3 sorts to a=2, b=1, b=3 and ends as a=2, b=3.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.first < b.first; });
    std::vector<Item> unique;
    unique.reserve(items.size());
    for (Item& item : items) {
        if (!unique.empty() && unique.back().first == item.first) {
            unique.back().second = std::move(item.second);
        } else {
            unique.push_back(std::move(item));
        }
    }
    items_ = std::make_shared<const std::vector<Item>>(std::move(unique));
}

void Fields::set(std::string name, Value value) {
    std::vector<Item> items(begin(), end());
    put(items, std::move(name), std::move(value));
    items_ = std::make_shared<const std::vector<Item>>(std::move(items));
}

void Fields::merge(const Fields& other) {
    if (empty()) {
        // Sharing the storage is enough here, as nobody can alter it.
        items_ = other.items_;
        return;
    }
    std::vector<Item> items(begin(), end());
    for (const Item& item : other) put(items, item.first, item.second);
    items_ = std::make_shared<const std::vector<Item>>(std::move(items));
}

const Value* Fields::find(std::string_view name) const {
    // Entries carry a handful of fields, and every line is looked at for several
    // names: a scan that rejects by length and by the first and last byte before
    // comparing the rest beats a search.
    if (name.empty()) {
        // The empty name is handled apart because front() and back() need at least one byte.
        for (const Item& item : *this)
            if (item.first.empty()) return &item.second;
        return nullptr;
    }
    const char first = name.front();
    const char last = name.back();
    for (const Item& item : *this) {
        const std::string& key = item.first;
        // The size test comes first, so a key reaching front() is as long as the name and thus not
        // empty.
        if (key.size() == name.size() && key.front() == first && key.back() == last && std::string_view(key) == name)
            return &item.second;
    }
    return nullptr;
}

const std::string* Fields::FindString(std::string_view name) const {
    const Value* v = find(name);
    return v != nullptr ? v->get_if<std::string>() : nullptr;
}

}  // namespace ostrel::log
