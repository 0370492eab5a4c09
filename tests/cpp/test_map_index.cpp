// The look-up index of a growing map gives what Map::set gives: the same items in the same order,
// for text keys, keys of other kinds (1, 1.0 and True are one key) and objects that stand for a
// text, on maps that held items before the index first saw them.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "support/map_index.h"
#include "support/pytext.h"
#include "support/value.h"
#include "text_object.h"

namespace quelvor {
namespace {

using support::Map;
using support::MapIndex;
using support::Value;

using fakes::TextObject;

// An object that stands for nothing but itself.
class Opaque : public support::Object {
public:
    std::string typeName() const override { return "Opaque"; }
};

// Items compared by their keys' kinds and reprs and their values.
void expectSameItems(const Map& got, const Map& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got.items[i].key.kind(), want.items[i].key.kind()) << "item " << i;
        EXPECT_EQ(support::repr(got.items[i].key), support::repr(want.items[i].key))
            << "item " << i;
        EXPECT_EQ(got.items[i].value, want.items[i].value) << "item " << i;
    }
}

// A key from a small pool of each kind, so that keys repeat and meet keys of other kinds.
Value randomKey(std::mt19937& rng, const std::vector<std::shared_ptr<support::Object>>& opaque) {
    const int n = static_cast<int>(rng() % 40);
    switch (rng() % 7) {
        case 0:
        case 1:
        case 2:
            return Value(std::to_string(n));
        case 3:
            return Value(std::int64_t{n % 5});
        case 4:
            return rng() % 2 ? Value(static_cast<double>(n % 5)) : Value(n % 2 == 1);
        case 5:
            return Value(std::make_shared<TextObject>(std::to_string(n)));
        default:
            return Value(opaque[rng() % opaque.size()]);
    }
}

TEST(MapIndex, GivesWhatMapSetGivesOnRandomKeys) {
    std::vector<std::shared_ptr<support::Object>> opaque;
    for (int i = 0; i < 3; ++i) opaque.push_back(std::make_shared<Opaque>());
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 rng(seed);
        Map plain;
        // Items the index has not seen: up to twice the size at which it starts indexing.
        const std::size_t before = rng() % (2 * MapIndex::kIndexFrom);
        for (std::size_t i = 0; i < before; ++i)
            plain.set(randomKey(rng, opaque), Value(static_cast<std::int64_t>(i)));
        Map indexed = plain;
        MapIndex index;
        for (std::int64_t i = 0; i < 400; ++i) {
            Value key = randomKey(rng, opaque);
            plain.set(key, Value(i));
            index.set(indexed, key, Value(i));
        }
        SCOPED_TRACE("seed " + std::to_string(seed));
        expectSameItems(indexed, plain);
    }
}

TEST(MapIndex, FindGivesWhatMapFindGivesOnRandomKeys) {
    std::vector<std::shared_ptr<support::Object>> opaque;
    for (int i = 0; i < 3; ++i) opaque.push_back(std::make_shared<Opaque>());
    for (unsigned seed = 1; seed <= 40; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 rng(seed);
        // Maps on both sides of the size at which the index starts, filled with Map::set (the
        // index sees them first at a look-up) or through the index.
        Map m;
        MapIndex filled;
        MapIndex fresh;
        const bool throughIndex = rng() % 2;
        const std::size_t n = rng() % (4 * MapIndex::kIndexFrom);
        for (std::size_t i = 0; i < n; ++i) {
            Value key = randomKey(rng, opaque);
            if (throughIndex)
                filled.set(m, key, Value(static_cast<std::int64_t>(i)));
            else
                m.set(key, Value(static_cast<std::int64_t>(i)));
        }
        MapIndex& index = throughIndex ? filled : fresh;
        for (int i = 0; i < 200; ++i) {
            const Value key = randomKey(rng, opaque);
            EXPECT_EQ(index.find(m, key), m.find(key)) << support::repr(key);
        }
    }
}

TEST(MapIndex, ATextFindsAnEarlierObjectStandingForIt) {
    // Items pushed as a conversion pushes them: an object standing for "k" before the text "k".
    Map plain;
    for (int i = 0; i < 20; ++i) plain.items.push_back({Value("t" + std::to_string(i)), Value(i)});
    plain.items.push_back({Value(std::make_shared<TextObject>("k")), Value("object")});
    plain.items.push_back({Value("k"), Value("text")});
    Map indexed = plain;
    MapIndex index;
    plain.set(Value("k"), Value("new"));
    index.set(indexed, Value("k"), Value("new"));
    expectSameItems(indexed, plain);
    EXPECT_EQ(indexed.items[20].value, Value("new"));
    EXPECT_EQ(indexed.items[21].value, Value("text"));
}

TEST(MapIndex, ResetForgetsPositionsOfAMapChangedMeanwhile) {
    Map m;
    MapIndex index;
    for (int i = 0; i < 40; ++i) index.set(m, Value("k" + std::to_string(i)), Value(i));
    m.items.erase(m.items.begin());  // changed behind the index
    index.reset();
    index.set(m, Value("k39"), Value("last"));
    index.set(m, Value("k0"), Value("again"));
    ASSERT_EQ(m.size(), 40u);
    EXPECT_EQ(m.items[38].value, Value("last"));
    EXPECT_EQ(m.items[39].key, Value("k0"));
}

}  // namespace
}  // namespace quelvor
