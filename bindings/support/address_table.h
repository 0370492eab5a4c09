// Sets of object addresses in one flat table each: open addressing with linear probing over a
// power of two of slots, the slot found by a multiply and a shift. A look-up is a few
// instructions and touches one or two cache lines; nothing is allocated per entry.
//   - AddressSet: entries added and taken out one by one (the objects not built that are known).
//   - WalkedTable: the containers one search has walked; emptied for the next search at no cost
//     (each search has a generation of its own, and a slot counts only in its generation), kept
//     from search to search up to a bound (a search starts on the first few slots, and grows
//     within those kept without allocating), and given back when a search made it larger.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <vector>

namespace quelvor::bindings {

namespace address_table {
// Fibonacci hashing: the high bits of the address times 2^64 / golden ratio.
inline std::size_t slotOf(const void* p, unsigned shift) noexcept {
    return static_cast<std::size_t>(
        (static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p)) * 0x9E3779B97F4A7C15ull) >>
        shift);
}
// The shift that gives 2^bits slots.
inline constexpr unsigned shiftFor(unsigned bits) noexcept {
    return 64 - bits;
}
}  // namespace address_table

class AddressSet {
public:
    AddressSet() { resize(kMinBits); }
    bool empty() const noexcept { return count_ == 0; }
    std::size_t size() const noexcept { return count_; }
    bool contains(const void* p) const noexcept {
        for (std::size_t i = address_table::slotOf(p, shift_);; i = (i + 1) & mask_) {
            if (slots_[i] == p) return true;
            if (!slots_[i]) return false;
        }
    }
    // True when p was not there. Throws std::bad_alloc (the set as it was).
    bool insert(const void* p) {
        if (contains(p)) return false;
        if (2 * (count_ + 1) > mask_ + 1) resize(bits_ + 1);
        place(p);
        ++count_;
        return true;
    }
    // True when p was there. The entries after it in its run move back into the gap, so that
    // every entry stays reachable from its own slot without markers of taken-out ones.
    bool erase(const void* p) noexcept {
        std::size_t i = address_table::slotOf(p, shift_);
        while (slots_[i] != p) {
            if (!slots_[i]) return false;
            i = (i + 1) & mask_;
        }
        slots_[i] = nullptr;
        --count_;
        for (std::size_t j = (i + 1) & mask_; slots_[j]; j = (j + 1) & mask_) {
            const std::size_t home = address_table::slotOf(slots_[j], shift_);
            // slots_[j] stays when its home lies cyclically in (i, j].
            const bool stays = i < j ? (home > i && home <= j) : (home > i || home <= j);
            if (stays) continue;
            slots_[i] = slots_[j];
            slots_[j] = nullptr;
            i = j;
        }
        if (bits_ > kMinBits && 8 * count_ < mask_ + 1) resizeQuietly(bits_ - 1);
        return true;
    }

private:
    static constexpr unsigned kMinBits = 3;
    void place(const void* p) noexcept {
        std::size_t i = address_table::slotOf(p, shift_);
        while (slots_[i]) i = (i + 1) & mask_;
        slots_[i] = p;
    }
    void resize(unsigned bits) {
        std::unique_ptr<const void*[]> old = std::move(slots_);
        const std::size_t oldSize = old ? mask_ + 1 : 0;
        slots_.reset(new const void*[std::size_t{1} << bits]());
        bits_ = bits;
        mask_ = (std::size_t{1} << bits) - 1;
        shift_ = address_table::shiftFor(bits);
        for (std::size_t i = 0; i < oldSize; ++i)
            if (old[i]) place(old[i]);
    }
    // A smaller table when memory allows (an erase does not fail); else the table stays.
    void resizeQuietly(unsigned bits) noexcept {
        try {
            resize(bits);
        } catch (const std::bad_alloc&) {
        }
    }

    std::unique_ptr<const void*[]> slots_;
    unsigned bits_ = 0;
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
    std::size_t count_ = 0;
};

class WalkedTable {
public:
    // Empties the table for a search: a new generation, and the smallest prefix of the slots
    // kept (a small search touches a few cache lines, whatever a large one left allocated).
    void begin() noexcept {
        count_ = 0;
        nextGeneration();
        use(capacity_ ? kFirstBits : 0);
    }
    // Gives back what a search made larger than is kept for good.
    void end() noexcept {
        if (capacity_ > kKeptSlots) {
            slots_.reset();
            capacity_ = 0;
            use(0);
        }
        if (moved_.capacity() > kKeptSlots / 2) std::vector<const void*>().swap(moved_);
    }
    // True when p was not in this search's table yet. Throws std::bad_alloc.
    bool insert(const void* p) {
        if (2 * (count_ + 1) > size_) grow();
        std::size_t i = address_table::slotOf(p, shift_);
        for (; slots_[i].generation == generation_; i = (i + 1) & mask_)
            if (slots_[i].address == p) return false;
        slots_[i] = {p, generation_};
        ++count_;
        return true;
    }
    // The slots allocated now (for the tests' look at what is kept).
    std::size_t capacity() const noexcept { return capacity_; }

private:
    static constexpr unsigned kFirstBits = 6;
    // What is kept from search to search: 2^18 slots of 16 bytes (4 MiB), a search that
    // remembered up to 131,072 containers.
    static constexpr std::size_t kKeptSlots = std::size_t{1} << 18;
    struct Slot {
        const void* address = nullptr;
        std::uint32_t generation = 0;
    };
    // A generation of its own for the next use of the slots; after 2^32 of them every slot
    // counts as empty again.
    void nextGeneration() noexcept {
        if (++generation_ == 0) {
            for (std::size_t i = 0; i < capacity_; ++i) slots_[i].generation = 0;
            generation_ = 1;
        }
    }
    // Searches the first 2^bits slots (none for 0).
    void use(unsigned bits) noexcept {
        bits_ = bits;
        size_ = bits ? std::size_t{1} << bits : 0;
        mask_ = size_ ? size_ - 1 : 0;
        shift_ = address_table::shiftFor(bits ? bits : 1);
    }
    // Twice the slots in use: within those allocated, the entries are moved aside and placed
    // again under a new generation (nothing allocated but the list of them, kept too); beyond,
    // a larger table is allocated and they are placed in it.
    void grow() {
        const unsigned bits = size_ ? bits_ + 1 : kFirstBits;
        const std::size_t size = std::size_t{1} << bits;
        if (size > capacity_) {
            std::unique_ptr<Slot[]> next(new Slot[size]());
            const std::size_t nextMask = size - 1;
            const unsigned nextShift = address_table::shiftFor(bits);
            for (std::size_t i = 0; i < size_; ++i) {
                if (slots_[i].generation != generation_) continue;
                std::size_t j = address_table::slotOf(slots_[i].address, nextShift);
                while (next[j].generation == generation_) j = (j + 1) & nextMask;
                next[j] = slots_[i];
            }
            slots_ = std::move(next);
            capacity_ = size;
            use(bits);
            return;
        }
        moved_.clear();
        moved_.reserve(count_);
        for (std::size_t i = 0; i < size_; ++i)
            if (slots_[i].generation == generation_) moved_.push_back(slots_[i].address);
        nextGeneration();
        use(bits);
        for (const void* p : moved_) {
            std::size_t i = address_table::slotOf(p, shift_);
            while (slots_[i].generation == generation_) i = (i + 1) & mask_;
            slots_[i] = {p, generation_};
        }
    }

    std::unique_ptr<Slot[]> slots_;
    std::size_t capacity_ = 0;  // slots allocated (0 or a power of two, at least 2^kFirstBits)
    unsigned bits_ = 0;         // this search uses the first 2^bits_ of them
    std::size_t size_ = 0;
    std::size_t mask_ = 0;
    unsigned shift_ = 0;
    std::size_t count_ = 0;
    std::uint32_t generation_ = 0;
    std::vector<const void*> moved_;
};

}  // namespace quelvor::bindings
