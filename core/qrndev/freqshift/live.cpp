// The shared maps and lists of a converter.
#include "qrndev/freqshift/live.h"

#include "support/errors.h"
#include "support/pytext.h"

namespace quelvor::freqshift {

// Recurses through plain(): a live map or list becomes a plain copy whose items are passed here
// again, a value that is no object comes back as is, and any other object is resolved.
Value plainValue(const Value& v) {
    if (!v.isObject()) return v;
    if (auto m = std::dynamic_pointer_cast<LiveMap>(v.asObject())) return m->plain();
    if (auto l = std::dynamic_pointer_cast<LiveList>(v.asObject())) return l->plain();
    return v.resolved();
}

const Value& LiveMap::at(std::string_view key) const {
    const Value* v = find(key);
    if (!v) throw KeyError(support::strRepr(key));
    return *v;
}

std::shared_ptr<LiveMap> LiveMap::mapAt(std::string_view key) const {
    const Value& v = at(key);
    if (v.isObject())
        if (auto m = std::dynamic_pointer_cast<LiveMap>(v.asObject())) return m;
    // Reached both for an entry that is no object and for an object of another kind, such as a
    // LiveList; the message names the entry's own type.
    throw TypeError("the entry " + support::strRepr(key) + " is not a map but " + v.typeName());
}

std::string LiveMap::repr() const {
    return support::repr(Value(items_));
}

Value LiveMap::plain() const {
    Map out;
    for (const auto& item : items_.items) out.set(item.key, plainValue(item.value));
    return Value(std::move(out));
}

std::string LiveList::repr() const {
    return support::repr(Value(items_));
}

Value LiveList::plain() const {
    List out;
    out.reserve(items_.size());
    // Each item goes through plainValue, so nested live maps and lists come out as plain copies as
    // well.
    for (const Value& v : items_) out.push_back(plainValue(v));
    return Value(std::move(out));
}

}  // namespace quelvor::freqshift
