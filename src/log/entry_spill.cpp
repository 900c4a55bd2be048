/*
 * Holds log entries back until Drain passes them to a callback. Push keeps entries in memory while
 * their estimated cost fits the budget, then writes them as binary records to a temporary file,
 * and turns to a second list in memory when the file cannot take them. encode and decode must
 * agree on the order and width of every part, since a record carries no names for them. Drain
 * resets the state, so that Push can start over afterwards. Nothing here locks, so calls on one
 * object must not overlap.
 */
#include "log/entry_spill.hpp"

#include <cstdint>
#include <cstring>
#include <optional>

namespace ostrel::log {

namespace {

// Records: a length, then level, time, zone, message and fields, each value with
// the index of its kind first. Written and read back by this process only.
void putBytes(std::string& out, const void* data, size_t size) { out.append(static_cast<const char*>(data), size); }

void putSize(std::string& out, uint64_t n) { putBytes(out, &n, sizeof n); }

void putText(std::string& out, std::string_view text) {
    putSize(out, text.size());
    out.append(text);
}

// The reader below numbers the kinds in the order the variant lists them.
static_assert(std::variant_size_v<Value::Variant> == 12);

// Writes the variant's index as one byte, then the payload; lists and maps put their element count
// first and recurse where elements are values themselves. A new kind needs a branch here, a case
// in ReadValue and a new count in the assertion above.
void putValue(std::string& out, const Value& value) {
    out += static_cast<char>(value.v.index());
    std::visit(
        [&out](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
            } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, uint64_t> ||
                                 std::is_same_v<T, double>) {
                putBytes(out, &v, sizeof v);
            } else if constexpr (std::is_same_v<T, bool>) {
                out += static_cast<char>(v ? 1 : 0);
            } else if constexpr (std::is_same_v<T, std::string>) {
                putText(out, v);
            } else if constexpr (std::is_same_v<T, std::vector<bool>>) {
                // vector<bool> packs its elements and hands out proxies, so it cannot share the
                // branch that copies element bytes; each flag takes one byte here.
                putSize(out, v.size());
                for (bool b : v) out += static_cast<char>(b ? 1 : 0);
            } else if constexpr (std::is_same_v<T, ValueMap>) {
                putSize(out, v.size());
                for (const auto& [name, member] : v) {
                    putText(out, name);
                    putValue(out, member);
                }
            } else {
                putSize(out, v.size());
                for (const auto& element : v) {
                    if constexpr (std::is_same_v<T, std::vector<std::string>>) {
                        putText(out, element);
                    } else if constexpr (std::is_same_v<T, ValueList>) {
                        putValue(out, element);
                    } else {
                        putBytes(out, &element, sizeof element);
                    }
                }
            }
        },
        value.v);
}

// A cursor over one record without its leading length. ReadFixed checks no bounds, so the data
// must be exactly what encode wrote, read in the same order.
class Reader {
public:
    explicit Reader(std::string_view data) : data_(data) {}

    template <typename T>
    T ReadFixed() {
        // Values lie in the record without alignment, so they are copied out rather than read
        // through a cast pointer.
        T t{};
        std::memcpy(&t, data_.data() + at_, sizeof t);
        at_ += sizeof t;
        return t;
    }
    std::string ReadText() {
        const auto n = ReadFixed<uint64_t>();
        std::string s(data_.substr(at_, n));
        at_ += n;
        return s;
    }
    Value ReadValue() {
        const auto kind = static_cast<unsigned char>(data_[at_++]);
        switch (kind) {
            case 0: return Value();
            case 1: return Value(ReadFixed<int64_t>());
            case 2: return Value(ReadFixed<uint64_t>());
            case 3: return Value(ReadFixed<double>());
            case 4: return Value(data_[at_++] != 0);
            case 5: return Value(ReadText());
            case 6: return Value(list<int64_t>([this] { return ReadFixed<int64_t>(); }));
            case 7: return Value(list<bool>([this] { return data_[at_++] != 0; }));
            case 8: return Value(list<std::string>([this] { return ReadText(); }));
            case 9: return Value(list<float>([this] { return ReadFixed<float>(); }));
            case 10: return Value(list<Value>([this] { return ReadValue(); }));
            // Index 11, the last of the twelve kinds, is the map.
            default: {
                ValueMap map;
                const auto n = ReadFixed<uint64_t>();
                for (uint64_t i = 0; i < n; ++i) {
                    // The name is read in a statement of its own: as two arguments of one call,
                    // name and value could be read in either order.
                    std::string name = ReadText();
                    map.emplace(std::move(name), ReadValue());
                }
                return Value(std::move(map));
            }
        }
    }

private:
    // `read` takes one element and moves the cursor, so the caller decides how elements are
    // stored.
    template <typename T, typename Read>
    std::vector<T> list(Read read) {
        std::vector<T> out;
        const auto n = ReadFixed<uint64_t>();
        out.reserve(n);
        for (uint64_t i = 0; i < n; ++i) out.push_back(read());
        return out;
    }

    std::string_view data_;
    size_t at_ = 0;
};

void encode(const Entry& entry, std::string& out) {
    out.clear();
    // Reserves the eight bytes so that the length can be written in place once the size is known.
    putSize(out, 0);  // the length, filled in below
    out += static_cast<char>(entry.level);
    const WideNanoCount nanos = entry.time.at.time_since_epoch().count();
    putBytes(out, &nanos, sizeof nanos);
    out += static_cast<char>(entry.time.zone ? 1 : 0);
    if (entry.time.zone) {
        const int offset = entry.time.zone->offset_seconds;
        putBytes(out, &offset, sizeof offset);
        putText(out, entry.time.zone->abbreviation);
    }
    putText(out, entry.message);
    putSize(out, entry.fields.size());
    for (const auto& [name, value] : entry.fields) {
        putText(out, name);
        putValue(out, value);
    }
    // The length leaves itself out. With message "hi", no zone and no fields, the body is 1 + 16 +
    // 1 + 8 + 2 + 8 = 36 bytes and the record in the file 44.
    const uint64_t length = out.size() - sizeof(uint64_t);
    std::memcpy(out.data(), &length, sizeof length);
}

Entry decode(std::string_view record) {
    Reader in(record);
    Entry entry;
    entry.level = static_cast<Level>(in.ReadFixed<unsigned char>());
    entry.time.at = TimePoint(TimePoint::duration(in.ReadFixed<WideNanoCount>()));
    if (in.ReadFixed<unsigned char>() != 0) {
        // Read before the abbreviation, in the order encode wrote them.
        const int offset = in.ReadFixed<int>();
        entry.time.zone = Zone{offset, in.ReadText()};
    }
    entry.message = in.ReadText();
    const auto n = in.ReadFixed<uint64_t>();
    std::vector<Fields::Item> items;
    items.reserve(n);
    for (uint64_t i = 0; i < n; ++i) {
        std::string name = in.ReadText();
        items.emplace_back(std::move(name), in.ReadValue());
    }
    entry.fields = Fields(std::move(items));
    return entry;
}

// Estimates the memory of a value, going down into lists and maps. A map holding only "a" with the
// text "xyz" counts sizeof(Value) for itself, 1 for the name, 3 + sizeof(Value) for the text and
// 64 for the node.
size_t weight(const Value& value) {
    if (const auto* s = value.get_if<std::string>()) return s->size() + sizeof(Value);
    if (const auto* list = value.get_if<ValueList>()) {
        size_t total = sizeof(Value);
        for (const Value& v : *list) total += weight(v);
        return total;
    }
    if (const auto* map = value.get_if<ValueMap>()) {
        size_t total = sizeof(Value);
        for (const auto& [name, v] : *map) total += name.size() + weight(v) + 64;
        return total;
    }
    if (const auto* strings = value.get_if<std::vector<std::string>>()) {
        size_t total = sizeof(Value);
        for (const auto& s : *strings) total += s.size() + sizeof(std::string);
        return total;
    }
    // A flat figure for the kinds not matched above.
    return sizeof(Value) + 64;
}

// What an entry costs in memory: its texts and a share of its fields (shared
// storage is counted once per entry, an upper bound).
size_t weight(const Entry& entry) {
    size_t total = sizeof(Entry) + entry.message.size();
    for (const auto& [name, value] : entry.fields) total += name.size() + weight(value);
    return total;
}

}  // namespace

// Closing a tmpfile stream also removes the file; entries not drained by then are dropped.
EntrySpill::~EntrySpill() {
    if (file_ != nullptr) std::fclose(file_);
}

void EntrySpill::Push(const Entry& entry) {
    // An entry that fills the budget exactly still stays in memory. With the default of 4194304
    // bytes and 4194000 held, a cost of 304 is kept and one of 305 goes to the file.
    const size_t cost = weight(entry);
    // Once entries go to the file, all later ones do too: the order is kept.
    if (spilled_ == 0 && held_ + cost <= budget_) {
        memory_.push_back(entry);
        held_ += cost;
        return;
    }
    // No temporary file to be had: memory is the only place left.
    if (!spill(entry)) tail_.push_back(entry);
}

// Returns false when the entry is not in the file, and the caller must then keep it. After one
// failure broken_ turns later entries away until Drain clears it.
bool EntrySpill::spill(const Entry& entry) {
    if (broken_) return false;
    if (file_ == nullptr) {
        file_ = std::tmpfile();  // unlinked: gone with the process whatever happens
        if (file_ == nullptr) {
            broken_ = true;
            return false;
        }
    }
    encode(entry, record_);
    if (std::fwrite(record_.data(), 1, record_.size(), file_) != record_.size()) {
        broken_ = true;  // later records would follow a torn one
        return false;
    }
    // Counted only once fwrite took the whole record, so Drain never tries to read a torn one.
    ++spilled_;
    return true;
}

void EntrySpill::Drain(const std::function<void(const Entry&)>& write) {
    for (const Entry& entry : memory_) write(entry);
    // Swapping with an empty vector gives the memory back; clear() would keep the capacity.
    std::vector<Entry>().swap(memory_);
    held_ = 0;
    // A stream that was just written must be flushed or repositioned before it is read, and
    // reading has to start at the first record.
    if (file_ != nullptr && spilled_ != 0 && std::fflush(file_) == 0 && std::fseek(file_, 0, SEEK_SET) == 0) {
        std::string record;
        for (size_t i = 0; i < spilled_; ++i) {
            uint64_t length = 0;
            if (std::fread(&length, sizeof length, 1, file_) != 1) break;
            // The length read just before sizes the buffer, which then holds the body alone, as
            // decode expects.
            record.resize(length);
            if (std::fread(record.data(), 1, length, file_) != length) break;
            write(decode(record));
        }
    }
    if (file_ != nullptr) {
        // Dropping the file here makes the next spill open an empty one, so old records cannot
        // come up again.
        std::fclose(file_);
        file_ = nullptr;
    }
    spilled_ = 0;
    // Gives the temporary file another try in the next round.
    broken_ = false;
    for (const Entry& entry : tail_) write(entry);
    std::vector<Entry>().swap(tail_);
}

}  // namespace ostrel::log
