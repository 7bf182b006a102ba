// Texts joined at compile time, so that every text that names the feed is
// built from the one port number and address and none can drift from them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelvora {

// A zero-terminated text of N - 1 characters, held by value, usable in
// constant expressions.
template <size_t N>
struct FixedText {
    char text[N];  // the characters, then the terminator

    static constexpr size_t Length() { return N - 1; }
};

// The number of characters of a literal or a FixedText, terminator excluded.
template <typename Text>
struct TextLength;
template <size_t N>
struct TextLength<char[N]> {
    static constexpr size_t value = N - 1;
};
template <size_t N>
struct TextLength<FixedText<N>> {
    static constexpr size_t value = N - 1;
};

// The characters of a literal or a FixedText, for Join.
template <size_t N>
constexpr const char* TextOf(const char (&literal)[N]) {
    return literal;
}
template <size_t N>
constexpr const char* TextOf(const FixedText<N>& text) {
    return text.text;
}

// The texts one after the other, as one text. Takes literals and FixedTexts.
template <typename... Parts>
constexpr FixedText<(TextLength<Parts>::value + ... + 1)> Join(const Parts&... parts) {
    FixedText<(TextLength<Parts>::value + ... + 1)> joined{};
    size_t at = 0;
    auto append = [&joined, &at](const char* part, size_t length) {
        for (size_t i = 0; i < length; ++i) joined.text[at++] = part[i];
    };
    (append(TextOf(parts), TextLength<Parts>::value), ...);
    joined.text[at] = '\0';
    return joined;
}

// The number of decimal digits of `value`.
constexpr size_t DecimalDigits(uint32_t value) { return value < 10 ? 1 : 1 + DecimalDigits(value / 10); }

// `Value` in decimal, without sign or leading zeros.
template <uint32_t Value>
constexpr FixedText<DecimalDigits(Value) + 1> Decimal() {
    FixedText<DecimalDigits(Value) + 1> digits{};
    uint32_t rest = Value;
    for (size_t i = DecimalDigits(Value); i > 0; --i) {
        digits.text[i - 1] = static_cast<char>('0' + rest % 10);
        rest /= 10;
    }
    digits.text[DecimalDigits(Value)] = '\0';
    return digits;
}

}  // namespace kelvora
