// The address tables of the search for objects not built: a search's table of walked containers
// answers "new" once per address and search, starts empty for each search whatever the last one
// left, keeps its slots from search to search up to its bound and gives back what is beyond it;
// the set of known objects agrees with a reference set through inserts and erases in any order.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <unordered_set>
#include <vector>

#include "../../bindings/support/address_table.h"

namespace quelvor {
namespace {

using bindings::AddressSet;
using bindings::WalkedTable;

// Distinct addresses spaced as objects are (16 bytes apart), from a base of the search's own.
std::vector<const void*> addresses(std::size_t n, std::uintptr_t base) {
    std::vector<const void*> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(reinterpret_cast<const void*>(base + 16 * i));
    return out;
}

// One search over the addresses, each given twice: new the first time only.
void searchTwice(WalkedTable& t, const std::vector<const void*>& given) {
    t.begin();
    for (const void* p : given) ASSERT_TRUE(t.insert(p)) << p;
    for (const void* p : given) ASSERT_FALSE(t.insert(p)) << p;
    t.end();
}

class WalkedSearch : public ::testing::TestWithParam<std::size_t> {};

TEST_P(WalkedSearch, EachAddressIsNewOncePerSearchAndEverySearchStartsEmpty) {
    WalkedTable t;
    const auto first = addresses(GetParam(), 0x10000);
    searchTwice(t, first);
    // The next search: what the last one walked is new again, beside addresses of its own.
    auto second = addresses(GetParam(), 0x10000 + 8);
    second.insert(second.end(), first.begin(), first.end());
    searchTwice(t, second);
    // A small search after a large one.
    searchTwice(t, addresses(3, 0x10000));
}

// Within the slots of a first search, past them (growing in place), past the bound kept.
INSTANTIATE_TEST_SUITE_P(Sizes, WalkedSearch, ::testing::Values(1, 31, 33, 5000, 70000, 200000));

TEST(WalkedTable, KeepsItsSlotsUpToTheBoundAndGivesBackWhatIsBeyond) {
    WalkedTable t;
    EXPECT_EQ(t.capacity(), 0u);
    searchTwice(t, addresses(100000, 0x20000));
    const std::size_t kept = t.capacity();
    EXPECT_GE(kept, 2u * 100000);
    // Searches of any size within it allocate nothing more, and keep it.
    for (std::size_t n : {1, 50, 100000, 7}) {
        searchTwice(t, addresses(n, 0x30000 + n * 8));
        EXPECT_EQ(t.capacity(), kept) << n;
    }
    // One that needed more than the bound: given back at its end.
    searchTwice(t, addresses(400000, 0x40000));
    EXPECT_EQ(t.capacity(), 0u);
    searchTwice(t, addresses(10, 0x40000));
}

TEST(AddressSet, AgreesWithAReferenceSetThroughInsertsAndErasesInAnyOrder) {
    AddressSet set;
    std::unordered_set<const void*> reference;
    std::mt19937_64 rng(7);
    // Few distinct addresses, so that runs of probing collide, grow and shrink.
    for (int step = 0; step < 200000; ++step) {
        const auto* p = reinterpret_cast<const void*>(0x1000 + 16 * (rng() % 3000));
        if (rng() % 3 == 0) {
            ASSERT_EQ(set.erase(p), reference.erase(p) == 1) << step;
        } else {
            ASSERT_EQ(set.insert(p), reference.insert(p).second) << step;
        }
        ASSERT_EQ(set.size(), reference.size());
        if (step % 997 == 0)
            for (std::size_t i = 0; i < 3000; ++i) {
                const auto* q = reinterpret_cast<const void*>(0x1000 + 16 * i);
                ASSERT_EQ(set.contains(q), reference.contains(q)) << step;
            }
    }
    for (const void* p : std::vector<const void*>(reference.begin(), reference.end()))
        ASSERT_TRUE(set.erase(p));
    EXPECT_TRUE(set.empty());
}

}  // namespace
}  // namespace quelvor
