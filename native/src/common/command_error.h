// Error raised by a native command body. Its text is the command's answer:
// the dispatcher turns it into the rejection value of the page's promise.
#pragma once

#include <stdexcept>
#include <string>

namespace kestrova {

class CommandError : public std::runtime_error {
public:
    explicit CommandError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace kestrova
