// The shape of the errors and messages that are one of several small structs.
#pragma once

#include <concepts>
#include <utility>
#include <variant>

namespace ventocore {

// Cases declares the structs and `using Variant = std::variant<...>` of them. The type derives from
// OneOf<Cases>, so that its cases are named through it (`FileError::Read`) and any case converts to it:
//
//   struct FileErrorCases { struct Read { ... }; ...; using Variant = std::variant<Read, ...>; };
//   struct FileError : OneOf<FileErrorCases> { using OneOf::OneOf; };
//
// The cases live in a struct of their own because a base is named before the body that declares them.
template <class Cases> struct OneOf : Cases {
    using Variant = typename Cases::Variant;

    template <class V>
    requires std::constructible_from<Variant, V> OneOf(V v) : value(std::move(v)) {}

    template <class V> [[nodiscard]] bool is() const { return std::holds_alternative<V>(value); }

    // Cases holds no data, so the value is all there is to compare.
    bool operator==(const OneOf& other) const { return value == other.value; }

    Variant value;
};

} // namespace ventocore
