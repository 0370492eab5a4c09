// Reading a script's containers safely. Reading an item may run the script's own code (its
// __float__, __index__, __str__, __iter__, __eq__, ...), and that code may change the container
// being read: empty a list, delete a dict's keys. A walk that keeps the container's own item
// pointers or its length from before would then read freed memory. Every walk of a list, tuple
// or dict whose body can run Python code reads a snapshot instead: the items as they were, each
// held by a reference of the snapshot's own (as list(), tuple() and dict.items() copy them).
//
// A walk that descends into nested containers of the caller's takes a DepthGuard per level: a
// container that holds itself, or one nested deeper than the interpreter's recursion limit, is
// refused with Python's own RecursionError instead of exhausting the C++ stack.
//
// Every item taken out of a script's iterable is looked at as the call's door looks at an item
// of a list it is given (instances_py.h): an object of the library's classes whose construction
// never ran, the item itself or one it holds, is refused with the RuntimeError of an object not
// built, before anything converts it (where the binding library would warn on standard error).
// An iterator, a generator, a map or a numpy array gives its items by running Python code, which
// the door cannot do: each item is looked at as it is taken, so that a one-shot iterator is read
// once. Items, DictItems, Taken and nextTaken do so; one load per item while no such object lives.
#pragma once

#include <nanobind/nanobind.h>

#include <cstddef>
#include <utility>

namespace quelvor::bindings {

namespace nb = nanobind;

// Looks at an item taken out of a script's iterable: throws the RuntimeError of an object not
// built when it is one or holds one (std::bad_alloc when the look runs out of memory).
void checkTaken(nb::handle item);

// The next item of the iterator `it`, looked at as taken; an empty object at the end. What the
// iteration raised is thrown (nb::python_error).
nb::object nextTaken(nb::handle it);

// The items of a list, a tuple or any other iterable as tuple() reads them (a subclass by its
// own iteration), as they were when the snapshot was taken: a tuple is used as it is (it cannot
// change), a list is copied. Iterating gives handles that the snapshot keeps alive. Each item is
// looked at as taken (an iterable's items as they come, so that a refusal ends the reading).
class Items {
public:
    explicit Items(nb::handle seq);

    Py_ssize_t size() const noexcept { return PyTuple_GET_SIZE(items_.ptr()); }
    bool empty() const noexcept { return size() == 0; }
    nb::handle operator[](Py_ssize_t i) const noexcept { return PyTuple_GET_ITEM(items_.ptr(), i); }

    class iterator {
    public:
        using value_type = nb::handle;
        using difference_type = std::ptrdiff_t;
        iterator(PyObject* const* p) : p_(p) {}  // NOLINT: made by Items only
        nb::handle operator*() const noexcept { return *p_; }
        iterator& operator++() noexcept {
            ++p_;
            return *this;
        }
        bool operator==(const iterator& o) const noexcept { return p_ == o.p_; }
        bool operator!=(const iterator& o) const noexcept { return p_ != o.p_; }

    private:
        PyObject* const* p_;
    };
    iterator begin() const noexcept { return &PyTuple_GET_ITEM(items_.ptr(), 0); }
    iterator end() const noexcept { return &PyTuple_GET_ITEM(items_.ptr(), size()); }

    // The snapshot itself, a tuple.
    const nb::object& tuple() const noexcept { return items_; }

private:
    nb::object items_;
};

// The (key, value) pairs of a dict (a subclass too) as they were when the snapshot was taken,
// each held by the snapshot.
class DictItems {
public:
    explicit DictItems(nb::handle dict);

    Py_ssize_t size() const noexcept { return PyList_GET_SIZE(pairs_.ptr()); }
    nb::handle key(Py_ssize_t i) const noexcept { return PyTuple_GET_ITEM(pair(i), 0); }
    nb::handle value(Py_ssize_t i) const noexcept { return PyTuple_GET_ITEM(pair(i), 1); }

    class iterator {
    public:
        iterator(const DictItems* d, Py_ssize_t i) : d_(d), i_(i) {}
        std::pair<nb::handle, nb::handle> operator*() const noexcept {
            return {d_->key(i_), d_->value(i_)};
        }
        iterator& operator++() noexcept {
            ++i_;
            return *this;
        }
        bool operator!=(const iterator& o) const noexcept { return i_ != o.i_; }

    private:
        const DictItems* d_;
        Py_ssize_t i_;
    };
    iterator begin() const noexcept { return {this, 0}; }
    iterator end() const noexcept { return {this, size()}; }

private:
    PyObject* pair(Py_ssize_t i) const noexcept { return PyList_GET_ITEM(pairs_.ptr(), i); }
    nb::object pairs_;  // a list of (key, value) tuples that nothing else holds
};

// Any iterable of a script's, read by its own iteration (iter()), each item looked at as taken
// and held while the loop's body runs: `for (nb::handle item : Taken(obj))`. Raises what iter()
// and the iteration raise.
class Taken {
public:
    explicit Taken(nb::handle iterable);

    class iterator {
    public:
        using value_type = nb::handle;
        using difference_type = std::ptrdiff_t;
        explicit iterator(Taken* from) : from_(from) {}  // NOLINT: made by Taken only
        nb::handle operator*() const noexcept { return from_->item_; }
        iterator& operator++() {
            from_->advance();
            return *this;
        }
        bool operator==(const iterator& o) const noexcept { return done() == o.done(); }
        bool operator!=(const iterator& o) const noexcept { return !(*this == o); }

    private:
        bool done() const noexcept { return !from_ || !from_->item_.is_valid(); }
        Taken* from_;
    };
    // (one pass: begin() takes the first item)
    iterator begin() {
        advance();
        return iterator(this);
    }
    iterator end() noexcept { return iterator(nullptr); }

private:
    void advance() { item_ = nextTaken(it_); }
    nb::object it_;
    nb::object item_;
};

// One level of a walk into a caller's nested data: RecursionError ("maximum recursion depth
// exceeded" + `where`) beyond the interpreter's recursion limit. `where` is a literal (" while
// reading a module selection").
class DepthGuard {
public:
    explicit DepthGuard(const char* where);
    ~DepthGuard() { Py_LeaveRecursiveCall(); }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;
};

}  // namespace quelvor::bindings
