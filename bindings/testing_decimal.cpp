// quelvor._native._testing, the hooks of the decimal tests: running sums of the core's exact
// Decimal, so that the test suite can compare str(), float() and the comparisons with Python's
// decimal module.
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/variant.h>
#include <nanobind/stl/vector.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "support/binding.h"
#include "support/decimal.h"
#include "support/errors.h"

namespace quelvor::bindings {

namespace {

using support::Decimal;
using Term = std::variant<std::int64_t, double>;
using Terms = std::vector<Term>;

Decimal exactly(const Term& term) {
    return std::visit([](auto value) { return Decimal(value); }, term);
}

// Decimal(terms[0]), then each further term added with the precision, as
// ctx.add(d, Decimal(term)) does.
Decimal sumOf(const Terms& terms, int precision) {
    if (terms.empty()) throw ValueError("no terms");
    Decimal total = exactly(terms.front());
    for (std::size_t i = 1; i < terms.size(); ++i) total = total.add(exactly(terms[i]), precision);
    return total;
}

std::pair<std::string, double> shown(const Decimal& d) {
    return {d.str(), d.toDouble()};
}

template <typename Other>
bool compare(const Decimal& a, const Other& b, const std::string& op) {
    if (op == "<") return a < b;
    if (op == "<=") return a <= b;
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == ">") return a > b;
    if (op == ">=") return a >= b;
    throw ValueError("unknown comparison " + op);
}

}  // namespace

void bindTestingDecimal(nb::module_& m) {
    using namespace nb::literals;
    // (str, float) of Decimal(0) and of each of `count` additions of Decimal(step).
    m.def(
        "decimal_steps",
        [](double step, int count, int prec) {
            std::vector<std::pair<std::string, double>> out{shown(Decimal(0))};
            const Decimal exactStep(step);
            Decimal total(0);
            for (int k = 0; k < count; ++k) {
                total = total.add(exactStep, prec);
                out.push_back(shown(total));
            }
            return out;
        },
        "step"_a, "count"_a, "prec"_a.sig("28") = Decimal::kDefaultPrecision);
    // (str, float) of Decimal(terms[0]) plus each further term.
    m.def(
        "decimal_sum", [](const Terms& terms, int prec) { return shown(sumOf(terms, prec)); },
        "terms"_a, "prec"_a.sig("28") = Decimal::kDefaultPrecision);
    // `sum op other` for op in < <= == != > >=, where other is a float or the terms of another
    // sum.
    m.def(
        "decimal_compare",
        [](const Terms& terms, const std::variant<double, Terms>& other, const std::string& op,
           int prec) {
            const Decimal a = sumOf(terms, prec);
            if (const double* x = std::get_if<double>(&other)) return compare(a, *x, op);
            return compare(a, sumOf(std::get<Terms>(other), prec), op);
        },
        "terms"_a, "other"_a, "op"_a, "prec"_a.sig("28") = Decimal::kDefaultPrecision);
}

}  // namespace quelvor::bindings
