// An allocation the system refused, with what it was for and how large it
// was, so that a program's top level can say how much memory could not be
// had instead of ending on an uncaught std::bad_alloc.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

class MemoryShortage : public std::bad_alloc {
public:
    MemoryShortage(std::string purpose, size_t bytes)
        : purpose_(std::move(purpose)), bytes_(bytes)
    {
    }
    const char* what() const noexcept override { return purpose_.c_str(); }
    const std::string& purpose() const { return purpose_; }
    size_t bytes() const { return bytes_; }

private:
    std::string purpose_;
    size_t bytes_;
};

// Gives `values` room for `count` elements (resize), or throws MemoryShortage
// naming `purpose`.
template <typename Vector>
void SizeFor(Vector& values, size_t count, const char* purpose)
{
    try {
        values.resize(count);
    } catch (const std::bad_alloc&) {
        throw MemoryShortage(purpose, count * sizeof(typename Vector::value_type));
    } catch (const std::length_error&) {
        throw MemoryShortage(purpose, count * sizeof(typename Vector::value_type));
    }
}

// "not enough memory for PURPOSE (N MiB)", or without the purpose and size
// when `failure` is a plain std::bad_alloc.
std::string ShortageText(const std::bad_alloc& failure);
