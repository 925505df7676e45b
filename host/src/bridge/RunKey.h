#pragma once

#include <string>
#include <string_view>

namespace tolmi {

// The key the host writes into its own page script at start. A request that does not carry
// it did not come from a page the host set up in this run. Immutable after construction:
// safe to read from any thread.
class RunKey {
public:
    // 128 random bits from the system's generator, as 32 lower-case hex digits.
    static RunKey generate();
    explicit RunKey(std::string value);

    std::string const& value() const { return m_value; }
    // Compares in time independent of where the texts differ, so a page cannot learn the
    // key one character at a time.
    bool matches(std::string_view candidate) const;

private:
    std::string m_value;
};

}
