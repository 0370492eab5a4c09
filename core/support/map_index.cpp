// The look-up index of a growing Map (see map_index.h).
#include "support/map_index.h"

namespace quelvor::support {

void MapIndex::Positions::add(const Map& map, std::size_t at) {
    const Value& key = map.items[at].key;
    if (key.isText())
        texts.emplace(key.asText(), at);  // an earlier item of the same text stays first
    else if (key.isObject())
        objects.push_back(at);
}

std::size_t MapIndex::Positions::find(const Map& map, const Value& key) const {
    // Any other key may equal items of any kind (numbers across int, float and bool): the scan.
    if (!key.isText()) {
        for (std::size_t i = 0; i < map.size(); ++i)
            if (map.items[i].key == key) return i;
        return map.size();
    }
    const auto hit = texts.find(key.asText());
    const std::size_t text = hit == texts.end() ? map.size() : hit->second;
    // An object key placed before the text's item may stand for the same text.
    for (std::size_t at : objects) {
        if (at >= text) break;
        if (map.items[at].key == key) return at;
    }
    return text;
}

MapIndex::Positions& MapIndex::positionsOf(const Map& map) {
    if (!positions_) {
        positions_ = std::make_unique<Positions>();
        positions_->texts.reserve(map.size() * 2);
        for (std::size_t i = 0; i < map.size(); ++i) positions_->add(map, i);
    }
    return *positions_;
}

const Value* MapIndex::find(const Map& map, const Value& key) {
    if (!positions_ && map.size() < kIndexFrom) return map.find(key);
    const std::size_t at = positionsOf(map).find(map, key);
    return at < map.size() ? &map.items[at].value : nullptr;
}

void MapIndex::set(Map& map, Value key, Value value) {
    if (!positions_ && map.size() < kIndexFrom) {
        map.set(std::move(key), std::move(value));
        return;
    }
    const std::size_t at = positionsOf(map).find(map, key);
    if (at < map.size()) {
        map.items[at].value = std::move(value);
        return;
    }
    map.items.push_back(MapItem{std::move(key), std::move(value)});
    positions_->add(map, map.size() - 1);
}

}  // namespace quelvor::support
