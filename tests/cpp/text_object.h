// A core object that stands for the text it holds, as a script's str subclass does: a map key
// that is the text it materializes to.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "support/value.h"

namespace quelvor::fakes {

class TextObject : public support::Object {
public:
    explicit TextObject(std::string text) : text_(std::move(text)) {}
    std::string typeName() const override { return "TextObject"; }
    std::optional<support::Value> materialize() const override { return support::Value(text_); }

private:
    std::string text_;
};

}  // namespace quelvor::fakes
